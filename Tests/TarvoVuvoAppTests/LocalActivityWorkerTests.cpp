#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <csignal>
#include <unordered_set>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include "Platform/Crypto.hpp"
#include "Platform/InMemoryKeychain.hpp"
#include "Platform/JSON.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityWorker.hpp"
#include "UnderstandingEngine/LocalVazozerIndex.hpp"
#include "UnderstandingEngine/LocalVazozerIndexError.hpp"
#include "VazozerCore/VazozerJournal.hpp"
#include "VazozerCoreTests/TemporaryFolder.hpp"

namespace {

using namespace TarvoVuvoApp;
using namespace VazozerCore;
namespace fs = std::filesystem;
using UnderstandingEngine::LocalVazozerIndexError;

constexpr double base = 1'750'000'000; // on an hour boundary

VazozerRecord captured(double seconds, const std::string& text) {
    return VazozerRecord{
        .id = Platform::UUID::random(),
        .timestamp = Platform::Date::fromSecondsSince1970(seconds),
        .status = VazozerStatus::captured,
        .snapshot = VazozerSnapshot{
            .startedAt = Platform::Date::fromSecondsSince1970(seconds - 1),
            .finishedAt = Platform::Date::fromSecondsSince1970(seconds),
            .source = VazozerSource{.processID = 7, .appName = "Editor", .windowID = "w"},
            .blocks = {TextBlock{.id = "window/0", .text = text, .role = "AXStaticText", .attribute = "AXValue",
                                 .visibility = TextVisibility::intersectsViewport}},
            .isComplete = true,
        },
    };
}

template <typename T>
bool failsWithInvalidContext(std::future<T> future) {
    try {
        future.get();
    } catch (const LocalVazozerIndexError& error) {
        return error.kind() == LocalVazozerIndexError::Case::invalidContext;
    }
    return false;
}

class LocalActivityWorkerTests : public ::testing::Test {
protected:
    fs::path journal() const { return temporary.path() / "observations"; }
    fs::path generation() const { return journal() / ".local-activity" / "G"; }
    void SetUp() override { fs::create_directories(generation()); }

    VazozerRecord add(double seconds, const std::string& text) {
        auto record = captured(seconds, text);
        writeRecord(record);
        return record;
    }
    void writeRecord(const VazozerRecord& record) {
        std::ofstream(journal() / (record.id.uuidString() + ".json"), std::ios::binary) << VazozerJournal::encode(record);
    }
    std::unique_ptr<LocalActivityWorker> worker(std::int64_t batchLimit = 64) {
        auto made = std::make_unique<LocalActivityWorker>(journal(), generation(), batchLimit, keychain);
        made->setCommitObserver([this](const std::optional<LocalActivityIndexCommit>& commit) { commits.push_back(commit); }).get();
        return made;
    }
    static std::vector<std::string> found(LocalActivityWorker& worker, const std::string& query) {
        std::vector<std::string> ids;
        for (const auto& entry : worker.overview(query).get().entries) ids.push_back(entry.id.uuidString());
        return ids;
    }

