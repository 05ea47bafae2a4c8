#include <cmath>
#include <limits>
#include <stdexcept>

#include <sys/stat.h>

#include "DatedAdmissionJournalTestSupport.hpp"

using namespace DatedJournalTesting;

namespace {

const Platform::Date noon = iso("2026-03-10T11:00:00Z");

} // namespace

using DatedAdmissionJournalTest = JournalFolderTest;

TEST_F(DatedAdmissionJournalTest, ParisDayAndMonthKeysOfAdmissions) {
    auto journal = open();
    const struct {
        const char* instant;
        const char* day;
        const char* month;
    } cases[] = {
        {"2026-03-31T22:30:00Z", "2026-04-01", "2026-04"},
        {"2026-01-31T23:30:00Z", "2026-02-01", "2026-02"},
        {"2026-03-28T23:30:00Z", "2026-03-29", "2026-03"}, // the night clocks go forward
        {"2026-03-29T21:30:00Z", "2026-03-29", "2026-03"},
        {"2026-10-25T00:30:00Z", "2026-10-25", "2026-10"}, // the night clocks go back
        {"2026-10-25T22:30:00Z", "2026-10-25", "2026-10"},
        {"2026-10-31T23:30:00Z", "2026-11-01", "2026-11"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.instant);
        const auto result = journal->admit(Platform::UUID::random(), 0.01, iso(item.instant));
        EXPECT_EQ(result.admission.day, item.day);
        EXPECT_EQ(result.admission.month, item.month);
        EXPECT_EQ(journal->periodKeys(iso(item.instant)), (DatedAdmissionJournal::PeriodKeys{item.day, item.month}));
    }
    // The snapshot counts by Paris day: the admission at 22:30 UTC on 25 October is that day's.
    const auto snapshot = journal->snapshot(iso("2026-10-25T12:00:00Z"));
    EXPECT_EQ(snapshot.day.period, "2026-10-25");
    EXPECT_EQ(snapshot.day.admissions, 2);
    EXPECT_EQ(snapshot.day.consumedMicros, 20'000);
}

TEST_F(DatedAdmissionJournalTest, CeilingsAdmitUpToTheRemainderAndTheDayWins) {
    auto journal = open(Mode::readWriteCreating, parisPolicy(5, 4.5));
    journal->admit(Platform::UUID::random(), 4.0, noon);
    expectDatedError([&] { journal->admit(Platform::UUID::random(), 1.000001, noon); }, Case::dailyExceeded);
    // The month would also be passed (4 + 1 > 4.5): the day still refuses first.
    expectDatedError([&] { journal->admit(Platform::UUID::random(), 1.0, noon); }, Case::monthlyExceeded);

    auto wide = std::make_unique<DatedAdmissionJournal>(root_ / "wide", parisPolicy(5, 60), Mode::readWriteCreating);
    wide->admit(Platform::UUID::random(), 4.0, noon);
    EXPECT_TRUE(wide->admit(Platform::UUID::random(), 1.0, noon).isNew);
    expectDatedError([&] { wide->admit(Platform::UUID::random(), 0.000001, noon); }, Case::dailyExceeded);
    // The next Paris day starts afresh.
    EXPECT_TRUE(wide->admit(Platform::UUID::random(), 5.0, iso("2026-03-10T23:00:00Z")).isNew);

    auto both = std::make_unique<DatedAdmissionJournal>(root_ / "both", parisPolicy(5, 5), Mode::readWriteCreating);
    both->admit(Platform::UUID::random(), 4.0, noon);
    expectDatedError([&] { both->admit(Platform::UUID::random(), 2.0, noon); }, Case::dailyExceeded);
}

TEST_F(DatedAdmissionJournalTest, BoundsWithoutMicroDollarValueAreRefusedBeforeAnyLock) {
    auto journal = open();
    EXPECT_EQ(journal->admit(Platform::UUID::random(), 0.0000001, noon).admission.upperBoundMicros, 1);
    const double inf = std::numeric_limits<double>::infinity();
    for (double bound : {0.0, -1.0, inf, std::nan("")}) {
        SCOPED_TRACE(bound);
        expectDatedError([&] { journal->admit(Platform::UUID::random(), bound, noon); }, Case::invalidAmount);
    }
    EXPECT_EQ(DatedAdmissionJournal::consumed({}), 0);
    DatedAdmission huge{Platform::UUID::random(), noon, "", "", std::numeric_limits<std::int64_t>::max()};
    DatedAdmission one{Platform::UUID::random(), noon, "", "", 1};
    expectDatedError([&] { DatedAdmissionJournal::consumed({huge, one}); }, Case::invalidAmount);
}

TEST_F(DatedAdmissionJournalTest, RepeatedAdmissionIsIdempotentEvenWhenClosedOrReadOnly) {
    auto journal = open();
    const auto id = Platform::UUID::random();
    const auto first = journal->admit(id, 0.25, noon);
    EXPECT_TRUE(first.isNew);
    EXPECT_EQ(first.admission.upperBoundMicros, 250'000);
    const auto bytes = readFile(journalFile());

    const auto repeat = journal->admit(id, 0.25, iso("2026-03-12T11:00:00Z"));
    EXPECT_FALSE(repeat.isNew);
    EXPECT_EQ(repeat.admission, first.admission);
    EXPECT_EQ(readFile(journalFile()), bytes);
    expectDatedError([&] { journal->admit(id, 0.26, noon); }, Case::reservationConflict);

    auto reader = open(Mode::readOnlyExisting);
    EXPECT_FALSE(reader->admit(id, 0.25, noon).isNew);
    expectDatedError([&] { reader->admit(Platform::UUID::random(), 0.25, noon); }, Case::storageUnavailable);

    // A ledger reservation never dated closes admissions; the repeat still succeeds.
    journal->reconcile({{Platform::UUID::random(), 1.0, std::nullopt}}, noon);
    expectDatedError([&] { journal->admit(Platform::UUID::random(), 0.1, noon); }, Case::admissionsClosed);
    EXPECT_FALSE(journal->admit(id, 0.25, noon).isNew);
}

TEST_F(DatedAdmissionJournalTest, ActivationRefusesItsCohortAndEarlierInstants) {
    auto journal = open();
    const auto historical = uuid("00000000-0000-4000-8000-000000000001");
    const auto activatedAt = iso("2026-03-10T09:30:00Z");
    journal->migrate({{historical, 1.0, std::nullopt}}, activatedAt);
    expectDatedError([&] { journal->admit(historical, 1.0, noon); }, Case::reservationConflict);
    expectDatedError([&] { journal->admit(Platform::UUID::random(), 1.0, activatedAt.addingSeconds(-0.001)); },
                     Case::beforeActivation);
    EXPECT_TRUE(journal->admit(Platform::UUID::random(), 1.0, activatedAt).isNew);

    // An activation recorded at a moment that rounds up to the next millisecond admits a call made
    // at that same moment; a millisecond earlier is still before it.
    auto other = std::make_unique<DatedAdmissionJournal>(root_ / "rounded", parisPolicy(), Mode::readWriteCreating);
    const auto moment = activatedAt.addingSeconds(0.0006);
    other->activate([] { return std::vector<ModelSpendReservation>{}; }, moment);
    EXPECT_TRUE(other->admit(Platform::UUID::random(), 1.0, moment).isNew);
    expectDatedError([&] { other->admit(Platform::UUID::random(), 1.0, moment.addingSeconds(-0.001)); },
                     Case::beforeActivation);

    // The day began before the activation, the next day after it.
    EXPECT_FALSE(journal->snapshot(noon).day.isKnown);
    EXPECT_FALSE(journal->snapshot(noon).month.isKnown);
    EXPECT_TRUE(journal->snapshot(iso("2026-03-11T12:00:00Z")).day.isKnown);
    EXPECT_TRUE(journal->snapshot(iso("2026-04-02T12:00:00Z")).month.isKnown);
}

TEST_F(DatedAdmissionJournalTest, SettlementRecordsOneKnownCost) {
    auto journal = open();
    const auto id = Platform::UUID::random();
    const auto admittedAt = iso("2026-03-31T21:00:00Z"); // 23:00 in Paris, 31 March
    journal->admit(id, 0.5, admittedAt);
    const auto before = readFile(journalFile());
    const double inf = std::numeric_limits<double>::infinity();
    for (std::optional<double> unknown : {std::optional<double>{}, std::optional<double>{0.0},
                                          std::optional<double>{-1.0}, std::optional<double>{inf}}) {
        journal->settle(id, unknown);
        EXPECT_EQ(readFile(journalFile()), before);
    }
    const auto snapshot = journal->settle(id, 0.75);
    EXPECT_EQ(snapshot.day.period, "2026-03-31");
    EXPECT_EQ(snapshot.month.period, "2026-03");
    EXPECT_EQ(snapshot.day.consumedMicros, 750'000); // above the reserved bound
    const auto settled = readFile(journalFile());
    journal->settle(id, 0.75);
    EXPECT_EQ(readFile(journalFile()), settled);
    expectDatedError([&] { journal->settle(id, 0.7); }, Case::settlementConflict);
    expectDatedError([&] { journal->settle(Platform::UUID::random(), 0.7); }, Case::unknownAdmission);
}

TEST_F(DatedAdmissionJournalTest, DamagedFoldersRefuseEveryOpening) {
    const auto id = Platform::UUID::random();
    open()->admit(id, 0.5, noon);
    const auto journalBytes = readFile(journalFile());
    const auto marker = readFile(lockFile());
    EXPECT_EQ(marker.rfind("{\"journalID\":\"", 0), 0u);

    struct Damage {
        const char* name;
        std::function<void()> apply;
        Case expected;
    };
    const auto replaceVersion = [](std::string bytes) {
        const auto at = bytes.find("\"schemaVersion\":2");
        return bytes.replace(at, 17, "\"schemaVersion\":3");
    };
    const auto withAdmissionField = [&](const std::string& from, const std::string& to) {
        auto bytes = journalBytes;
        return bytes.replace(bytes.find(from), from.size(), to);
    };
    const Damage damages[] = {
        {"journal file deleted", [&] { std::filesystem::remove(journalFile()); }, Case::journalMissing},
        {"lock file emptied", [&] { writeFile(lockFile(), ""); }, Case::corruptJournal},
        {"lock file of 4097 bytes", [&] { writeFile(lockFile(), std::string(4097, ' ')); }, Case::corruptJournal},
        {"marker of version 3", [&] { writeFile(lockFile(), replaceVersion(marker)); }, Case::unsupportedSchema},
        {"file of version 3", [&] { writeFile(journalFile(), replaceVersion(journalBytes)); }, Case::unsupportedSchema},
        {"file not JSON", [&] { writeFile(journalFile(), "{"); }, Case::corruptJournal},
        {"bound of 0",
         [&] { writeFile(journalFile(), withAdmissionField("\"upperBoundMicros\":500000", "\"upperBoundMicros\":0")); },
         Case::corruptJournal},
        {"known cost of 0",
         [&] {
             writeFile(journalFile(),
                       withAdmissionField("\"isPhantom\":false", "\"isPhantom\":false,\"knownCostMicros\":0"));
         },
         Case::corruptJournal},
        {"repeated admission id",
         [&] {
             auto bytes = journalBytes;
             const auto start = bytes.find("[{") + 1;
             const auto end = bytes.find("}]") + 1;
             const auto admission = bytes.substr(start, end - start);
             writeFile(journalFile(), bytes.insert(end, "," + admission));
         },
         Case::corruptJournal},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        writeFile(journalFile(), journalBytes);
        ::chmod(journalFile().c_str(), 0600);
        writeFile(lockFile(), marker);
        auto live = open(Mode::readWriteExisting);
        damage.apply();
        for (Mode mode : {Mode::readWriteCreating, Mode::readWriteExisting, Mode::readOnlyExisting})
            expectDatedError([&] { open(mode); }, damage.expected);
        if (std::string(damage.name) == "journal file deleted")
            expectDatedError([&] { live->snapshot(noon); }, Case::journalMissing);
    }
    try {
        writeFile(lockFile(), replaceVersion(marker));
        open(Mode::readOnlyExisting);
    } catch (const DatedAdmissionError& error) {
        EXPECT_EQ(error, DatedAdmissionError::unsupportedSchema(3));
    }
}

TEST_F(DatedAdmissionJournalTest, IdentityAndPolicyAreCheckedAtOpening) {
    const auto id = uuid("6F1D3A70-0000-4000-8000-00000000AAAA");
    EXPECT_EQ(open(Mode::readWriteCreating, parisPolicy(), id)->snapshot(noon).journalID, id);
    expectDatedError([&] { open(Mode::readWriteExisting, parisPolicy(), Platform::UUID::random()); },
                     Case::corruptJournal);
    expectDatedError([&] { open(Mode::readWriteExisting, parisPolicy(6, 60)); }, Case::policyMismatch);
    expectDatedError([&] { open(Mode::readOnlyExisting, DatedBudgetPolicy::make("UTC", 5, 60)); },
                     Case::policyMismatch);
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directory(directory_);
    expectDatedError([&] { open(Mode::readWriteExisting); }, Case::corruptJournal); // lock file lost
}

TEST_F(DatedAdmissionJournalTest, AmendingTheCeilingsLogsOneChange) {
    auto older = open();
    const auto bytes = readFile(journalFile());
    EXPECT_FALSE(DatedAdmissionJournal::amendPolicy(directory_, parisPolicy(), "installation ceilings", noon, {}));
    EXPECT_EQ(readFile(journalFile()), bytes);
    expectDatedError(
        [&] { DatedAdmissionJournal::amendPolicy(directory_, DatedBudgetPolicy::make("UTC", 5, 60), "r", noon, {}); },
        Case::invalidPolicy);

    const auto change =
        DatedAdmissionJournal::amendPolicy(directory_, parisPolicy(7, 70), "installation ceilings", noon, {});
    ASSERT_TRUE(change);
    EXPECT_EQ(*change, (DatedPolicyChange{noon, parisPolicy(), parisPolicy(7, 70), "installation ceilings"}));
    EXPECT_NE(readFile(journalFile()).find("\"policyChanges\":[{"), std::string::npos);
    expectDatedError([&] { older->snapshot(noon); }, Case::corruptJournal);
    EXPECT_EQ(open(Mode::readWriteExisting, parisPolicy(7, 70))->snapshot(noon).policy, parisPolicy(7, 70));
    expectDatedError([&] { DatedAdmissionJournal::amendPolicy(root_ / "none", parisPolicy(), "r", noon, {}); },
                     Case::journalMissing);
}

TEST_F(DatedAdmissionJournalTest, ExistingSnapshotCreatesNothing) {
    EXPECT_FALSE(DatedAdmissionJournal::existingSnapshot(directory_, parisPolicy(), {}, noon));
    EXPECT_FALSE(std::filesystem::exists(directory_));
    open()->admit(Platform::UUID::random(), 1, noon);
    EXPECT_EQ(DatedAdmissionJournal::existingSnapshot(directory_, parisPolicy(), {}, noon)->day.consumedMicros,
              1'000'000);
    ::chmod(directory_.c_str(), 0750);
    try {
        DatedAdmissionJournal::existingSnapshot(directory_, parisPolicy(), {}, noon);
        ADD_FAILURE() << "group-readable folder accepted";
    } catch (const PrivateAtomicFileError& error) {
        EXPECT_EQ(error.kind(), PrivateAtomicFileError::Case::unsafeLocation);
    }
}

TEST_F(DatedAdmissionJournalTest, FailedWriteLatchesTheObjectOnly) {
    bool failNext = false;
    auto journal = open(Mode::readWriteCreating, parisPolicy(), std::nullopt, [&](std::string_view) {
        if (failNext) throw std::runtime_error("disk full");
    });
    const auto kept = Platform::UUID::random();
    journal->admit(kept, 1, noon);
    failNext = true;
    EXPECT_THROW(journal->admit(Platform::UUID::random(), 1, noon), std::runtime_error);
    failNext = false;
    expectDatedError([&] { journal->snapshot(noon); }, Case::storageUnavailable);
    const auto fresh = open(Mode::readWriteExisting)->snapshot(noon);
    ASSERT_EQ(fresh.admissions.size(), 1u);
    EXPECT_EQ(fresh.admissions[0].id, kept);
}
