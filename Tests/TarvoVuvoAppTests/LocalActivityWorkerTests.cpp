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
        auto made = std::make_unique<LocalActivityWorker>(journal(), generation(), batchLimit);
        made->setCommitObserver([this](const std::optional<LocalActivityIndexCommit>& commit) { commits.push_back(commit); }).get();
        return made;
    }
    static std::vector<std::string> found(LocalActivityWorker& worker, const std::string& query) {
        std::vector<std::string> ids;
        for (const auto& entry : worker.overview(query).get().entries) ids.push_back(entry.id.uuidString());
        return ids;
    }

    TemporaryFolder temporary;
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

    for (const std::string& stored : {std::string("not json"), std::string(R"({"format":2,"entries":[],"filtering":{"policy":"x"}})")}) {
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
void bootstrapKilledAtCommit(const fs::path& journal, const fs::path& generation, int killAt) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        {
            LocalActivityWorker worker(journal, generation, 1);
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
        bootstrapKilledAtCommit(journal(), generation(), killAt);
        ++round;
    }
    // A kill at the start of a reconciliation: an unusable resume state forces one.
    {
        UnderstandingEngine::LocalVazozerIndex index((generation() / "index.sqlite").string(), false);
        index.saveResumeState("{}");
    }
    bootstrapKilledAtCommit(journal(), generation(), 1);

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