    TemporaryFolder temporary;
    std::shared_ptr<Platform::InMemoryKeychain> keychain = std::make_shared<Platform::InMemoryKeychain>();
    std::vector<std::optional<LocalActivityIndexCommit>> commits; // touched on the worker's thread only while it runs
};

TEST_F(LocalActivityWorkerTests, AFirstBootstrapReconcilesAndALaterLaunchResumesWithoutReading) {
    const auto first = add(base + 10, "quarterly ledger draft");
    add(base + 20, "holiday photos");
    {
        auto indexer = worker();
        indexer->bootstrap().get();
        EXPECT_EQ(indexer->resumeStatistics().mode, "legacy_or_incompatible_resume");
        ASSERT_EQ(commits.size(), 2u);
        EXPECT_FALSE(commits[0].has_value());
        ASSERT_TRUE(commits[1].has_value());
        EXPECT_TRUE(commits[1]->rebuilt);
        EXPECT_EQ(commits[1]->timestamps.size(), 2u);
        EXPECT_EQ(found(*indexer, "ledger"), std::vector<std::string>{first.id.uuidString()});
        EXPECT_EQ(indexer->source(first.id).get(), first);
        EXPECT_EQ(indexer->latestCommit().get(), commits[1]);
    }
    commits.clear();
    auto resumed = worker();
    resumed->bootstrap().get();
    EXPECT_EQ(resumed->resumeStatistics().mode, "unchanged");
    EXPECT_EQ(resumed->resumeStatistics().journalDiskReads, 0);
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_FALSE(commits[0]->rebuilt);
    EXPECT_TRUE(commits[0]->timestamps.empty());
    EXPECT_EQ(found(*resumed, "ledger").size(), 1u);
}

TEST_F(LocalActivityWorkerTests, IngestAddsNewRecordsAndReconcilesChangedOrRemovedOnes) {
    const auto kept = add(base + 10, "alpha notes");
    auto indexer = worker();
    indexer->bootstrap().get();

    const auto added = add(base + 30, "bravo minutes");
    commits.clear();
    indexer->ingest({added}).get();
    EXPECT_EQ(indexer->resumeStatistics().mode, "additions");
    EXPECT_EQ(indexer->resumeStatistics().indexedEvents, 1);
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0]->timestamps, std::vector<Platform::Date>{added.timestamp});
    EXPECT_EQ(found(*indexer, "bravo").size(), 1u);

    fs::remove(journal() / (kept.id.uuidString() + ".json"));
    indexer->ingest({}).get();
    EXPECT_EQ(indexer->resumeStatistics().mode, "changed_sources_or_dependencies");
    EXPECT_TRUE(found(*indexer, "alpha").empty());
    EXPECT_EQ(found(*indexer, "bravo").size(), 1u);

    // A name repeated in another letter case is skipped, not fatal.
    const auto twin = add(base + 40, "charlie plan");
    std::string lower = twin.id.uuidString();
    for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    fs::copy_file(journal() / (twin.id.uuidString() + ".json"), journal() / (lower + ".json"));
    indexer->ingest({twin}).get();
    EXPECT_EQ(found(*indexer, "charlie").size(), 1u);
    const auto diagnostics = indexer->overview("").get().diagnostics;
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].code, LocalActivityJournal::duplicateRecordCode);
}

// A failed addition leaves the worker as it was: the next ingest adds the same record, and a later
// launch resumes from what was stored without relearning.
TEST_F(LocalActivityWorkerTests, AnAdditionWhoseTransactionFailsIsAddedByTheNextIngest) {
    add(base + 10, "alpha notes");
    auto indexer = worker();
    indexer->bootstrap().get();

    const auto added = add(base + 30, "bravo minutes");
    {
        // Another connection holds the index's write lock past the busy timeout.
        SQLite::Database locker((generation() / "index.sqlite").string(), SQLite::OPEN_READWRITE);
        locker.exec("BEGIN EXCLUSIVE");
        EXPECT_ANY_THROW(indexer->ingest({added}).get());
        locker.exec("ROLLBACK");
    }
    EXPECT_TRUE(found(*indexer, "bravo").empty());

    commits.clear();
    indexer->ingest({added}).get();
    EXPECT_EQ(indexer->resumeStatistics().mode, "additions");
    EXPECT_EQ(indexer->resumeStatistics().indexedEvents, 1);
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(found(*indexer, "bravo").size(), 1u);

    indexer.reset();
    auto relaunched = worker();
    relaunched->bootstrap().get();
    EXPECT_EQ(relaunched->resumeStatistics().journalDiskReads, 0);
    EXPECT_EQ(found(*relaunched, "bravo").size(), 1u);
}

