#include <filesystem>
#include <fstream>
#include <functional>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "HourlyExampleHour.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryStore.hpp"
#include "UnderstandingEngine/HourlyMemoryVersionedModelInput.hpp"

using namespace HourlyExample;
namespace fs = std::filesystem;

namespace {

using Case = HourlyMemoryStoreError::Case;
using SourceSetOf = HourlyMemoryStore::SourceSet;

HourlyMemoryReport reportOf(const HourlyMemoryInput& input, std::string text = "Wrote a mail") {
    const auto fingerprint = input.prepare(HourlyMemoryLimits::maximumArchiveBytes).fingerprint;
    HourlyMemoryReport report{.schemaVersion = input.correctionContext ? 3 : 2,
                              .intervalStart = input.hourStart,
                              .intervalEnd = input.hourEnd,
                              .inputDigest = fingerprint,
                              .coverage = HourlyMemoryCoverage(input)};
    const HourlyMemoryCitation citation{.eventID = input.events[0].id,
                                        .snapshotRecordID = input.events[0].snapshotRecordID,
                                        .snapshotKey = input.snapshots[0].key};
    auto field = citation;
    field.blockIndex = 1;
    report.chronicle.push_back({.id = "c1", .kind = HourlyMemoryClaimKind::editing, .text = std::move(text),
                                .citations = {field}});
    for (auto& human : HourlyMemoryVersionedModelInput::humanClaims(input)) report.chronicle.push_back(std::move(human));
    report.entityUpdates.push_back(
        {.entity = "Subject",
         .category = HourlyMemoryEntityCategory::topic,
         .claims = {{.id = "e1", .kind = HourlyMemoryClaimKind::reading, .text = "A subject line", .citations = {citation}}}});
    return report;
}

HourlyMemoryInput otherInput() {
    auto input = hour();
    input.texts[3].text = "Messages";
    sealKeys(input);
    return input;
}

class HourlyMemoryStoreTest : public ::testing::Test {
public:
    void SetUp() override {
        root = fs::temp_directory_path() / ("hourly-store-" + Platform::UUID::random().uuidString());
        file = root / "hourly-memory" / "store.sqlite";
        store = std::make_unique<HourlyMemoryStore>(file, HourlyMemoryLimits::maximumArchiveBytes);
    }
    void TearDown() override {
        store.reset();
        fs::remove_all(root);
    }
    // Changes the file behind the store's back, as another part of the store would.
    void sql(const std::string& statements) {
        SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
        db.exec(statements);
    }
    static Case failure(const std::function<void()>& f) {
        try {
            f();
        } catch (const HourlyMemoryStoreError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "no store error";
        return Case::invalidInput;
    }
    std::vector<HourlyMemoryRecord> all(bool history) {
        return store->hours(at(-7200), at(7200), history, 1'000, 0);
    }

    fs::path root;
    fs::path file;
    std::unique_ptr<HourlyMemoryStore> store;
    Platform::UUID generation = id(1, 0x60);
};

} // namespace

TEST_F(HourlyMemoryStoreTest, VersionIdsNameHourInputAndGeneration) {
    const auto input = hour();
    const auto fingerprint = input.prepare(HourlyMemoryLimits::maximumArchiveBytes).fingerprint;
    const auto versionKey = R"({"contract":"hourly-memory-input-v1","digest":")" + fingerprint + R"(","generation":")" +
                            generation.uuidString() + R"(","hour":1714557600000})";
    EXPECT_EQ(HourlyMemoryStore::key(input, fingerprint, generation), HourlyMemoryStore::digest(versionKey));
    EXPECT_NE(HourlyMemoryStore::key(input, fingerprint, id(2, 0x60)), HourlyMemoryStore::key(input, fingerprint, generation));

    auto halfPast = input;
    halfPast.hourStart = at(1800);
    halfPast.hourEnd = at(5400);
    auto longHour = input;
    longHour.hourEnd = at(3601);
    auto wrongVersion = correctedHour();
    wrongVersion.version = "hourly-memory-input-v1";
    auto upper = fingerprint;
    upper[0] = 'A';
    const std::vector<std::pair<HourlyMemoryInput, std::string>> refused = {
        {halfPast, fingerprint},     {longHour, fingerprint},          {wrongVersion, fingerprint},
        {input, fingerprint + "0"},  {input, fingerprint.substr(1)},   {input, upper}};
    for (const auto& c : refused) {
        EXPECT_EQ(failure([&] { HourlyMemoryStore::key(c.first, c.second, generation); }), Case::invalidInput);
    }
    EXPECT_EQ(HourlyMemoryStore::sources(input).size(), 3u + 2u + 1u); // events, snapshot records, following event
    HourlyMemoryInput empty;
    EXPECT_TRUE(HourlyMemoryStore::sources(empty).empty());
}

