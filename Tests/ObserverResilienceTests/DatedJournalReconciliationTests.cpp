#include <stdexcept>

#include "DatedAdmissionJournalTestSupport.hpp"

using namespace DatedJournalTesting;

namespace {

const Platform::Date noon = iso("2026-03-10T11:00:00Z");
const auto idA = uuid("0A000000-0000-4000-8000-000000000000");
const auto idB = uuid("0B000000-0000-4000-8000-000000000000");
const auto idC = uuid("0C000000-0000-4000-8000-000000000000");

DatedAdmission admission(const Platform::UUID& id, std::int64_t bound, std::optional<std::int64_t> cost = {},
                         bool phantom = false) {
    return {id, noon, "2026-03-10", "2026-03", bound, cost, phantom};
}

DatedAdmissionJournal::Archive archiveOf(std::vector<DatedAdmission> admissions) {
    DatedAdmissionJournal::Archive archive;
    archive.journalID = Platform::UUID::random();
    archive.policy = parisPolicy();
    archive.admissions = std::move(admissions);
    return archive;
}

} // namespace

TEST(DatedReconciliation, LedgerAmountsReadBackOnlyFromTheMicroDollarGrid) {
    const struct {
        double usd;
        std::optional<std::int64_t> micros;
    } cases[] = {
        {0.000731, 731}, {0.001501, 1501}, {1.0, 1'000'000}, {0.0000015, {}},
        {0.0, {}},       {-1.0, {}},       {2e9, {}},        {1125899906.842624, 1125899906842624},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.usd);
        EXPECT_EQ(DatedAdmissionJournal::snapshotMicros(item.usd), item.micros);
    }
}

TEST(DatedReconciliation, ContradictionsInOrderAndTheClosureTheyCause) {
    struct Scenario {
        const char* name;
        std::vector<DatedAdmission> admissions;
        std::vector<ModelSpendReservation> ledger;
        std::vector<DatedContradiction> contradictions;
        std::optional<std::string> closureReason;
        std::vector<Platform::UUID> closureIDs;
    };
    const Scenario scenarios[] = {
        {"empty registers", {}, {}, {}, {}, {}},
        {"three times the same id",
         {admission(idA, 1000)},
         {{idA, 0.001, {}}, {idA, 0.001, {}}, {idA, 0.001, {}}},
         {{idA, "duplicate_reservation", "identifier present several times in the ledger"},
          {idA, "duplicate_reservation", "identifier present several times in the ledger"}},
         "duplicate_reservation",
         {idA}},
        {"bound off the grid",
         {admission(idA, 2)},
         {{idA, 0.0000015, {}}},
         {{idA, "bound_mismatch", "dated bound 2 µUSD, ledger invalid"}},
         "bound_mismatch",
         {idA}},
        {"ledger cost of zero against a settled admission",
         {admission(idA, 1000, 900)},
         {{idA, 0.001, 0.0}},
         {{idA, "cost_mismatch", "ledger cost outside the grid or range of the snapshot micro-USD"},
          {idA, "settled_without_ledger", "dated cost 900 µUSD without a settlement in the ledger"}},
         "cost_mismatch",
         {idA}},
        {"two different known costs",
         {admission(idA, 2000, 1500)},
         {{idA, 0.002, 0.001501}},
         {{idA, "cost_mismatch", "dated cost 1500 µUSD, ledger 1501"}},
         "cost_mismatch",
         {idA}},
        {"undated ledger reservation beside a contradiction",
         {admission(idB, 2000, 1500)},
         {{idB, 0.002, 0.001501}, {idC, 0.5, {}}},
         {{idB, "cost_mismatch", "dated cost 1500 µUSD, ledger 1501"}},
         "undated_ledger_reservation",
         {idB, idC}},
        {"equal costs and a phantom",
         {admission(idA, 2000, 1500), admission(idB, 10)},
         {{idA, 0.002, 0.0015}},
         {},
         {},
         {}},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        auto archive = archiveOf(scenario.admissions);
        const auto report = DatedAdmissionJournal::reconcile(archive, scenario.ledger, noon);
        EXPECT_EQ(report.contradictions, scenario.contradictions);
        EXPECT_EQ(report.closed, scenario.closureReason.has_value());
        ASSERT_EQ(archive.closure.has_value(), scenario.closureReason.has_value());
        if (archive.closure) {
            EXPECT_EQ(archive.closure->reason, *scenario.closureReason);
            EXPECT_EQ(archive.closure->ids, scenario.closureIDs);
            EXPECT_EQ(archive.closure->closedAt, noon);
        }
    }
}