// An addition checks again only the records it is built from; an indexed record that is removed
// or rewritten in place (same size) while an addition runs is still noticed by the next ingest.
TEST_F(LocalActivityWorkerTests, ARecordChangedOrRemovedDuringAnAdditionIsNoticedByTheNextIngest) {
    enum class Change { removed, rewritten };
    for (const auto change : {Change::removed, Change::rewritten}) {
        SCOPED_TRACE(change == Change::removed ? "removed" : "rewritten");
        for (const auto& entry : fs::directory_iterator(journal()))
            if (entry.is_regular_file()) fs::remove(entry.path());
        fs::remove_all(generation());
        fs::create_directories(generation());

        auto kept = add(base + 10, "alpha notes");
        auto indexer = worker();
        indexer->bootstrap().get();
        const auto path = journal() / (kept.id.uuidString() + ".json");
        bool done = false;
        indexer
            ->setCommitObserver([&](const std::optional<LocalActivityIndexCommit>& commit) {
                if (done || !commit || commit->timestamps.empty()) return;
                done = true;
                if (change == Change::removed) {
                    fs::remove(path);
                } else {
                    const auto before = fs::last_write_time(path);
                    kept.snapshot->blocks[0].text = "delta notes";
                    writeRecord(kept);
                    fs::last_write_time(path, before - std::chrono::hours(1));
                }
            })
            .get();
        const auto added = add(base + 30, "bravo minutes");
        indexer->ingest({added}).get();
        ASSERT_TRUE(done);
        EXPECT_EQ(indexer->resumeStatistics().mode, "additions");

        indexer->ingest({}).get();
        EXPECT_EQ(indexer->resumeStatistics().mode, "changed_sources_or_dependencies");
        EXPECT_TRUE(found(*indexer, "alpha").empty());
        EXPECT_EQ(found(*indexer, "delta").size(), change == Change::rewritten ? 1u : 0u);
        EXPECT_EQ(found(*indexer, "bravo").size(), 1u);
    }
}

TEST_F(LocalActivityWorkerTests, ReadsRunWhileAnAdditionWaitsAndSeeEachCommitInTurn) {
    auto indexer = worker(1);
    indexer->bootstrap().get();
    for (int i = 0; i < 3; ++i) add(base + 100 + i, "batch " + std::to_string(i));

    // Posted from inside the observer: they can only finish before the ingest does if the
    // executor runs them while the mutation waits.
    std::vector<std::future<std::optional<LocalActivityIndexCommit>>> seen;
    std::vector<std::optional<LocalActivityIndexCommit>> published;
    std::future<void> second;
    LocalActivityWorker* raw = indexer.get();
    indexer->setCommitObserver([&](const std::optional<LocalActivityIndexCommit>& commit) {
        published.push_back(commit);
        seen.push_back(raw->latestCommit());
        if (!second.valid()) second = raw->bootstrap();
    }).get();
    auto ingest = indexer->ingest({});
    ingest.get();

    ASSERT_EQ(published.size(), 3u);
    ASSERT_EQ(seen.size(), 3u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        ASSERT_EQ(seen[i].wait_for(std::chrono::seconds(0)), std::future_status::ready) << i;
        EXPECT_EQ(seen[i].get(), published[i]) << i;
    }
    EXPECT_TRUE(failsWithInvalidContext(std::move(second))) << "one mutation at a time";
}

TEST_F(LocalActivityWorkerTests, UnusableResumeStatesAndOldIndexFilesLeadToAFullReconciliation) {
    add(base + 10, "delta");
    worker()->bootstrap().get();
    const auto indexFile = generation() / "index.sqlite";

    for (const std::string& stored : {std::string("not json"), std::string(R"({"format":9,"entries":[],"filtering":{"policy":"x"}})")}) {
        {
            UnderstandingEngine::LocalVazozerIndex index(indexFile.string(), false);
            index.saveResumeState(stored);
        }
        auto indexer = worker();
        indexer->bootstrap().get();
        EXPECT_EQ(indexer->resumeStatistics().mode, "legacy_or_incompatible_resume") << stored;
        EXPECT_EQ(found(*indexer, "delta").size(), 1u) << "each record once";
    }
}

VazozerRecord capturedBlocks(double seconds, std::vector<TextBlock> blocks) {
    auto record = captured(seconds, "");
    record.snapshot->blocks = std::move(blocks);
    return record;
}

TextBlock typed(const std::string& id, const std::string& text) {
    return TextBlock{.id = id, .text = text, .kind = TextKind::editing, .role = "AXTextField", .attribute = "AXValue",
                     .visibility = TextVisibility::intersectsViewport};
}

TextBlock fieldLabel(const std::string& id, const std::string& text) {
    return TextBlock{.id = id, .text = text, .kind = TextKind::label, .role = "AXStaticText", .attribute = "AXValue",
                     .visibility = TextVisibility::intersectsViewport};
}