TEST_F(HourlyMemoryStoreTest, StoresAReportOnceUnderItsTicket) {
    const auto input = store->prepareForUpdate(hour());
    EXPECT_EQ(input, hour()); // no correction yet: the input stays as it is
    const auto ticket = store->beginUpdate(input, generation);
    EXPECT_EQ(store->beginUpdate(input, generation), ticket);
    ASSERT_EQ(all(false).size(), 1u);
    EXPECT_EQ(all(false)[0].state, HourlyMemoryState::pending);
    EXPECT_FALSE(all(false)[0].report);

    const auto report = reportOf(input);
    const auto first = store->ingest(report, input, ticket);
    EXPECT_FALSE(first.wasAlreadyIngested);
    EXPECT_TRUE(store->ingest(report, input, ticket).wasAlreadyIngested);
    EXPECT_EQ(failure([&] { store->ingest(reportOf(input, "Another reading"), input, ticket); }),
              Case::conflictingResult);

    const auto records = all(false);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].state, HourlyMemoryState::current);
    EXPECT_EQ(records[0].report, report);
    // The digest the store wrote is the one any reader recomputes from the report.
    EXPECT_EQ(records[0].reportDigest, report.digest());
    EXPECT_EQ(records[0].reportDigest, records[0].report->digest());

    const auto entities = store->entities(std::string("Subject"), HourlyMemoryEntityCategory::topic, 10, 0);
    ASSERT_EQ(entities.size(), 1u);
    EXPECT_EQ(entities[0].update, report.entityUpdates[0]);
    EXPECT_TRUE(store->entities(std::string("anna/team"), std::nullopt, 10, 0).empty());
    EXPECT_EQ(store->sourceIDs(ticket.versionID), HourlyMemoryStore::sources(input));
    EXPECT_TRUE(store->sourceIDs("unknown").empty());
    EXPECT_FALSE(store->hasPendingCorrections());

    // A new input of the hour supersedes the current version; history keeps it with its report.
    const auto newer = store->beginUpdate(otherInput(), generation);
    EXPECT_EQ(all(false).size(), 1u);
    EXPECT_EQ(all(false)[0].versionID, newer.versionID);
    EXPECT_FALSE(all(false)[0].report);
    const auto history = all(true);
    ASSERT_EQ(history.size(), 2u);
    for (const auto& record : history) {
        if (record.versionID == ticket.versionID) {
            EXPECT_EQ(record.state, HourlyMemoryState::superseded);
            EXPECT_EQ(record.report, report);
        }
    }
    EXPECT_TRUE(store->entities(std::nullopt, std::nullopt, 10, 0).empty());
    EXPECT_EQ(failure([&] { store->beginUpdate(input, generation); }), Case::staleInput);
}

