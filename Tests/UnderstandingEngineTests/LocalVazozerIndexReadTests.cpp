#include <random>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "LocalVazozerIndexTestSupport.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/HourlyMemoryInputError.hpp"
#include "UnderstandingEngine/LocalVazozerIndexError.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalError.hpp"

using namespace LocalVazozerIndexTesting;
using UnderstandingEngine::HourlyMemoryDiagnostic;
using UnderstandingEngine::HourlyMemoryInputError;
using UnderstandingEngine::HourlyMemoryLimits;
using UnderstandingEngine::LocalVazozerIndex;
using UnderstandingEngine::LocalVazozerIndexError;
using Code = HourlyMemoryDiagnostic::Code;

namespace {

constexpr double hour = 36000; // 10:00 UTC, 1970-01-01
const HourlyMemoryLimits standardLimits{20'000, 268'435'456, 268'435'456};

template <class E, class Body>
void expectError(Body body, const E& expected) {
    try {
        body();
        ADD_FAILURE() << "expected " << expected.message();
    } catch (const E& error) {
        EXPECT_EQ(error, expected) << error.message();
    }
}

class LocalVazozerIndexReadTest : public ::testing::Test {
protected:
    void SetUp() override { index = std::make_unique<LocalVazozerIndex>(path(), true); }
    std::string path() const { return (folder.path() / "index.sqlite").string(); }
    void sql(const std::string& statement) {
        SQLite::Database db(path(), SQLite::OPEN_READWRITE);
        db.exec(statement);
    }
    std::vector<Platform::UUID> ids(const std::vector<UnderstandingEngine::LocalVazozerEntry>& entries) {
        std::vector<Platform::UUID> result;
        for (const auto& entry : entries) result.push_back(entry.id);
        return result;
    }

    TemporaryFolder folder;
    std::unique_ptr<LocalVazozerIndex> index;
};

} // namespace

TEST_F(LocalVazozerIndexReadTest, HourArgumentsAreCheckedBeforeReading) {
    expectError([&] { index->hourlyInput(Platform::Date{hour + 1}, standardLimits); },
                HourlyMemoryInputError(HourlyMemoryInputError::Case::invalidHour));
    expectError([&] { index->hourlyInput(Platform::Date{INFINITY}, HourlyMemoryLimits{-1, 0, 0}); },
                HourlyMemoryInputError(HourlyMemoryInputError::Case::invalidHour));
    for (const auto& limits : {HourlyMemoryLimits{-1, 1, 1}, HourlyMemoryLimits{0, 0, 1}, HourlyMemoryLimits{0, 1, 0}}) {
        expectError([&] { index->hourlyInput(Platform::Date{hour}, limits); },
                    HourlyMemoryInputError(HourlyMemoryInputError::Case::invalidLimits));
    }
    expectError([&] { index->applyIncremental({}, std::nullopt, [&] { index->hourlyInput(Platform::Date{hour}, standardLimits); }); },
                LocalVazozerIndexError(LocalVazozerIndexError::Case::invalidContext));
}

TEST_F(LocalVazozerIndexReadTest, AnEmptyHourHasOnlyTheNoEventsDiagnostic) {
    const auto input = index->hourlyInput(Platform::Date{hour}, standardLimits);
    EXPECT_TRUE(input.events.empty());
    EXPECT_FALSE(input.carryIn);
    EXPECT_FALSE(input.followingEvent);
    EXPECT_EQ(input.diagnostics, (std::vector<HourlyMemoryDiagnostic>{{Code::noEvents, std::nullopt}}));
    EXPECT_EQ(input.version, "hourly-memory-input-v1");

    sql("INSERT INTO time_ledger VALUES (36000, 'Stray', NULL, NULL, 5)");
    expectError([&] { index->hourlyInput(Platform::Date{hour}, standardLimits); },
                HourlyMemoryInputError(HourlyMemoryInputError::Case::timeLedgerMismatch));
}

TEST_F(LocalVazozerIndexReadTest, HourReadsCarryInFollowingEventSecondsAndDiagnostics) {
    index->ingest(contextOf({
                      {.event = 1, .time = hour - 20, .app = "Before", .texts = {"carried"}},
                      {.event = 2, .time = hour + 10, .app = "Editor", .texts = {"draft"}, .title = "Doc"},
                      {.event = 3, .time = hour + 40, .app = "Editor", .texts = {"draft"}, .title = "Doc"},
                      {.event = 4, .time = hour + 40, .status = VazozerStatus::captured, .withSource = false},
                      {.event = 5, .time = hour + 200, .app = "Editor", .texts = {"draft"}, .title = "Doc"},
                      {.event = 6, .time = hour + 3570, .app = "Mail", .texts = {"inbox"}},
                      {.event = 7, .time = hour + 3620, .app = "Mail", .texts = {"inbox"}},
                  }),
                  "v1");
    const auto input = index->hourlyInput(Platform::Date{hour}, standardLimits);
    ASSERT_TRUE(input.carryIn);
    EXPECT_EQ(input.carryIn->id, id(1));
    EXPECT_EQ(input.carryIn->observedSeconds, 10);
    EXPECT_EQ(input.carryIn->vuvoEventID, id(2));
    ASSERT_EQ(input.events.size(), 5u);
    EXPECT_EQ(input.events[1].id, id(3)); // the snapshot event before the one without at the same time
    EXPECT_EQ(input.events[0].observedSeconds, 30);
    EXPECT_EQ(input.events[1].observedSeconds, 0); // next event is at the same time
    EXPECT_EQ(input.events[4].observedSeconds, 30);
    EXPECT_EQ(input.events[4].vuvoEventID, id(7));
    ASSERT_TRUE(input.followingEvent);
    EXPECT_EQ(input.followingEvent->id, id(7));
    EXPECT_EQ(input.snapshots.size(), 3u);
    EXPECT_EQ(input.events[0].snapshotID, input.events[1].snapshotID);
    const std::vector<HourlyMemoryDiagnostic> expected{{Code::unresolvedSource, id(4)}, {Code::longGap, id(5)}};
    EXPECT_EQ(input.diagnostics, expected);
    double ledger = 0;
    for (const auto& row : input.timeLedger) ledger += row.seconds;
    EXPECT_EQ(ledger, 70);

    const auto detail = input.detail(id(3));
    ASSERT_TRUE(detail && detail->content);
    EXPECT_EQ(detail->content->blocks[0].text, "draft");
    EXPECT_EQ(detail->entry.title, "Doc");
}

TEST_F(LocalVazozerIndexReadTest, HourLimitsOnEventsAndPayloadBytes) {
    index->ingest(contextOf({{.event = 1, .time = hour + 1, .texts = {"one"}}, {.event = 2, .time = hour + 2, .texts = {"two"}}}),
                  "v1");
    expectError([&] { index->hourlyInput(Platform::Date{hour}, {1, 268'435'456, 268'435'456}); },
                HourlyMemoryInputError::limitExceeded(HourlyMemoryInputError::Resource::events, 1, 2));
    EXPECT_EQ(index->hourlyInput(Platform::Date{hour}, {2, 268'435'456, 268'435'456}).events.size(), 2u);

    SQLite::Database db(path(), SQLite::OPEN_READONLY);
    const auto total = db.execAndGet("SELECT sum(length(payload)) FROM snapshots").getInt64();
    EXPECT_EQ(index->hourlyInput(Platform::Date{hour}, {2, total, 268'435'456}).snapshots.size(), 2u);
    expectError([&] { index->hourlyInput(Platform::Date{hour}, {2, total - 1, 268'435'456}); },
                HourlyMemoryInputError::limitExceeded(HourlyMemoryInputError::Resource::payloadBytes, total - 1, total));
    try {
        index->hourlyInput(Platform::Date{hour}, {2, total, 10});
        ADD_FAILURE() << "the prepared input is larger than 10 bytes";
    } catch (const HourlyMemoryInputError& error) {
        EXPECT_EQ(error.resource(), HourlyMemoryInputError::Resource::preparedBytes);
        EXPECT_GT(error.actualAtLeast(), 10);
    }
}

TEST_F(LocalVazozerIndexReadTest, DamagedStoredRowsReadAsCorrupt) {
    index->ingest(contextOf({{.event = 1, .time = hour + 1, .texts = {"one"}}}), "v1");
    const auto corrupt = LocalVazozerIndexError(LocalVazozerIndexError::Case::corruptIndex);
    sql("UPDATE events SET status = 'excluded'");
    expectError([&] { index->hourlyInput(Platform::Date{hour}, standardLimits); }, corrupt);
    sql("UPDATE events SET status = 'captured'");
    sql("UPDATE snapshots SET payload = CAST(replace(CAST(payload AS TEXT), 'one', 'two') AS BLOB)");
    expectError([&] { index->hourlyInput(Platform::Date{hour}, standardLimits); }, corrupt);
    EXPECT_TRUE(index->detail(id(1))->content); // detail does not check the key
    sql("UPDATE snapshots SET payload = CAST('{\"blocks\":[]}' AS BLOB)");
    expectError([&] { index->detail(id(1)); }, corrupt);
}

TEST_F(LocalVazozerIndexReadTest, RecentAndSearchBoundTheirInput) {
    index->ingest(contextOf({{.event = 1, .time = 100, .texts = {"data base user notes"}},
                             {.event = 2, .time = 200, .texts = {"data base user notes"}},
                             {.event = 3, .time = 300, .texts = {"near or and"}},
                             {.event = 4, .time = 400, .status = VazozerStatus::excluded, .withSource = false}}),
                  "v1");
    EXPECT_TRUE(index->recent(0).empty());
    EXPECT_EQ(ids(index->recent(500)), (std::vector<Platform::UUID>{id(4), id(3), id(2), id(1)}));
    EXPECT_EQ(ids(index->search("data-base user's", 10)).size(), 0u); // "s" is a required term
    EXPECT_EQ(ids(index->search("data-base user", 10)), (std::vector<Platform::UUID>{id(2), id(1)}));
    EXPECT_EQ(ids(index->search("NEAR OR AND", 10)), (std::vector<Platform::UUID>{id(3)}));
    EXPECT_TRUE(index->search(" ,.;!? ", 10).empty());
    EXPECT_TRUE(index->search(std::string(5000, 'a'), 0).empty());
    const auto tooLarge = LocalVazozerIndexError(LocalVazozerIndexError::Case::queryTooLarge);
    expectError([&] { index->search(std::string(4097, 'a'), 10); }, tooLarge);
    std::string manyTerms;
    for (int i = 0; i < 33; ++i) manyTerms += "a ";
    expectError([&] { index->search(manyTerms, 10); }, tooLarge);
}

TEST_F(LocalVazozerIndexReadTest, DetailsAndBoundedDetails) {
    index->ingest(contextOf({{.event = 1, .time = 100, .texts = {"text"}},
                             {.event = 2, .time = 110, .status = VazozerStatus::excluded, .withSource = false}}),
                  "v1");
    EXPECT_FALSE(index->detail(id(50)));
    EXPECT_FALSE(index->detail(id(2))->content);
    const auto bounded = index->retrievalDetail(id(1), 1'000'000);
    ASSERT_TRUE(bounded);
    EXPECT_EQ(bounded->detail, *index->detail(id(1)));
    EXPECT_EQ(index->retrievalDetail(id(1), bounded->bytes)->bytes, bounded->bytes);
    expectError([&] { index->retrievalDetail(id(1), bounded->bytes - 1); },
                UnderstandingEngine::LocalMemoryRetrievalError(UnderstandingEngine::LocalMemoryRetrievalError::Case::payloadLimit));
    EXPECT_EQ(index->retrievalDetail(id(2), 10)->bytes, 0);
    EXPECT_FALSE(index->retrievalDetail(id(2), 10)->detail.content);
    expectError([&] { index->retrievalDetail(id(1), 0); }, LocalVazozerIndexError(LocalVazozerIndexError::Case::invalidContext));
    expectError([&] { index->replaceAll(std::nullopt, [&] { index->retrievalDetail(id(1), 10); }); },
                LocalVazozerIndexError(LocalVazozerIndexError::Case::invalidContext));
}

TEST_F(LocalVazozerIndexReadTest, RetrievalValidatesItsRequest) {
    const auto invalid = LocalVazozerIndexError(LocalVazozerIndexError::Case::invalidContext);
    const Platform::Date from{0};
    const Platform::Date to{1000};
    std::vector<std::string> thirtyThree(33, "a");
    for (const auto& row : std::vector<std::tuple<std::vector<std::string>, double, double, std::int64_t>>{
             {{}, 0, 1000, 0}, {{}, 0, 1000, 258}, {{}, 5, 5, 10}, {{}, 0, INFINITY, 10}, {thirtyThree, 0, 1000, 10},
             {{""}, 0, 1000, 10}, {{std::string(129, 'a')}, 0, 1000, 10}, {{"a-b"}, 0, 1000, 10}, {{"a b"}, 0, 1000, 10}}) {
        const auto& [terms, start, end, limit] = row;
        expectError([&, &terms = terms, start = start, end = end, limit = limit] {
            index->retrievalEntries(terms, Platform::Date{start}, Platform::Date{end}, limit);
        }, invalid);
    }
    EXPECT_TRUE(index->retrievalEntries(std::vector<std::string>(32, "a"), from, to, 257).empty());
    expectError([&] { index->retrievalEntries(std::vector<Platform::UUID>{id(1)}); },
                LocalVazozerIndexError(LocalVazozerIndexError::Case::corruptIndex));
}

TEST_F(LocalVazozerIndexReadTest, RetrievalListsEachSnapshotOnceAsItsLatestSightingInTheWindow) {
    std::vector<Seen> seen;
    for (int i = 0; i < 5; ++i) seen.push_back({.event = 1 + i, .time = 100.0 + i, .texts = {"alpha shared"}});
    seen.push_back({.event = 10, .time = 2000, .texts = {"alpha shared"}}); // after the window
    seen.push_back({.event = 11, .time = 300, .app = "Other", .texts = {"beta"}});
    index->ingest(contextOf(seen), "v1");
    EXPECT_EQ(ids(index->retrievalEntries(std::vector<std::string>{}, Platform::Date{0}, Platform::Date{1000}, 10)),
              (std::vector<Platform::UUID>{id(11), id(5)}));
    EXPECT_EQ(ids(index->retrievalEntries(std::vector<std::string>{"alpha"}, Platform::Date{0}, Platform::Date{1000}, 10)),
              (std::vector<Platform::UUID>{id(5)}));
}

TEST_F(LocalVazozerIndexReadTest, FullRankedLaneIsFusedWithTheOtherLanes) {
    // Three contexts (apps) with several visits each; "alpha" everywhere, "beta" in app B only.
    std::vector<Seen> seen;
    int event = 1;
    for (const char* app : {"A", "B", "C"}) {
        for (int i = 0; i < 4; ++i) {
            std::vector<std::string> texts{"alpha " + std::string(app) + std::to_string(i)};
            if (std::string(app) == "B") texts.push_back("beta");
            seen.push_back({.event = event, .time = 100.0 + event, .app = app, .texts = texts});
            ++event;
        }
    }
    index->ingest(contextOf(seen), "v1");
    const auto entries = index->retrievalEntries(std::vector<std::string>{"alpha", "beta", "alpha"}, Platform::Date{0},
                                                 Platform::Date{1000}, 6);
    ASSERT_EQ(entries.size(), 6u);
    std::set<std::string> apps;
    for (const auto& entry : entries) apps.insert(*entry.app);
    EXPECT_EQ(apps.size(), 3u); // the diversified lane brings every context in
    std::set<Platform::UUID> unique;
    for (const auto& entry : entries) unique.insert(entry.id);
    EXPECT_EQ(unique.size(), 6u);
}

// The search joins only the best-scoring snapshots; its rows must equal the plain ranked join.
TEST_F(LocalVazozerIndexReadTest, SearchOrderEqualsTheRankedJoinOverAllMatches) {
    std::vector<Seen> seen;
    std::mt19937 random(11);
    int event = 1;
    for (int snapshot = 0; snapshot < 150; ++snapshot) {
        std::string text;
        for (int word = 0; word < 5 + static_cast<int>(random() % 20); ++word) {
            text += (random() % 4 == 0 ? "kiwi " : "w" + std::to_string(random() % 40) + " ");
        }
        text += "kiwi";
        const int sightings = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < sightings; ++i) {
            seen.push_back({.event = event, .time = 100.0 + static_cast<double>(random() % 500), .texts = {text}});
            ++event;
        }
    }
    index->ingest(contextOf(seen), "v1");
    SQLite::Database db(path(), SQLite::OPEN_READONLY);
    SQLite::Statement expected(db, "SELECT e.event_id FROM snapshot_search JOIN snapshots s ON s.snapshot_rowid = "
                                   "snapshot_search.rowid JOIN events e ON e.snapshot_key = s.snapshot_key WHERE "
                                   "snapshot_search MATCH '\"kiwi\"' ORDER BY bm25(snapshot_search), e.timestamp DESC, "
                                   "e.event_id DESC LIMIT 100");
    std::vector<Platform::UUID> ranked;
    while (expected.executeStep()) ranked.push_back(*Platform::UUID::parse(expected.getColumn(0).getString()));
    ASSERT_EQ(ranked.size(), 100u);
    EXPECT_EQ(ids(index->search("kiwi", 500)), ranked);
}