// The stored resume state as one payload (its first form): the header and its rows joined.
std::string storedWhole(const fs::path& generation) {
    namespace JSON = Platform::JSON;
    UnderstandingEngine::LocalVazozerIndex index((generation / "index.sqlite").string(), false);
    const auto state = index.resumeState();
    if (!state) return "";
    const auto header = JSON::parse(*state);
    std::vector<JSON::Value> entries;
    std::vector<std::string> exclusions, seen;
    for (const auto& [key, value] : index.resumeRows()) {
        if (key[0] == 'e') entries.push_back(JSON::parse(value));
        else (key[0] == 'x' ? exclusions : seen).push_back(Platform::base64Encode(key.substr(1)));
    }
    const JSON::Encoder encoder;
    const auto& filtering = header.at("filtering");
    JSON::ObjectBuilder filteringObject(encoder);
    filteringObject.setValue("policy", filtering.at("policy"))
        .set("exclusions", exclusions)
        .setValue("canIncrement", filtering.at("canIncrement"))
        .set("seen", seen)
        .setValue("historicNonASCII", filtering.at("historicNonASCII"));
    JSON::ObjectBuilder whole(encoder);
    whole.set("format", std::int64_t(1)).set("entries", entries).setValue("filtering", filteringObject.take()).setValue("keyCheck", header.at("keyCheck"));
    return JSON::write(whole.take());
}

std::string storedFiltering(const fs::path& generation) {
    const auto whole = storedWhole(generation);
    if (whole.empty()) return "";
    return Platform::JSON::write(Platform::JSON::parse(whole).at("filtering"));
}

// A state whose rows do not add up to the count its header gives is not trusted.
TEST_F(LocalActivityWorkerTests, AResumeStateMissingARowLeadsToAFullReconciliation) {
    add(base + 10, "delta");
    add(base + 20, "echo");
    worker()->bootstrap().get();
    {
        UnderstandingEngine::LocalVazozerIndex index((generation() / "index.sqlite").string(), false);
        const auto header = index.resumeState();
        ASSERT_TRUE(header);
        auto rows = index.resumeRows();
        rows.pop_back();
        index.saveResumeState(*header, {.replacing = true, .set = rows});
    }
    auto indexer = worker();
    indexer->bootstrap().get();
    EXPECT_EQ(indexer->resumeStatistics().mode, "legacy_or_incompatible_resume");
    EXPECT_EQ(found(*indexer, "echo").size(), 1u);
}

// A state stored whole, as earlier versions stored it, is resumed from; the next addition stores
// it in rows, from which the launch after resumes.
TEST_F(LocalActivityWorkerTests, AStateStoredWholeIsResumedAndStoredInRowsByTheNextAddition) {
    add(base + 10, "alpha notes");
    add(base + 20, "card 4111 1111 1111 1111 ok");
    worker()->bootstrap().get();
    const auto whole = storedWhole(generation());
    {
        UnderstandingEngine::LocalVazozerIndex index((generation() / "index.sqlite").string(), false);
        index.saveResumeState(whole, {.replacing = true});
    }
    auto indexer = worker();
    indexer->bootstrap().get();
    EXPECT_EQ(indexer->resumeStatistics().mode, "unchanged");
    EXPECT_EQ(indexer->resumeStatistics().journalDiskReads, 0);

    const auto added = add(base + 30, "bravo minutes");
    indexer->ingest({added}).get();
    EXPECT_EQ(indexer->resumeStatistics().mode, "additions");
    indexer.reset();

    auto relaunched = worker();
    relaunched->bootstrap().get();
    EXPECT_EQ(relaunched->resumeStatistics().mode, "unchanged");
    EXPECT_EQ(relaunched->resumeStatistics().journalDiskReads, 0);
    EXPECT_EQ(found(*relaunched, "bravo").size(), 1u);
    EXPECT_TRUE(found(*relaunched, "4111").empty());
    const auto now = Platform::JSON::parse(storedWhole(generation()));
    EXPECT_EQ(now.at("entries").size(), 3u);
    const auto earlier = Platform::JSON::parse(whole);
    EXPECT_EQ(Platform::JSON::write(now.at("filtering").at("exclusions")), Platform::JSON::write(earlier.at("filtering").at("exclusions")));
    EXPECT_EQ(now.at("filtering").at("seen").size(), earlier.at("filtering").at("seen").size() + 1);
}