TEST_F(HourlyMemoryStoreTest, TicketsGoStaleWhenTheStoreMovesOn) {
    struct Staleness {
        const char* name;
        std::function<void(HourlyMemoryStoreTest&, HourlyMemoryUpdateTicket&)> change;
        Case expected;
    };
    const std::vector<Staleness> cases = {
        {"the epoch rose", [](auto& t, auto&) { t.sql("UPDATE metadata SET epoch=epoch+1"); }, Case::staleTicket},
        {"the generation changed",
         [](auto& t, auto&) { t.sql("UPDATE metadata SET index_generation='" + id(3, 0x60).uuidString() + "'"); },
         Case::staleTicket},
        {"a newer input began", [](auto& t, auto&) { t.store->beginUpdate(otherInput(), t.generation); },
         Case::staleTicket},
        {"the version was invalidated",
         [](auto& t, auto&) { t.sql("UPDATE versions SET state='needsRegeneration',invalidation='sourceDeleted'"); },
         Case::staleTicket},
        {"another store", [](auto&, auto& ticket) { ticket.storeID = id(9, 0x70); }, Case::staleTicket},
        {"another epoch in the ticket", [](auto&, auto& ticket) { ticket.epoch += 1; }, Case::staleTicket},
        {"another hour in the ticket", [](auto&, auto& ticket) { ticket.hourStart = at(3600); }, Case::staleTicket},
        {"another digest in the ticket", [](auto&, auto& ticket) { ticket.inputDigest[0] = '0'; }, Case::staleTicket},
        {"a source was tombstoned",
         [](auto& t, auto&) { t.sql("INSERT INTO tombstones VALUES ('" + id(1).uuidString() + "')"); },
         Case::deletedSource},
        {"a source became unresolved",
         [](auto& t, auto&) { t.sql("INSERT INTO unresolved_correction_sources VALUES ('" + id(2).uuidString() + "')"); },
         Case::staleInput},
        {"a correction is announced",
         [](auto& t, auto&) {
             t.sql("INSERT INTO pending_human_correction_sources VALUES ('X','" + id(2).uuidString() + "')");
         },
         Case::staleInput},
        {"a source revision appeared",
         [](auto& t, auto&) {
             t.sql("INSERT INTO correction_source_revisions VALUES ('" + id(2).uuidString() + "',3)");
         },
         Case::staleInput},
        {"nothing changed", [](auto&, auto&) {}, Case::invalidPage}, // accepted
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        const auto input = hour();
        auto ticket = store->beginUpdate(input, generation);
        c.change(*this, ticket);
        try {
            store->ingest(reportOf(input), input, ticket);
            EXPECT_EQ(c.expected, Case::invalidPage) << c.name << ": accepted";
        } catch (const HourlyMemoryStoreError& error) {
            EXPECT_EQ(error.kind(), c.expected) << c.name;
        }
    }
}

TEST_F(HourlyMemoryStoreTest, BeginsOnlyUnderTheStoreGenerationAndCorrections) {
    store->beginUpdate(hour(), generation);
    EXPECT_EQ(failure([&] { store->beginUpdate(otherInput(), id(2, 0x60)); }), Case::indexGenerationMismatch);

    // A recorded correction on a source of the hour: the plain input is stale, the prepared one begins.
    const auto correction = HourlyExample::correction(hour(), "Bonjour");
    const auto payload = encodeCorrectionPayload(correction);
    {
        SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
        SQLite::Statement insert(db, "INSERT INTO human_corrections(id,state,created_at,payload) VALUES (?,'active',?,?)");
        insert.bind(1, correction.assertion.id.uuidString());
        insert.bind(2, correction.assertion.createdAt.secondsSince1970);
        insert.bind(3, payload.data(), static_cast<int>(payload.size()));
        insert.exec();
        db.exec("INSERT INTO human_correction_sources VALUES ('" + correction.assertion.id.uuidString() + "','" +
                id(1).uuidString() + "')");
        db.exec("INSERT INTO correction_source_revisions VALUES ('" + id(1).uuidString() + "',1)");
    }
    EXPECT_EQ(failure([&] { store->beginUpdate(otherInput(), generation); }), Case::staleInput);
    const auto prepared = store->prepareForUpdate(otherInput());
    EXPECT_EQ(prepared.version, "hourly-memory-input-v2");
    ASSERT_TRUE(prepared.correctionContext);
    EXPECT_EQ(prepared.correctionContext->corrections, std::vector<LocalMemoryCorrection>{correction});
    const auto ticket = store->beginUpdate(prepared, generation);
    EXPECT_FALSE(store->ingest(reportOf(prepared), prepared, ticket).wasAlreadyIngested);

    sql("INSERT INTO invalid_inputs VALUES (" + std::to_string(hourStart) + ",'" +
        hour().prepare(HourlyMemoryLimits::maximumArchiveBytes).fingerprint + "')");
    EXPECT_EQ(failure([&] { store->prepareForUpdate(hour()); store->beginUpdate(hour(), generation); }),
              Case::staleInput);
}