TEST(DatedReconciliation, RepairsOnlyWhatTheLedgerSettles) {
    const auto historical = idC;
    auto archive = archiveOf({admission(idA, 1000), admission(idB, 1000, std::nullopt, true)});
    archive.activation = DatedActivation::make(noon, {historical});
    const auto undated = uuid("0D000000-0000-4000-8000-000000000000");
    archive.acknowledged = {undated};

    const std::vector<ModelSpendReservation> ledger = {
        {idB, 0.001, 0.000731}, {historical, 3.0, {}}, {undated, 1.0, {}}};
    const auto first = DatedAdmissionJournal::reconcile(archive, ledger, noon);
    EXPECT_EQ(first.phantomAdmissions, std::vector<Platform::UUID>{idA});
    EXPECT_EQ(first.recoveredPhantoms, std::vector<Platform::UUID>{idB});
    EXPECT_EQ(first.copiedSettlements, std::vector<Platform::UUID>{idB});
    EXPECT_EQ(first.historicalReservations, std::vector<Platform::UUID>{historical});
    EXPECT_EQ(first.acknowledgedReservations, std::vector<Platform::UUID>{undated});
    EXPECT_TRUE(first.undatedLedgerReservations.empty());
    EXPECT_FALSE(first.closed); // phantoms, historical and acknowledged ids never close
    EXPECT_TRUE(archive.admissions[0].isPhantom);
    EXPECT_FALSE(archive.admissions[1].isPhantom);
    EXPECT_EQ(archive.admissions[1].knownCostMicros, 731);

    const auto settled = archive;
    const auto second = DatedAdmissionJournal::reconcile(archive, ledger, noon);
    EXPECT_TRUE(DatedAdmissionJournal::same(settled, archive));
    EXPECT_TRUE(second.copiedSettlements.empty());
    EXPECT_TRUE(second.recoveredPhantoms.empty());
    EXPECT_EQ(second.phantomAdmissions, first.phantomAdmissions);
}

TEST(DatedReconciliation, AnEarlierClosureIsKept) {
    auto archive = archiveOf({admission(idA, 2000, 1500)});
    archive.closure = DatedAdmissionClosure{"bound_mismatch", {idB}, iso("2026-03-01T00:00:00Z")};
    const auto before = *archive.closure;
    const auto report = DatedAdmissionJournal::reconcile(archive, {{idA, 0.002, 0.001501}, {idC, 1.0, {}}}, noon);
    EXPECT_TRUE(report.closed);
    EXPECT_EQ(*archive.closure, before);
}

using DatedJournalLockedPassTest = JournalFolderTest;

TEST_F(DatedJournalLockedPassTest, WritesOnlyChangesAndRefusesWhenClosed) {
    auto journal = open();
    journal->admit(idA, 0.001, noon);
    const auto bytes = readFile(journalFile());
    // Reader failure: its error, nothing written.
    EXPECT_THROW(
        journal->reconcile([]() -> std::vector<ModelSpendReservation> { throw std::runtime_error("ledger"); }, noon),
        std::runtime_error);
    EXPECT_EQ(readFile(journalFile()), bytes);
    journal->reconcile({{idA, 0.001, {}}}, noon); // nothing to change
    EXPECT_EQ(readFile(journalFile()), bytes);

    // Read-only: a report when nothing changes, storageUnavailable when something would.
    auto reader = open(Mode::readOnlyExisting);
    EXPECT_FALSE(reader->reconcile({{idA, 0.001, {}}}, noon).closed);
    expectDatedError([&] { reader->reconcile(std::vector<ModelSpendReservation>{}, noon); }, Case::storageUnavailable);
    EXPECT_EQ(readFile(journalFile()), bytes);

    // Admissions required open: the pass is written, then refused with the stored reason.
    expectDatedError(
        [&] {
            journal->reconcile(
                [] {
                    return std::vector<ModelSpendReservation>{{idA, 0.001, {}}, {idB, 1.0, {}}};
                },
                noon, true);
        },
        Case::admissionsClosed);
    EXPECT_TRUE(journal->snapshot(noon).admissionsClosed());
    EXPECT_TRUE(
        journal->reconcile(std::vector<ModelSpendReservation>{}, noon).closed); // without the requirement, the report
}

TEST_F(DatedJournalLockedPassTest, AdmissionAfterAClosingReconciliation) {
    auto journal = open();
    journal->admit(idA, 0.001, noon);
    const auto reader = [] { return std::vector<ModelSpendReservation>{{idA, 0.001, {}}, {idC, 1.0, {}}}; };
    expectDatedError([&] { journal->admit(idB, 0.001, noon, reader); }, Case::admissionsClosed);
    const auto stored = journal->snapshot(noon);
    ASSERT_TRUE(stored.closure);
    EXPECT_EQ(stored.closure->reason, "undated_ledger_reservation");
    const auto repeat = journal->admit(idA, 0.001, noon, reader);
    EXPECT_FALSE(repeat.result.isNew);
    ASSERT_TRUE(repeat.reconciliation);
    EXPECT_EQ(repeat.reconciliation->undatedLedgerReservations, std::vector<Platform::UUID>{idC});
    EXPECT_FALSE(journal->admit(idA, 0.001, noon).isNew);
}