TEST_F(LocalActivityWorkerTests, AnIngestOfRecordsTheJournalDoesNotShowChangesNothing) {
    add(base, "already indexed");
    auto indexer = worker();
    indexer->bootstrap().get();
    const auto commitsBefore = commits.size();

    const auto unseen = captured(base + 5, "not written yet");
    auto repeat = VazozerRecord{.id = Platform::UUID::random(), .timestamp = Platform::Date::fromSecondsSince1970(base + 6),
                                .status = VazozerStatus::unchanged, .referenceID = Platform::UUID::random()};
    writeRecord(repeat);
    const auto written = add(base + 7, "written alongside");
    for (const auto& records : {std::vector<VazozerRecord>{unseen}, std::vector<VazozerRecord>{repeat}}) {
        EXPECT_TRUE(failsWithInvalidContext(indexer->ingest(records)));
        EXPECT_EQ(commits.size(), commitsBefore);
        EXPECT_TRUE(found(*indexer, "alongside").empty());
    }
    fs::remove(journal() / (repeat.id.uuidString() + ".json"));
    indexer->ingest({written}).get();
    EXPECT_EQ(found(*indexer, "alongside").size(), 1u);
}

TEST_F(LocalActivityWorkerTests, HourReadsWaitForAdditionsWithinAMinuteOfTheirHour) {
    auto indexer = worker(1);
    indexer->bootstrap().get();
    const double hour = std::floor(base / 3600) * 3600;
    add(hour + 1800, "middle of the first hour");
    add(hour + 3600 + 30, "just after the next hour began");

    std::future<LocalActivityHourlyInput> firstHour;
    bool readyAtSecondCommit = true;
    LocalActivityWorker* raw = indexer.get();
    int commitCount = 0;
    indexer->setCommitObserver([&](const std::optional<LocalActivityIndexCommit>&) {
        if (++commitCount == 1) firstHour = raw->hourlyInput(Platform::Date::fromSecondsSince1970(hour));
        else readyAtSecondCommit = firstHour.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }).get();
    indexer->ingest({}).get();
    ASSERT_EQ(commitCount, 2);
    EXPECT_FALSE(readyAtSecondCommit) << "the first hour's input was read before the addition 30 s after it was committed";
    EXPECT_NO_THROW(firstHour.get());
}

TEST_F(LocalActivityWorkerTests, ExclusionsAreLearnedKeptAcrossLaunchesAndBoundToTheKeychainKey) {
    add(base, "card 4111 1111 1111 1111 ok");
    add(base + 1, "meeting notes");
    auto indexer = worker();
    indexer->bootstrap().get();
    EXPECT_TRUE(found(*indexer, "4111").empty());
    EXPECT_EQ(found(*indexer, "notes").size(), 1u);
    const auto filtering = storedFiltering(generation());
    EXPECT_NE(filtering.find("\"policy\":\"sensitive-evidence-filter-v3+page-body-structural-v1\""), std::string::npos) << filtering;
    EXPECT_EQ(filtering.find("\"exclusions\":[]"), std::string::npos) << filtering;

    // A new secret is learned incrementally; a known one stays out.
    add(base + 2, "4111111111111111");
    add(base + 3, "card 4111 1111 1111 1111 ok");
    const auto before = storedFiltering(generation());
    indexer->ingest({}).get();
    EXPECT_EQ(indexer->resumeStatistics().mode, "additions");
    EXPECT_TRUE(found(*indexer, "4111").empty());
    EXPECT_NE(storedFiltering(generation()), before);
    indexer.reset();

    auto resumed = worker();
    resumed->bootstrap().get();
    EXPECT_EQ(resumed->resumeStatistics().mode, "unchanged");
    resumed.reset();

    // Fingerprints made under another key cannot be trusted to recognise the exclusions.
    keychain = std::make_shared<Platform::InMemoryKeychain>();
    auto rekeyed = worker();
    rekeyed->bootstrap().get();
    EXPECT_EQ(rekeyed->resumeStatistics().mode, "legacy_or_incompatible_resume");
    EXPECT_TRUE(found(*rekeyed, "4111").empty());
    EXPECT_NE(storedFiltering(generation()).find("\"exclusions\":[\""), std::string::npos);
}