TEST_F(HourlyMemoryStoreTest, PagesAreBounded) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> pages = {{0, 0}, {1'001, 0}, {10, -1}};
    for (const auto& page : pages) {
        EXPECT_EQ(failure([&] { store->hours(at(10), at(0), false, page.first, page.second); }), Case::invalidPage);
        EXPECT_EQ(failure([&] { store->entities(std::nullopt, std::nullopt, page.first, page.second); }),
                  Case::invalidPage);
    }
    EXPECT_EQ(failure([&] { store->hours(at(10), at(0), false, 10, 0); }), Case::invalidInput);
    EXPECT_TRUE(store->hours(at(0), at(0), false, 10, 0).empty());
    EXPECT_EQ(failure([] { HourlyMemoryStore(fs::temp_directory_path() / "never" / "s.sqlite", 0); }),
              Case::invalidInput);

    const auto input = hour();
    const auto ticket = store->beginUpdate(input, generation);
    store->ingest(reportOf(input), input, ticket);
    sql("UPDATE versions SET report_digest='0'");
    EXPECT_EQ(failure([&] { all(false); }), Case::corruptStore);
    sql("UPDATE versions SET state='finished'");
    EXPECT_EQ(failure([&] { all(false); }), Case::corruptStore);
}

namespace {
std::vector<std::string> lines(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    std::vector<std::string> result;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\n', start);
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}
} // namespace

TEST_F(HourlyMemoryStoreTest, ExportsOneConsistentFile) {
    const auto empty = root / "empty.jsonl";
    EXPECT_EQ(store->exportRecords(empty, false), 0);
    ASSERT_EQ(lines(empty).size(), 1u);
    EXPECT_EQ(lines(empty)[0].rfind(R"({"dateEncoding":"millisecondsSince1970","epoch":0,"includesHistory":false,)"
                                    R"("schemaVersion":1,"storeID":")",
                                    0),
              0u);

    const auto input = hour();
    const auto ticket = store->beginUpdate(input, generation);
    store->ingest(reportOf(input), input, ticket);
    const auto newer = store->beginUpdate(otherInput(), generation);
    store->ingest(reportOf(otherInput()), otherInput(), newer);

    const auto active = root / "active.jsonl";
    EXPECT_EQ(store->exportRecords(active, false), 1);
    const auto history = root / "history.jsonl";
    EXPECT_EQ(store->exportRecords(history, true), 2);
    const auto rows = lines(history);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_LT(Platform::JSON::parse(rows[1]).at("versionID").get<std::string>(),
              Platform::JSON::parse(rows[2]).at("versionID").get<std::string>());
    const auto decoded = Platform::JSON::decodeBytes<HourlyMemoryRecord>(
        lines(active)[1], Platform::JSON::Decoder{.dates = Platform::JSON::DateStrategy::millisecondsSince1970});
    EXPECT_EQ(decoded.versionID, newer.versionID);
    EXPECT_EQ(decoded.reportDigest, decoded.report->digest());
    EXPECT_EQ(lines(active)[1].rfind(R"({"hourStart":1714557600000,"indexGenerationID":)", 0), 0u);

    const auto before = lines(active);
    EXPECT_EQ(failure([&] { store->exportRecords(active, true); }), Case::exportExists);
    EXPECT_EQ(lines(active), before);

    const auto linked = root / "linked.jsonl";
    fs::create_symlink(root / "elsewhere", fs::path(linked.string() + "-journal"));
    EXPECT_EQ(failure([&] { store->exportRecords(linked, true); }), Case::unsafePath);
    EXPECT_FALSE(fs::exists(linked));
    fs::create_symlink(root / "elsewhere", root / "dangling.jsonl");
    EXPECT_EQ(failure([&] { store->exportRecords(root / "dangling.jsonl", true); }), Case::unsafePath);

    // A record that cannot be read back leaves no file behind.
    sql("UPDATE versions SET state='finished' WHERE id='" + newer.versionID + "'");
    EXPECT_EQ(failure([&] { store->exportRecords(root / "broken.jsonl", true); }), Case::corruptStore);
    EXPECT_FALSE(fs::exists(root / "broken.jsonl"));
}