using DatedActivationTest = JournalFolderTest;

TEST_F(DatedActivationTest, ActivationIsRecordedOnce) {
    auto journal = open();
    int reads = 0;
    const auto first = journal->activate(
        [&] {
            ++reads;
            return std::vector<ModelSpendReservation>{{idB, 1, {}}, {idA, 1, {}}, {idB, 1, {}}};
        },
        Platform::Date::fromSecondsSince1970(1'773'000'000.0004));
    EXPECT_TRUE(first.isNew);
    EXPECT_EQ(first.activation.historicalCohort, (std::vector<Platform::UUID>{idA, idB}));
    EXPECT_EQ(first.activation.activatedAt, Platform::Date::fromSecondsSince1970(1'773'000'000.0));
    const auto bytes = readFile(journalFile());
    const auto second = journal->activate(
        [&] {
            ++reads;
            return std::vector<ModelSpendReservation>{};
        },
        noon);
    EXPECT_FALSE(second.isNew);
    EXPECT_EQ(second.activation, first.activation);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(readFile(journalFile()), bytes);

    // An identical migration (same millisecond, ids reordered and repeated) changes nothing.
    const auto same = journal->migrate({{idB, 1, {}}, {idA, 1, {}}, {idA, 1, {}}},
                                       Platform::Date::fromSecondsSince1970(1'773'000'000.0002));
    EXPECT_FALSE(same.isNew);
    expectDatedError([&] { journal->migrate({{idA, 1, {}}}, first.activation.activatedAt); }, Case::migrationConflict);
    expectDatedError([&] { journal->migrate({{idA, 1, {}}, {idB, 1, {}}}, noon); }, Case::migrationConflict);
    EXPECT_EQ(readFile(journalFile()), bytes);
}

TEST_F(DatedActivationTest, NoActivationAfterAdmissionsOrFromAFailingReader) {
    auto journal = open();
    EXPECT_THROW(
        journal->activate([]() -> std::vector<ModelSpendReservation> { throw std::runtime_error("ledger"); }, noon),
        std::runtime_error);
    EXPECT_FALSE(journal->snapshot(noon).activation);
    EXPECT_EQ(journal->migrate({}, Platform::Date::fromSecondsSince1970(1.0006)).activation.activatedAt,
              Platform::Date::fromSecondsSince1970(1.001));

    auto other = std::make_unique<DatedAdmissionJournal>(root_ / "other", parisPolicy(), Mode::readWriteCreating);
    other->admit(idA, 1, noon);
    expectDatedError([&] { other->activate([] { return std::vector<ModelSpendReservation>{}; }, noon); },
                     Case::migrationConflict);
    expectDatedError([&] { other->migrate({}, noon); }, Case::migrationConflict);
    const auto fresh = root_ / "fresh";
    DatedAdmissionJournal(fresh, parisPolicy(), Mode::readWriteCreating);
    DatedAdmissionJournal reader(fresh, parisPolicy(), Mode::readOnlyExisting);
    expectDatedError([&] { reader.activate([] { return std::vector<ModelSpendReservation>{}; }, noon); },
                     Case::storageUnavailable);
}

TEST_F(DatedActivationTest, ReopeningNeedsExactlyTheClosureIDs) {
    auto journal = open();
    const auto bytes = readFile(journalFile());
    journal->reopen({idA}); // open: nothing happens
    EXPECT_EQ(readFile(journalFile()), bytes);

    journal->reconcile({{idC, 1, {}}, {idA, 1, {}}}, noon);
    for (const auto& wrong : {std::vector<Platform::UUID>{idA}, std::vector<Platform::UUID>{idA, idB, idC}}) {
        expectDatedError([&] { journal->reopen(wrong); }, Case::admissionsClosed);
        EXPECT_TRUE(journal->snapshot(noon).admissionsClosed());
    }
    journal->reopen({idC, idA, idC});
    const auto reopened = journal->snapshot(noon);
    EXPECT_FALSE(reopened.admissionsClosed());
    EXPECT_EQ(reopened.acknowledged, (std::vector<Platform::UUID>{idA, idC}));
    // The acknowledged ids no longer close admissions.
    const auto report = journal->reconcile({{idC, 1, {}}, {idA, 1, {}}}, noon);
    EXPECT_FALSE(report.closed);
    EXPECT_EQ(report.acknowledgedReservations, (std::vector<Platform::UUID>{idA, idC}));
    EXPECT_TRUE(journal->admit(idB, 0.5, noon).isNew);
}