TEST_F(LocalActivityWorkerTests, AnAdditionExcludingAValueAlreadyIndexedRelearnsTheWholeIndex) {
    writeRecord(capturedBlocks(base, {typed("window/0/1/2", "tangerine-horse-42")}));
    auto indexer = worker();
    indexer->bootstrap().get();
    EXPECT_EQ(found(*indexer, "tangerine").size(), 1u);

    // The same typed value beside a password label is a secret: it must leave the earlier context too.
    writeRecord(capturedBlocks(base + 10, {fieldLabel("window/0/1/1", "Password"), typed("window/0/1/2", "tangerine-horse-42")}));
    indexer->ingest({}).get();
    EXPECT_EQ(indexer->resumeStatistics().mode, "filter_dependency_change");
    EXPECT_TRUE(found(*indexer, "tangerine").empty());
    ASSERT_FALSE(indexer->overview("").get().diagnostics.empty());
    EXPECT_EQ(indexer->overview("").get().diagnostics.back().code, "index.globalFilterValidation");
}

TEST_F(LocalActivityWorkerTests, WithoutAUsableKeychainNothingIsIndexedUntilItReturns) {
    add(base, "card 4111 1111 1111 1111 ok");
    add(base + 1, "meeting notes");
    keychain->failWith(Platform::KeychainStatus::notAvailable);
    auto indexer = worker();
    EXPECT_THROW(indexer->bootstrap().get(), Platform::Error);
    EXPECT_TRUE(failsWithInvalidContext(indexer->overview("notes")));
    {
        UnderstandingEngine::LocalVazozerIndex index((generation() / "index.sqlite").string(), false);
        EXPECT_FALSE(index.resumeState());
        EXPECT_TRUE(index.isEmpty());
    }

    keychain->failWith(std::nullopt);
    indexer->bootstrap().get();
    EXPECT_EQ(found(*indexer, "notes").size(), 1u);
    EXPECT_EQ(keychain->itemCount(), 1u);
}

TEST_F(LocalActivityWorkerTests, QueriesBeforeABootstrapAndAReplacedGenerationFolderAreRefused) {
    auto indexer = worker();
    EXPECT_TRUE(failsWithInvalidContext(indexer->overview("")));
    EXPECT_TRUE(failsWithInvalidContext(indexer->ingest({})));

    indexer->bootstrap().get();
    fs::rename(generation(), temporary.path() / "elsewhere");
    fs::create_directories(generation());
    EXPECT_THROW(indexer->bootstrap().get(), VazozerJournal::JournalError);
    EXPECT_THROW(indexer->overview("").get(), VazozerJournal::JournalError);
}

} // namespace

namespace {

// Runs a bootstrap in a child process that kills itself without warning when its worker
// publishes commit number `killAt` (counting the absent commit a reconciliation starts with).
void bootstrapKilledAtCommit(const fs::path& journal, const fs::path& generation, int killAt,
                             const std::shared_ptr<Platform::InMemoryKeychain>& keychain) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        {
            LocalActivityWorker worker(journal, generation, 1, keychain);
            int seen = 0;
            worker.setCommitObserver([&seen, killAt](const auto&) {
                if (++seen == killAt) ::kill(::getpid(), SIGKILL);
            }).get();
            worker.bootstrap().get();
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "killed at commit " << killAt;
}

TEST_F(LocalActivityWorkerTests, AKillDuringIndexingIsCaughtUpAtTheNextLaunchWithEachRecordOnce) {
    std::vector<VazozerRecord> records;
    for (int i = 0; i < 6; ++i) records.push_back(add(base + i, "early" + std::to_string(i)));
    worker()->bootstrap().get();

    int round = 0;
    for (const int killAt : {1, 2, 4, 7}) {
        for (int i = 0; i < 6; ++i) records.push_back(add(base + 100 * (round + 1) + i, "round" + std::to_string(round) + "x" + std::to_string(i)));
        bootstrapKilledAtCommit(journal(), generation(), killAt, keychain);
        ++round;
    }
    // A kill at the start of a reconciliation: an unusable resume state forces one.
    {
        UnderstandingEngine::LocalVazozerIndex index((generation() / "index.sqlite").string(), false);
        index.saveResumeState("{}");
    }
    bootstrapKilledAtCommit(journal(), generation(), 1, keychain);

    auto indexer = worker();
    indexer->bootstrap().get();
    UnderstandingEngine::LocalVazozerIndex index((generation() / "index.sqlite").string(), false);
    EXPECT_EQ(index.eventCount(), std::int64_t(records.size()));
    std::unordered_set<Platform::UUID> expected;
    for (const auto& record : records) expected.insert(record.id);
    EXPECT_EQ(index.eventIDs(), expected);
    EXPECT_EQ(found(*indexer, "round2x3").size(), 1u);
}

} // namespace
