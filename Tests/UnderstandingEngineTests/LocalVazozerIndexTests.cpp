#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <gtest/gtest.h>

#include "LocalVazozerIndexTestSupport.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/LocalVazozerIndexError.hpp"

using namespace LocalVazozerIndexTesting;
using UnderstandingEngine::LocalVazozerIndex;
using UnderstandingEngine::LocalVazozerIndexError;
using Case = LocalVazozerIndexError::Case;

namespace {

template <class Body>
void expectIndexError(Body body, const LocalVazozerIndexError& expected) {
    try {
        body();
        ADD_FAILURE() << "expected " << expected.message();
    } catch (const LocalVazozerIndexError& error) {
        EXPECT_EQ(error, expected) << error.message();
    }
}

class LocalVazozerIndexTest : public ::testing::Test {
protected:
    std::string path() const { return (folder.path() / "gen" / "index.sqlite").string(); }
    std::unique_ptr<LocalVazozerIndex> open() { return std::make_unique<LocalVazozerIndex>(path(), true); }
    std::int64_t scalar(const std::string& sql) {
        SQLite::Database db(path(), SQLite::OPEN_READONLY);
        return db.execAndGet(sql).getInt64();
    }

    TemporaryFolder folder;
};

} // namespace

TEST(LocalVazozerPayloadTest, PayloadIsCompactSortedWithRawSolidusAndDecodesStrictly) {
    UnderstandingEngine::LocalVazozerContent content;
    content.source = VazozerCore::VazozerSource{.processID = 3, .appName = "Web", .windowID = "1",
                                                .documentURL = "https://a.example/x"};
    content.isComplete = false;
    content.blocks.push_back({.blockIDs = {"b1"}, .text = "a/b", .role = "AXStaticText", .attribute = "AXValue"});
    const auto payload = UnderstandingEngine::encodeLocalVazozerPayload(content);
    EXPECT_EQ(payload,
              R"({"blocks":[{"attribute":"AXValue","blockIDs":["b1"],"isFocused":false,"kind":"reading","role":"AXStaticText","text":"a/b","visibility":"unknown"}],"hasAmbiguousTerminalIdentity":false,"isComplete":false,"source":{"appName":"Web","documentURL":"https://a.example/x","processID":3,"windowID":"1"},"terminalRegions":[]})");
    EXPECT_EQ(UnderstandingEngine::decodeLocalVazozerPayload(payload), content);

    auto withExtra = Platform::JSON::parse(payload);
    withExtra["unknown"] = 1;
    EXPECT_EQ(UnderstandingEngine::decodeLocalVazozerPayload(Platform::JSON::write(withExtra)), content);
    for (const char* required : {"blocks", "hasAmbiguousTerminalIdentity", "terminalRegions", "source"}) {
        auto missing = Platform::JSON::parse(payload);
        missing.erase(required);
        EXPECT_THROW(UnderstandingEngine::decodeLocalVazozerPayload(Platform::JSON::write(missing)),
                     Platform::JSON::DecodingError)
            << required;
    }
}

TEST(LocalVazozerPayloadTest, EntryWithoutOptionalsWritesThreeKeysAndErrorsCompareByPayload) {
    UnderstandingEngine::LocalVazozerEntry entry{.id = id(1), .timestamp = Platform::Date{10}};
    const auto json = Platform::JSON::encode(entry);
    EXPECT_EQ(json.size(), 3u);
    EXPECT_EQ(Platform::JSON::decode<UnderstandingEngine::LocalVazozerEntry>(json), entry);
    EXPECT_NE(LocalVazozerIndexError::rebuildRequired(1), LocalVazozerIndexError::rebuildRequired(2));
    EXPECT_NE(LocalVazozerIndexError::database(5), LocalVazozerIndexError::database(6));
    EXPECT_EQ(LocalVazozerIndexError::database(5), LocalVazozerIndexError::database(5));
}

TEST_F(LocalVazozerIndexTest, NewFileIsAPrivateEmptyIndexWithAStableGeneration) {
    Platform::UUID generation;
    UnderstandingEngine::LocalVazozerReadRevision first;
    {
        auto index = open();
        EXPECT_TRUE(index->isEmpty());
        generation = index->contentGenerationID();
        first = index->readRevision();
        EXPECT_EQ(index->readRevision(), first);
    }
    EXPECT_EQ(scalar("SELECT version FROM schema_version"), 3);
    struct stat status {};
    ASSERT_EQ(::stat(path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((folder.path() / "gen").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    auto reopened = open();
    EXPECT_EQ(reopened->contentGenerationID(), generation);
    EXPECT_NE(reopened->readRevision(), first);
}

TEST_F(LocalVazozerIndexTest, ForeignOrDamagedFilesAreRefusedAndLeftUntouched) {
    struct Row {
        const char* name;
        std::vector<const char*> statements;
        LocalVazozerIndexError expected;
    };
    const std::vector<Row> rows{
        {"older layout", {"CREATE TABLE schema_version(version INTEGER)", "INSERT INTO schema_version VALUES (2)"},
         LocalVazozerIndexError::rebuildRequired(2)},
        {"no version table", {"CREATE TABLE notes(x)"}, LocalVazozerIndexError(Case::unsupportedSchema)},
        {"newer layout", {"CREATE TABLE schema_version(version INTEGER)", "INSERT INTO schema_version VALUES (4)"},
         LocalVazozerIndexError(Case::unsupportedSchema)},
        {"two versions",
         {"CREATE TABLE schema_version(version INTEGER)", "INSERT INTO schema_version VALUES (3)",
          "INSERT INTO schema_version VALUES (3)"},
         LocalVazozerIndexError(Case::unsupportedSchema)},
    };
    std::filesystem::create_directories(folder.path() / "gen");
    for (const auto& row : rows) {
        std::filesystem::remove(path());
        {
            SQLite::Database db(path(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            for (const auto* statement : row.statements) db.exec(statement);
        }
        const auto before = readFile(path());
        expectIndexError([&] { open(); }, row.expected);
        EXPECT_EQ(readFile(path()), before) << row.name;
    }

    const std::string garbage(4096, 'x');
    writeFile(path(), garbage);
    expectIndexError([&] { open(); }, LocalVazozerIndexError::database(SQLITE_NOTADB));
    EXPECT_EQ(readFile(path()), garbage);
}

TEST_F(LocalVazozerIndexTest, SymbolicLinksAndHardLinksAreUnsafe) {
    const auto real = folder.path() / "real";
    std::filesystem::create_directories(real);
    std::filesystem::create_directory_symlink(real, folder.path() / "linked");
    expectIndexError([&] { LocalVazozerIndex((folder.path() / "linked" / "sub" / "index.sqlite").string(), true); },
                     LocalVazozerIndexError(Case::unsafePath));
    EXPECT_FALSE(std::filesystem::exists(real / "sub"));

    writeFile(real / "target", "");
    std::filesystem::create_symlink(real / "target", real / "index.sqlite");
    expectIndexError([&] { LocalVazozerIndex((real / "index.sqlite").string(), false); },
                     LocalVazozerIndexError(Case::unsafePath));
    std::filesystem::create_symlink(real / "target", real / "other.sqlite-journal");
    expectIndexError([&] { LocalVazozerIndex((real / "other.sqlite").string(), false); },
                     LocalVazozerIndexError(Case::unsafePath));
    std::filesystem::create_hard_link(real / "target", real / "hard.sqlite");
    expectIndexError([&] { LocalVazozerIndex((real / "hard.sqlite").string(), false); },
                     LocalVazozerIndexError(Case::unsafePath));
}

TEST_F(LocalVazozerIndexTest, ReadRevisionRefusesAReplacedFileAndAnOpenTransaction) {
    auto index = open();
    expectIndexError([&] { index->applyIncremental({}, std::nullopt, [&] { index->readRevision(); }); },
                     LocalVazozerIndexError(Case::invalidContext));
    std::filesystem::rename(path(), path() + ".moved");
    writeFile(path(), "");
    expectIndexError([&] { index->readRevision(); }, LocalVazozerIndexError(Case::unsafePath));
}

TEST_F(LocalVazozerIndexTest, HourStartsListEachHourOnceNewestFirst) {
    auto index = open();
    index->ingest(contextOf({{.event = 1, .time = 3599.5, .texts = {"a"}}, {.event = 2, .time = -0.5, .texts = {"b"}},
                             {.event = 3, .time = 7300, .texts = {"c"}}, {.event = 4, .time = 7310, .texts = {"d"}}}),
                  std::nullopt);
    const auto hours = index->hourStarts(Platform::Date{7200}, 500);
    ASSERT_EQ(hours.size(), 2u);
    EXPECT_EQ(hours[0], Platform::Date{0});
    EXPECT_EQ(hours[1], Platform::Date{-3600});
    // 7200 holds events and a ledger row (10 s), listed once.
    const auto all = index->hourStarts(Platform::Date{1e9}, 10);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], Platform::Date{7200});
    EXPECT_EQ(index->hourStarts(Platform::Date{1e9}, 1).size(), 1u);
    for (const std::int64_t limit : {0, 501}) {
        expectIndexError([&] { index->hourStarts(Platform::Date{0}, limit); }, LocalVazozerIndexError(Case::invalidContext));
    }
}

// The rows kept beside the payload change with it, in its transaction, and only as asked.
TEST_F(LocalVazozerIndexTest, ResumeRowsAreWrittenAndRolledBackWithThePayload) {
    using Rows = std::vector<std::pair<std::string, std::string>>;
    auto index = open();
    index->saveResumeState("one", {.set = {{"a", "1"}, {"b", "2"}}});
    EXPECT_EQ(index->resumeRows(), (Rows{{"a", "1"}, {"b", "2"}}));

    EXPECT_ANY_THROW(index->applyIncremental({}, "two", [&] {
        index->writeResumeRows({.set = {{"c", "3"}}, .removed = {"a"}});
        throw std::runtime_error("failed body");
    }));
    EXPECT_EQ(index->resumeState(), "one");
    EXPECT_EQ(index->resumeRows(), (Rows{{"a", "1"}, {"b", "2"}}));

    index->applyIncremental({}, "three", [&] {
        index->ingest(contextOf({{.event = 1, .time = 100, .texts = {"a"}}}), "v1");
        index->writeResumeRows({.set = {{"b", "20"}, {"c", "3"}}, .removed = {"a", "absent"}});
    });
    EXPECT_EQ(index->resumeState(), "three");
    EXPECT_EQ(index->resumeRows(), (Rows{{"b", "20"}, {"c", "3"}}));

    index->saveResumeState("four", {.replacing = true, .set = {{"d", ""}}});
    EXPECT_EQ(index->resumeRows(), (Rows{{"d", ""}}));
}

TEST_F(LocalVazozerIndexTest, ResumeStateLastsUntilEventsOrSnapshotsChange) {
    auto index = open();
    index->saveResumeState("state");
    EXPECT_EQ(index->resumeState(), "state");
    index->ingest(contextOf({{.event = 1, .time = 100, .texts = {"a"}}}), "v1");
    EXPECT_EQ(index->resumeState(), std::nullopt);

    index->saveResumeState("again");
    const auto generation = index->contentGenerationID();
    index->ingest(contextOf({{.event = 1, .time = 100, .texts = {"a"}}}), "v1");
    EXPECT_EQ(index->resumeState(), "again");
    EXPECT_EQ(index->contentGenerationID(), generation);

    index->clear();
    EXPECT_TRUE(index->isEmpty());
    EXPECT_NE(index->contentGenerationID(), generation);
    EXPECT_EQ(scalar("SELECT count(*) FROM snapshots") + scalar("SELECT count(*) FROM snapshot_search") +
                  scalar("SELECT count(*) FROM time_ledger"),
              0);
}

TEST_F(LocalVazozerIndexTest, IngestionDeduplicatesSnapshotsAndTracksChanges) {
    auto index = open();
    index->ingest(contextOf({{.event = 1, .time = 100, .texts = {"same"}, .url = "https://Docs.Example.COM/p"},
                             {.event = 2, .time = 130, .texts = {"same"}, .url = "https://Docs.Example.COM/p"},
                             {.event = 3, .time = 140, .status = VazozerStatus::excluded, .withSource = false}}),
                  "v1");
    EXPECT_EQ(scalar("SELECT count(*) FROM snapshots"), 1);
    EXPECT_EQ(scalar("SELECT sighting_count FROM snapshots"), 2);
    EXPECT_EQ(scalar("SELECT first_seen FROM snapshots"), 100);
    EXPECT_EQ(scalar("SELECT last_seen FROM snapshots"), 130);
    EXPECT_EQ(scalar("SELECT count(*) FROM snapshot_search"), 1);
    const auto excluded = index->storedEntry(id(3));
    ASSERT_TRUE(excluded);
    EXPECT_FALSE(excluded->snapshotKey);
    EXPECT_FALSE(excluded->app);
    const auto first = index->storedEntry(id(1));
    EXPECT_EQ(first->domain, "docs.example.com");
    EXPECT_EQ(first->sightingCount, 2);

    const auto generation = index->contentGenerationID();
    index->ingest(contextOf({{.event = 1, .time = 100, .texts = {"same"}, .url = "https://Docs.Example.COM/p"}}),
                  std::nullopt);
    EXPECT_EQ(index->contentGenerationID(), generation);
    index->ingest(contextOf({{.event = 1, .time = 100, .texts = {"same"}, .url = "https://Docs.Example.COM/p"}}), "v2");
    EXPECT_NE(index->contentGenerationID(), generation);

    // Event 2 now shows other content: the old snapshot keeps event 1 only.
    const auto beforeMove = index->contentGenerationID();
    index->ingest(contextOf({{.event = 2, .time = 130, .texts = {"other"}}}), "v2");
    EXPECT_NE(index->contentGenerationID(), beforeMove);
    EXPECT_EQ(scalar("SELECT count(*) FROM snapshots"), 2);
    EXPECT_EQ(scalar("SELECT count(*) FROM snapshot_search"), 2);
    EXPECT_EQ(index->storedEntry(id(1))->sightingCount, 1);
}

TEST_F(LocalVazozerIndexTest, InvalidContextsWriteNothing) {
    auto index = open();
    auto missingEvidence = contextOf({{.event = 1, .time = 100, .texts = {"a"}}});
    missingEvidence.observations[0].evidence.push_back({.evidenceID = "e99"});
    auto repeatedObservation = contextOf({{.event = 1, .time = 100, .texts = {"a"}}, {.event = 1, .time = 110, .texts = {"b"}}});
    auto repeatedEvidence = contextOf({{.event = 1, .time = 100, .texts = {"a"}}});
    repeatedEvidence.evidence.push_back(repeatedEvidence.evidence[0]);
    auto missingDescriptor = contextOf({{.event = 1, .time = 100, .texts = {"a"}}});
    missingDescriptor.observations[0].focusedTerminal = UnderstandingCore::ContextTerminalIdentity{"1", "e42"};
    for (const auto& context : {missingEvidence, repeatedObservation, repeatedEvidence, missingDescriptor}) {
        expectIndexError([&] { index->ingest(context, "v1"); }, LocalVazozerIndexError(Case::invalidContext));
    }
    EXPECT_TRUE(index->isEmpty());
    EXPECT_EQ(scalar("SELECT count(*) FROM snapshots"), 0);
}

TEST_F(LocalVazozerIndexTest, TerminalEvidenceOutsideTheBlocksTravelsAsAuxiliaryTextOnce) {
    auto context = contextOf({{.event = 1, .time = 100, .texts = {"row one"}}});
    context.evidence.push_back({.id = "tty", .text = "ttys001", .role = "AXTextArea", .attribute = "AXDescription"});
    auto& observation = context.observations[0];
    observation.focusedTerminal = UnderstandingCore::ContextTerminalIdentity{"1", "tty"};
    observation.terminalRegions.push_back({.id = "r", .identity = UnderstandingCore::ContextTerminalIdentity{"1", "tty"},
                                           .rowEvidenceIDs = {"e1"}});
    auto index = open();
    index->ingest(context, "v1");
    const auto detail = index->detail(id(1));
    ASSERT_TRUE(detail && detail->content);
    EXPECT_TRUE(detail->content->focusedTerminal->descriptor.blockIndices.empty());
    EXPECT_EQ(detail->content->focusedTerminal->descriptor.auxiliary->text, "ttys001");
    EXPECT_EQ(detail->content->terminalRegions[0].rows[0].blockIndices, std::vector<std::int64_t>{0});
    EXPECT_EQ(LocalVazozerIndex::searchText(*detail->content), "row one\nttys001");
}

TEST_F(LocalVazozerIndexTest, DeletedTextIsNotLeftInTheDatabaseFile) {
    auto index = open();
    index->ingest(contextOf({{.event = 1, .time = 100, .texts = {"plover quartzsecretword"}, .title = "titlesecretword"},
                             {.event = 2, .time = 110, .texts = {"kept text"}}}),
                  "v1");
    ASSERT_NE(readFile(path()).find("quartzsecretword"), std::string::npos);
    index->applyIncremental({id(1)}, std::nullopt, [] {});
    const auto bytes = readFile(path());
    EXPECT_EQ(bytes.find("quartzsecretword"), std::string::npos);
    EXPECT_EQ(bytes.find("titlesecretword"), std::string::npos);
    EXPECT_EQ(index->search("kept", 10).size(), 1u);
    EXPECT_TRUE(index->search("quartzsecretword", 10).empty());
}

TEST_F(LocalVazozerIndexTest, BatchesAreAllOrNothingAndRotateOnlyOnChange) {
    const auto all = contextOf({{.event = 1, .time = 100, .texts = {"a"}}, {.event = 2, .time = 110, .texts = {"b"}}});
    auto index = open();
    index->replaceAll("resume", [&] { index->ingest(all, "v1"); });
    EXPECT_EQ(index->resumeState(), "resume");
    auto generation = index->contentGenerationID();

    index->replaceAll(std::nullopt, [&] { index->ingest(all, "v1"); });
    EXPECT_EQ(index->contentGenerationID(), generation);
    EXPECT_EQ(index->resumeState(), std::nullopt);

    index->applyIncremental({id(77)}, "kept", [] {});
    EXPECT_EQ(index->contentGenerationID(), generation);
    EXPECT_EQ(index->resumeState(), "kept");

    // An ingestion error swallowed by the body still fails the batch and leaves the index as it was.
    auto broken = contextOf({{.event = 3, .time = 120, .texts = {"c"}}});
    broken.observations[0].evidence[0].evidenceID = "missing";
    const auto swallow = [&] {
        try {
            index->ingest(broken, "v1");
        } catch (const LocalVazozerIndexError&) {
        }
        index->ingest(all, "v1");
    };
    expectIndexError([&] { index->replaceAll(std::nullopt, swallow); }, LocalVazozerIndexError(Case::invalidContext));
    expectIndexError([&] { index->applyIncremental({id(1)}, std::nullopt, swallow); },
                     LocalVazozerIndexError(Case::invalidContext));
    EXPECT_EQ(index->eventCount(), 2);
    EXPECT_EQ(index->resumeState(), "kept");
    EXPECT_EQ(index->contentGenerationID(), generation);

    index->replaceAll(std::nullopt, [&] { index->ingest(contextOf({{.event = 1, .time = 100, .texts = {"a"}}}), "v1"); });
    EXPECT_NE(index->contentGenerationID(), generation);
    generation = index->contentGenerationID();
    index->replaceAll(std::nullopt, [&] { index->ingest(contextOf({{.event = 1, .time = 100, .texts = {"a"}}}), "v2"); });
    EXPECT_NE(index->contentGenerationID(), generation);
}

TEST_F(LocalVazozerIndexTest, MatchesPreparedComparesEveryStoredValue) {
    const auto context = contextOf({{.event = 1, .time = 100, .texts = {"a"}}, {.event = 2, .time = 110, .texts = {"b"}}});
    auto index = open();
    EXPECT_FALSE(index->matchesPrepared(context, "v1"));
    index->ingest(context, "v1");
    EXPECT_TRUE(index->matchesPrepared(context, "v1"));
    EXPECT_FALSE(index->matchesPrepared(context, "v2"));
    {
        SQLite::Database db(path(), SQLite::OPEN_READWRITE);
        db.exec("UPDATE snapshots SET payload = CAST('{}' AS BLOB)");
    }
    expectIndexError([&] { index->matchesPrepared(context, "v1"); }, LocalVazozerIndexError(Case::corruptIndex));
}

TEST_F(LocalVazozerIndexTest, TimeLedgerCreditsShortIntervalsToTheEarlierWindow) {
    struct Row {
        const char* name;
        std::vector<Seen> seen;
        std::vector<std::tuple<double, std::string, double>> expected; // hour, app, seconds
    };
    const double ten = 36000;
    const std::vector<Row> rows{
        {"45 s", {{.event = 1, .time = ten, .app = "A", .texts = {"x"}}, {.event = 2, .time = ten + 45, .app = "B", .texts = {"y"}}},
         {{ten, "A", 45}}},
        {"61 s", {{.event = 1, .time = ten, .app = "A", .texts = {"x"}}, {.event = 2, .time = ten + 61, .app = "B", .texts = {"y"}}}, {}},
        {"60 s", {{.event = 1, .time = ten, .app = "A", .texts = {"x"}}, {.event = 2, .time = ten + 60, .app = "B", .texts = {"y"}}},
         {{ten, "A", 60}}},
        {"across the hour",
         {{.event = 1, .time = ten + 3590, .app = "A", .texts = {"x"}}, {.event = 2, .time = ten + 3620, .app = "B", .texts = {"y"}}},
         {{ten, "A", 10}, {ten + 3600, "A", 20}}},
        {"event without snapshot between",
         {{.event = 1, .time = ten, .app = "A", .texts = {"x"}},
          {.event = 2, .time = ten + 10, .status = VazozerStatus::excluded, .withSource = false},
          {.event = 3, .time = ten + 20, .app = "C", .texts = {"z"}}},
         {{ten, "A", 10}}},
        {"same time, snapshot first",
         {{.event = 1, .time = ten, .app = "A", .texts = {"x"}},
          {.event = 2, .time = ten, .status = VazozerStatus::excluded, .withSource = false},
          {.event = 3, .time = ten + 5, .app = "C", .texts = {"z"}}},
         {}},
    };
    for (const auto& row : rows) {
        auto index = open();
        index->clear();
        index->ingest(contextOf(row.seen), std::nullopt);
        const auto ledger = index->timeLedger();
        ASSERT_EQ(ledger.size(), row.expected.size()) << row.name;
        for (std::size_t i = 0; i < ledger.size(); ++i) {
            EXPECT_EQ(ledger[i].hour.secondsSince1970, std::get<0>(row.expected[i])) << row.name;
            EXPECT_EQ(ledger[i].app, std::get<1>(row.expected[i])) << row.name;
            EXPECT_EQ(ledger[i].seconds, std::get<2>(row.expected[i])) << row.name;
        }
    }
}

// Writes recompute only the hours they touch; the result must equal a recomputation from scratch.
TEST_F(LocalVazozerIndexTest, IncrementalLedgerEqualsAFullRecomputation) {
    std::vector<Seen> seen;
    std::mt19937 random(7);
    double time = 7200 - 100;
    for (int event = 1; event <= 300; ++event) {
        time += static_cast<double>(random() % 50) + 0.25;
        seen.push_back({.event = event, .time = time, .app = "app" + std::to_string(random() % 3),
                        .texts = {"t" + std::to_string(random() % 20)}, .title = "w" + std::to_string(random() % 2)});
    }
    auto index = open();
    for (std::size_t start = 0; start < seen.size(); start += 37) {
        std::vector<Seen> batch(seen.begin() + start, seen.begin() + std::min(seen.size(), start + 37));
        index->ingest(contextOf(batch), "v1");
    }
    // Move some events and drop others, in batches that reach across hour boundaries.
    std::unordered_set<Platform::UUID> dropped{id(5), id(120), id(121), id(250)};
    index->applyIncremental(dropped, std::nullopt, [&] {
        auto moved = seen[60];
        moved.time = seen[200].time + 1;
        index->ingest(contextOf({moved}), "v1");
    });
    const auto incremental = index->timeLedger();
    const auto summary = index->summary();

    index->replaceAll(std::nullopt, [&] {
        std::vector<Seen> kept;
        for (const auto& window : seen) {
            if (dropped.contains(id(window.event))) continue;
            kept.push_back(window);
            if (window.event == 61) kept.back().time = seen[200].time + 1;
        }
        index->ingest(contextOf(kept), "v1");
    });
    EXPECT_EQ(index->timeLedger(), incremental);
    EXPECT_EQ(index->summary(), summary);
    EXPECT_GT(summary.seconds, 0);
}

// Additions after every earlier event, as while the user works, one or a few at a time: each adds
// its intervals to what is stored, and the result is the full recomputation's to the bit. Events
// at the latest time, and ones without a snapshot, are among them.
TEST_F(LocalVazozerIndexTest, AppendedEventsLeaveTheLedgerAFullRecomputationWouldGive) {
    std::vector<Seen> seen;
    std::mt19937 random(11);
    double time = 7200 - 30;
    for (int event = 1; event <= 400; ++event) {
        if (event % 17 != 0) time += static_cast<double>(random() % 50) + static_cast<double>(random() % 1000) / 997.0;
        if (event % 13 == 0) seen.push_back({.event = event, .time = time, .status = VazozerStatus::excluded, .withSource = false});
        else
            seen.push_back({.event = event, .time = time, .app = "app" + std::to_string(random() % 3),
                            .texts = {"t" + std::to_string(random() % 20)}, .title = "w" + std::to_string(random() % 2)});
    }
    auto index = open();
    for (std::size_t start = 0; start < seen.size();) {
        const std::size_t size = start < 200 ? 1 : 5;
        std::vector<Seen> batch(seen.begin() + start, seen.begin() + std::min(seen.size(), start + size));
        index->applyIncremental({}, std::nullopt, [&] { index->ingest(contextOf(batch), "v1"); });
        start += size;
    }
    const auto appended = index->timeLedger();
    index->replaceAll(std::nullopt, [&] { index->ingest(contextOf(seen), "v1"); });
    EXPECT_EQ(index->timeLedger(), appended);
    EXPECT_GT(appended.size(), 6u);
}

TEST_F(LocalVazozerIndexTest, SummaryCountsVisitsWithSnapshotsOnly) {
    auto index = open();
    EXPECT_EQ(index->summary(), (UnderstandingEngine::LocalVazozerIndexSummary{0, 0, 0}));
    index->ingest(contextOf({{.event = 1, .time = 100, .texts = {"a"}}, {.event = 2, .time = 130, .texts = {"a"}},
                             {.event = 3, .time = 140, .status = VazozerStatus::error, .withSource = false}}),
                  std::nullopt);
    EXPECT_EQ(index->summary(), (UnderstandingEngine::LocalVazozerIndexSummary{1, 2, 40}));
}