TEST_F(HourlyMemoryStoreTest, CorrectedSourcesWithdrawVersionsAndTheirInputs) {
    const auto input = hour();
    const auto ticket = store->beginUpdate(input, generation);
    store->ingest(reportOf(input), input, ticket);
    store->correctSources({});
    EXPECT_FALSE(store->hasPendingCorrections());
    store->correctSources({id(2)});
    auto records = all(true);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].state, HourlyMemoryState::needsRegeneration);
    EXPECT_EQ(records[0].invalidation, HourlyMemoryInvalidation::sourceCorrected);
    EXPECT_TRUE(records[0].report); // reports stay
    EXPECT_TRUE(store->entities(std::nullopt, std::nullopt, 10, 0).empty());
    EXPECT_TRUE(store->hasPendingCorrections());
    // The source is unresolved: no input resting on it can be prepared; this very input never again.
    EXPECT_EQ(failure([&] { store->prepareForUpdate(otherInput()); }), Case::staleInput);
    EXPECT_EQ(failure([&] { store->ingest(reportOf(input), input, ticket); }), Case::staleTicket);

    // A second identical correction changes no row and leaves the epoch alone.
    const auto header = [&](const char* name) {
        const auto path = root / name;
        store->exportRecords(path, true);
        return Platform::JSON::parse(lines(path)[0]).at("epoch").get<std::int64_t>();
    };
    const auto before = header("before.jsonl");
    store->correctSources({id(2)});
    EXPECT_EQ(header("after.jsonl"), before);
}

TEST_F(HourlyMemoryStoreTest, DeletedSourcesAreTombstonedAndKeepTheirReason) {
    const auto input = hour();
    const auto ticket = store->beginUpdate(input, generation);
    store->ingest(reportOf(input), input, ticket);
    store->deleteSources({id(3)});
    auto records = all(true);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].invalidation, HourlyMemoryInvalidation::sourceDeleted);
    EXPECT_FALSE(records[0].report); // the blob is erased, its digest stays
    EXPECT_TRUE(records[0].reportDigest);
    EXPECT_EQ(failure([&] { store->prepareForUpdate(otherInput()); }), Case::deletedSource);

    store->correctSources({id(3), id(1)});
    EXPECT_EQ(all(true)[0].invalidation, HourlyMemoryInvalidation::sourceDeleted);
    store->replaceIndexGeneration(id(2, 0x60));
    EXPECT_EQ(all(true)[0].invalidation, HourlyMemoryInvalidation::sourceDeleted);
}

TEST_F(HourlyMemoryStoreTest, GenerationsAreReplacedOnceAndErasingKeepsTombstones) {
    const auto input = hour();
    const auto ticket = store->beginUpdate(input, generation);
    store->ingest(reportOf(input), input, ticket);
    store->replaceIndexGeneration(generation); // the current one: nothing changes
    EXPECT_EQ(all(false)[0].state, HourlyMemoryState::current);
    store->replaceIndexGeneration(id(2, 0x60));
    EXPECT_EQ(all(false)[0].state, HourlyMemoryState::needsRegeneration);
    EXPECT_EQ(all(false)[0].invalidation, HourlyMemoryInvalidation::indexReplaced);
    EXPECT_EQ(failure([&] { store->replaceIndexGeneration(generation); }), Case::retiredIndexGeneration);
    EXPECT_EQ(failure([&] { store->beginUpdate(otherInput(), generation); }), Case::indexGenerationMismatch);

    const auto fresh = store->beginUpdate(otherInput(), id(2, 0x60));
    store->clear();
    EXPECT_TRUE(all(true).empty());
    EXPECT_EQ(failure([&] { store->ingest(reportOf(otherInput()), otherInput(), fresh); }), Case::staleTicket);
    EXPECT_EQ(failure([&] { store->prepareForUpdate(hour()); }), Case::deletedSource);
}

namespace {

// The state of a correction id as the store's tables show it.
std::string correctionState(const fs::path& file, const Platform::UUID& id) {
    SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
    SQLite::Statement row(db, "SELECT state FROM human_corrections WHERE id=?");
    row.bind(1, id.uuidString());
    if (row.executeStep()) return row.getColumn(0).getString();
    SQLite::Statement pending(db, "SELECT 1 FROM pending_human_correction_sources WHERE correction_id=?");
    pending.bind(1, id.uuidString());
    return pending.executeStep() ? "pending" : "absent";
}

} // namespace

TEST_F(HourlyMemoryStoreTest, CorrectionsFollowTheirStateMachine) {
    const auto base = correction(hour(), "Bonjour");
    const auto& correctionID = base.assertion.id;
    using Step = std::function<void(HourlyMemoryStoreTest&)>;
    const Step mark = [&](auto& t) { t.store->markPendingHumanCorrection(correctionID, {id(1)}); };
    const Step import = [&](auto& t) { t.store->importHumanCorrection(base, std::nullopt, std::nullopt); };
    const Step importOther = [&](auto& t) {
        auto other = base;
        other.assertion.text = "Bonsoir";
        t.store->importHumanCorrection(other, std::nullopt, std::nullopt);
    };
    const Step replace = [&](auto& t) { t.store->replaceHumanCorrection(correctionID, "Salut", at(5), std::nullopt); };
    const Step remove = [&](auto& t) { t.store->deleteHumanCorrection(correctionID, std::nullopt); };
    const Step read = [&](auto& t) { t.store->humanCorrection(correctionID); };
    struct Transition {
        const char* name;
        std::vector<Step> before;
        Step event;
        std::string state;
        std::optional<Case> error;
    };
    const std::vector<Transition> table = {
        {"absent, mark", {}, mark, "pending", std::nullopt},
        {"absent, import", {}, import, "active", std::nullopt},
        {"pending, import", {mark}, import, "active", std::nullopt},
        {"absent, delete", {}, remove, "deleted", std::nullopt},
        {"pending, delete", {mark}, remove, "deleted", std::nullopt},
        {"absent, replace", {}, replace, "absent", Case::unknownCorrection},
        {"pending, replace", {mark}, replace, "pending", Case::unknownCorrection},
        {"active, same import", {import}, import, "active", std::nullopt},
        {"active, other import", {import}, importOther, "active", Case::conflictingResult},
        {"active, replace", {import}, replace, "replaced", std::nullopt},
        {"active, delete", {import}, remove, "deleted", std::nullopt},
        {"replaced, delete", {import, replace}, remove, "replaced", std::nullopt},
        {"deleted, delete", {import, remove}, remove, "deleted", std::nullopt},
        {"deleted, import", {import, remove}, import, "deleted", Case::retiredCorrection},
        {"replaced, replace", {import, replace}, replace, "replaced", Case::retiredCorrection},
        {"deleted, read", {import, remove}, read, "deleted", Case::retiredCorrection},
        {"active, mark", {import}, mark, "active", std::nullopt},
        {"active, source deleted", {import}, [](auto& t) { t.store->deleteSources({id(1)}); }, "deleted", std::nullopt},
        {"pending, store cleared", {mark}, [](auto& t) { t.store->clear(); }, "deleted", std::nullopt},
    };
    for (const auto& row : table) {
        TearDown();
        SetUp();
        for (const auto& step : row.before) step(*this);
        std::optional<Case> error;
        try {
            row.event(*this);
        } catch (const HourlyMemoryStoreError& thrown) {
            error = thrown.kind();
        }
        EXPECT_EQ(error, row.error) << row.name;
        EXPECT_EQ(correctionState(file, correctionID), row.state) << row.name;
    }
}

TEST_F(HourlyMemoryStoreTest, CorrectionsReachTheHoursTheyCite) {
    const auto input = hour();
    const auto ticket = store->beginUpdate(input, generation);
    store->ingest(reportOf(input), input, ticket);

    const auto revision = store->humanCorrectionRevision();
    const auto recorded = store->recordHumanCorrection("Bonjour", correction(input, "x").targets, at(4000), revision);
    EXPECT_EQ(failure([&] { store->recordHumanCorrection("Encore", recorded.targets, at(4001), revision); }),
              Case::staleTicket);
    EXPECT_EQ(store->humanCorrection(recorded.assertion.id), recorded);
    EXPECT_EQ(all(false)[0].invalidation, HourlyMemoryInvalidation::sourceCorrected);
    EXPECT_EQ(store->humanCorrections(std::nullopt, 10, 0), std::vector<LocalMemoryCorrection>{recorded});
    EXPECT_EQ(store->humanCorrections(SourceSetOf{id(1)}, 10, 0).size(), 1u);
    EXPECT_TRUE(store->humanCorrections(SourceSetOf{id(3)}, 10, 0).empty());
    EXPECT_FALSE(store->hasUnrepresentedCorrections(std::nullopt));

    // The next input of the hour carries the correction; it begins, is ingested, and a replacement
    // withdraws its report.
    const auto prepared = store->prepareForUpdate(otherInput());
    ASSERT_TRUE(prepared.correctionContext);
    const auto newer = store->beginUpdate(prepared, generation);
    store->ingest(reportOf(prepared), prepared, newer);
    EXPECT_EQ(all(false)[0].state, HourlyMemoryState::current);
    const auto replacement = store->replaceHumanCorrection(recorded.assertion.id, "Bonsoir", at(4100), std::nullopt);
    EXPECT_EQ(replacement.targets, recorded.targets);
    const auto after = all(false)[0];
    EXPECT_EQ(after.state, HourlyMemoryState::needsRegeneration);
    EXPECT_FALSE(after.reportDigest);
    EXPECT_EQ(failure([&] { store->beginUpdate(prepared, generation); }), Case::staleInput);

    const std::vector<std::pair<std::string, std::vector<HourlyMemoryCitation>>> refused = {
        {"  \n", recorded.targets},
        {std::string(4'097, 'x'), recorded.targets},
        {"Texte", {}},
        {"Texte", {{.eventID = id(1), .blockIndex = 0}}},
        {"Texte", {{.eventID = id(1), .snapshotKey = ""}}},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(failure([&] { store->recordHumanCorrection(c.first, c.second, at(1), std::nullopt); }),
                  Case::invalidInput);
    }
    EXPECT_EQ(failure([&] { store->humanCorrections(std::nullopt, 129, 0); }), Case::invalidPage);
    store->markPendingHumanCorrection(id(40, 0xC0), {id(2)});
    EXPECT_TRUE(store->hasUnrepresentedCorrections(SourceSetOf{id(2)}));
    EXPECT_FALSE(store->hasUnrepresentedCorrections(SourceSetOf{id(3)}));
    EXPECT_FALSE(store->hasUnrepresentedCorrections(SourceSetOf{}));
}
