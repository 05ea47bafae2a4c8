#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/InMemoryKeychain.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityQuestionEngine.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityWorker.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryQuestionPacket.hpp"
#include "UnderstandingEngine/LocalVazozerIndex.hpp"
#include "UnderstandingEngine/LocalVazozerIndexError.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalError.hpp"
#include "VazozerCore/VazozerJournal.hpp"
#include "VazozerCoreTests/TemporaryFolder.hpp"

namespace {

using namespace TarvoVuvoApp;
using namespace VazozerCore;
namespace fs = std::filesystem;
using UnderstandingEngine::HourlyMemoryCitation;
using UnderstandingEngine::LocalMemoryQuestionPacket;
using UnderstandingEngine::LocalMemoryRetrievalError;
using UnderstandingEngine::LocalVazozerIndexError;
using RetrievalCase = LocalMemoryRetrievalError::Case;

constexpr double hour = 1'749'999'600; // a clock hour start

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

VazozerRecord repeating(double seconds, const Platform::UUID& reference) {
    return VazozerRecord{.id = Platform::UUID::random(),
                         .timestamp = Platform::Date::fromSecondsSince1970(seconds),
                         .status = VazozerStatus::unchanged,
                         .referenceID = reference};
}

// The question engine's packet stays opaque to the worker; this stand-in cites what a test says.
struct FakePacket {
    std::vector<HourlyMemoryCitation> citations;
};

struct FakeQuestions final : LocalActivityQuestionRetrieval {
    std::vector<HourlyMemoryCitation> cite;
    std::optional<RetrievalCase> revalidationFails;
    mutable std::vector<LocalActivityQuestionRequest> requests;
    mutable int revalidations = 0;

    static const FakePacket& unwrap(const LocalMemoryQuestionPacket& packet) {
        return *reinterpret_cast<const FakePacket*>(&packet);
    }
    std::shared_ptr<const LocalMemoryQuestionPacket> prepare(const LocalActivityQuestionRequest& request,
                                                             UnderstandingEngine::LocalVazozerIndex&) const override {
        requests.push_back(request);
        auto held = std::make_shared<const FakePacket>(FakePacket{cite});
        return std::shared_ptr<const LocalMemoryQuestionPacket>(held, reinterpret_cast<const LocalMemoryQuestionPacket*>(held.get()));
    }
    void revalidate(const LocalMemoryQuestionPacket&, UnderstandingEngine::LocalVazozerIndex&,
                    const std::vector<UnderstandingEngine::HourlyMemoryRecord>&, const std::vector<UnderstandingEngine::LocalMemoryCorrection>&,
                    std::int64_t maximumPayloadBytes) const override {
        ++revalidations;
        EXPECT_EQ(maximumPayloadBytes, 8'388'608);
        if (revalidationFails) throw LocalMemoryRetrievalError(*revalidationFails);
    }
    std::vector<HourlyMemoryCitation> citations(const LocalMemoryQuestionPacket& packet) const override { return unwrap(packet).citations; }
};

template <typename T>
std::optional<RetrievalCase> retrievalFailure(std::future<T> future) {
    try {
        future.get();
    } catch (const LocalMemoryRetrievalError& error) {
        return error.kind();
    }
    return std::nullopt;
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

// Any other outcome, success or another error, is false.
template <typename T>
bool refusedAsInvalidContext(std::future<T> future) {
    try {
        return failsWithInvalidContext(std::move(future));
    } catch (...) {
        return false;
    }
}

template <typename T>
bool isReady(const std::future<T>& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

class LocalActivityWorkerQueryTests : public ::testing::Test {
protected:
    fs::path journal() const { return temporary.path() / "observations"; }
    fs::path generation() const { return journal() / ".local-activity" / "G"; }
    void SetUp() override { fs::create_directories(generation()); }

    VazozerRecord add(const VazozerRecord& record) {
        std::ofstream(journal() / (record.id.uuidString() + ".json"), std::ios::binary) << VazozerJournal::encode(record);
        return record;
    }
    // Rewrites the file in place with other content: a new stamp and digest.
    void rewrite(VazozerRecord record) {
        record.status = VazozerStatus::error;
        record.snapshot.reset();
        add(record);
    }
    std::unique_ptr<LocalActivityWorker> worker(std::int64_t batchLimit = 64, bool withQuestions = true) {
        auto made = std::make_unique<LocalActivityWorker>(journal(), generation(), batchLimit, keychain,
                                                          withQuestions ? questions : nullptr);
        made->setCommitObserver([this](const std::optional<LocalActivityIndexCommit>& commit) {
            commits.push_back(commit);
            if (onCommit) onCommit(commit);
        }).get();
        return made;
    }
    LocalActivityQuestionRequest request(std::vector<HourlyMemoryCitation> required = {}) const {
        return LocalActivityQuestionRequest{.question = "what did I write?",
                                            .asOf = Platform::Date::fromSecondsSince1970(hour + 7200),
                                            .timeZone = "Europe/Paris",
                                            .requiredCitations = std::move(required)};
    }

    TemporaryFolder temporary;
    std::shared_ptr<Platform::InMemoryKeychain> keychain = std::make_shared<Platform::InMemoryKeychain>();
    std::shared_ptr<FakeQuestions> questions = std::make_shared<FakeQuestions>();
    std::vector<std::optional<LocalActivityIndexCommit>> commits;
    std::function<void(const std::optional<LocalActivityIndexCommit>&)> onCommit;
};

TEST_F(LocalActivityWorkerQueryTests, AQuestionPacketCarriesItsContentGenerationAndItsCitedRecordsAreVerified) {
    const auto original = add(captured(hour + 10, "alpha report"));
    const auto repeat = add(repeating(hour + 20, original.id));
    const auto other = add(captured(hour + 30, "bravo"));
    auto indexer = worker();

    EXPECT_TRUE(failsWithInvalidContext(indexer->questionInput(request()))) << "before the first bootstrap";
    indexer->bootstrap().get();

    // Citing the repeating record makes the record it repeats a source too.
    questions->cite = {HourlyMemoryCitation{.eventID = repeat.id}};
    const HourlyMemoryCitation required{.eventID = other.id, .snapshotRecordID = other.id};
    const auto input = indexer->questionInput(request({required})).get();
    ASSERT_TRUE(input.packet);
    EXPECT_EQ(input.generationID, commits.back()->generationID);
    ASSERT_EQ(questions->requests.size(), 1u);
    EXPECT_EQ(questions->requests[0].requiredCitations, std::vector<HourlyMemoryCitation>{required});
    EXPECT_EQ(questions->requests[0].timeZone, "Europe/Paris");
    EXPECT_NO_THROW(indexer->revalidateQuestion(input, {}, {}).get());

    // The engine's own verdict passes through unchanged.
    questions->revalidationFails = RetrievalCase::staleHourlyRecord;
    EXPECT_EQ(retrievalFailure(indexer->revalidateQuestion(input, {}, {})), RetrievalCase::staleHourlyRecord);
    questions->revalidationFails.reset();

    // A packet citing a record the index does not hold is stale from the start.
    questions->cite = {HourlyMemoryCitation{.eventID = Platform::UUID::random()}};
    EXPECT_EQ(retrievalFailure(indexer->questionInput(request())), RetrievalCase::staleSource);

    // The repeated record's file changes: the earlier packet is stale, though the index has not moved.
    rewrite(original);
    EXPECT_EQ(retrievalFailure(indexer->revalidateQuestion(input, {}, {})), RetrievalCase::staleSource);
    questions->cite = {HourlyMemoryCitation{.eventID = repeat.id}};
    EXPECT_EQ(retrievalFailure(indexer->questionInput(request())), RetrievalCase::staleSource);

    // Once the change is indexed, the content generation moved: stale before the engine is asked.
    indexer->ingest({}).get();
    const int asked = questions->revalidations;
    EXPECT_EQ(retrievalFailure(indexer->revalidateQuestion(input, {}, {})), RetrievalCase::staleSource);
    EXPECT_EQ(questions->revalidations, asked);
}

TEST_F(LocalActivityWorkerQueryTests, AdditionsKeepTheContentGenerationAndWithoutAnEngineQuestionsAreUnavailable) {
    add(captured(hour + 10, "alpha"));
    auto indexer = worker();
    indexer->bootstrap().get();
    questions->cite = {};
    const auto input = indexer->questionInput(request()).get();
    add(captured(hour + 40, "charlie"));
    indexer->ingest({}).get();
    EXPECT_NO_THROW(indexer->revalidateQuestion(input, {}, {}).get()) << "new observations alone do not make a packet stale";

    auto bare = worker(64, false);
    bare->bootstrap().get();
    EXPECT_THROW(bare->questionInput(request()).get(), LocalActivityQuestionsUnavailable);
}

TEST_F(LocalActivityWorkerQueryTests, DetailIsVerifiedAgainstTheJournalAndSourceReadsTheFile) {
    const auto original = add(captured(hour + 10, "alpha"));
    const auto repeat = add(repeating(hour + 20, original.id));
    auto indexer = worker();

    // Before the first bootstrap: no detail, no commit, the source straight from its file.
    EXPECT_FALSE(indexer->detail(original.id).get());
    EXPECT_FALSE(indexer->latestCommit().get());
    EXPECT_EQ(indexer->source(original.id).get(), original);

    indexer->bootstrap().get();
    ASSERT_TRUE(indexer->detail(repeat.id).get());
    EXPECT_FALSE(indexer->detail(Platform::UUID::random()).get());
    const auto unindexed = add(captured(hour + 30, "not indexed yet"));
    EXPECT_EQ(indexer->source(unindexed.id).get(), unindexed);

    fs::remove(journal() / (original.id.uuidString() + ".json"));
    EXPECT_EQ(retrievalFailure(indexer->detail(repeat.id)), RetrievalCase::staleSource) << "the repeated record is gone";
    EXPECT_EQ(retrievalFailure(indexer->detail(original.id)), RetrievalCase::staleSource);
    EXPECT_THROW(indexer->source(original.id).get(), LocalActivityJournal::ReadError);
}

TEST_F(LocalActivityWorkerQueryTests, AnAdditionThatFailedHalfWayLeavesOnlyItsHoursRefusedUntilCaughtUp) {
    add(captured(hour + 10, "first hour"));
    auto indexer = worker(1);
    indexer->bootstrap().get();

    add(captured(hour + 1800, "first hour again"));
    const auto late = add(captured(hour + 3 * 3600 + 1800, "fourth hour"));
    // The first batch commits; the second's file changes before it is read.
    bool rewritten = false;
    onCommit = [&](const auto&) {
        if (!std::exchange(rewritten, true)) rewrite(late);
    };
    EXPECT_THROW(indexer->ingest({}).get(), LocalActivityJournal::ReadError);

    const auto first = Platform::Date::fromSecondsSince1970(hour);
    const auto fourth = Platform::Date::fromSecondsSince1970(hour + 3 * 3600);
    EXPECT_NO_THROW(indexer->hourlyInput(first).get());
    EXPECT_TRUE(failsWithInvalidContext(indexer->hourlyInput(fourth)));
    EXPECT_TRUE(failsWithInvalidContext(indexer->observationRevision(fourth)));
    EXPECT_FALSE(refusedAsInvalidContext(indexer->hourlyInput(Platform::Date::fromSecondsSince1970(hour + 3 * 3600 + 5))))
        << "a date that is no hour start is left to the index";
    const auto diagnostics = indexer->overview("").get().diagnostics;
    ASSERT_FALSE(diagnostics.empty());
    EXPECT_EQ(diagnostics.back().code, LocalActivityWorker::catchupPendingCode);
    EXPECT_EQ(diagnostics.back().count, 1);

    indexer->ingest({}).get();
    EXPECT_NO_THROW(indexer->hourlyInput(fourth).get());
    for (const auto& diagnostic : indexer->overview("").get().diagnostics) EXPECT_NE(diagnostic.code, LocalActivityWorker::catchupPendingCode);
}

TEST_F(LocalActivityWorkerQueryTests, QuestionsWaitWhileTheIndexIsReconciledAndAnswerBetweenCommittedBatches) {
    add(captured(hour + 10, "alpha"));
    add(captured(hour + 20, "bravo"));
    auto indexer = worker(1);
    LocalActivityWorker* raw = indexer.get();
    std::future<LocalActivityQuestionInput> duringReconciliation;
    bool readyAtLastCommit = true;
    onCommit = [&](const std::optional<LocalActivityIndexCommit>& commit) {
        if (!commit) duringReconciliation = raw->questionInput(request());
        else readyAtLastCommit = isReady(duringReconciliation);
    };
    indexer->bootstrap().get();
    EXPECT_FALSE(readyAtLastCommit) << "answered from a half-reconciled index";
    EXPECT_EQ(duringReconciliation.get().generationID, commits.back()->generationID);

    add(captured(hour + 30, "charlie"));
    add(captured(hour + 40, "delta"));
    std::vector<std::future<LocalActivityQuestionInput>> betweenBatches;
    std::vector<bool> readyAtNextCommit;
    onCommit = [&](const auto&) {
        if (!betweenBatches.empty()) readyAtNextCommit.push_back(isReady(betweenBatches.back()));
        betweenBatches.push_back(raw->questionInput(request()));
    };
    indexer->ingest({}).get();
    ASSERT_EQ(readyAtNextCommit.size(), 1u);
    EXPECT_TRUE(readyAtNextCommit[0]) << "a question waited for the whole addition";
}

TEST_F(LocalActivityWorkerQueryTests, ARecordIndexedBeforeWhatItsChainRepeatsLeadsToAReconciliation) {
    // first -> middle (a snapshot of its own) -> missing, which arrives later.
    const auto missing = captured(hour + 10, "arrives late");
    auto middle = repeating(hour + 20, missing.id);
    middle.snapshot = captured(hour + 20, "middle").snapshot;
    add(middle);
    add(repeating(hour + 30, middle.id));
    auto indexer = worker();
    indexer->bootstrap().get();

    add(missing);
    indexer->ingest({}).get();
    EXPECT_EQ(indexer->resumeStatistics().mode, "changed_sources_or_dependencies");

    // With nothing new, an ingest publishes nothing.
    const auto published = commits.size();
    indexer->ingest({}).get();
    EXPECT_EQ(commits.size(), published);
}

TEST_F(LocalActivityWorkerQueryTests, ReleasingTheWorkerStopsARunningCatchUp) {
    for (int i = 0; i < 60; ++i) add(captured(hour + i, "record " + std::to_string(i)));
    auto indexer = worker(1);
    std::atomic<bool> releasing = false;
    std::promise<void> started;
    bool first = true;
    onCommit = [&](const auto&) {
        if (!std::exchange(first, false)) return;
        started.set_value();
        while (!releasing) std::this_thread::yield();
    };
    auto catchUp = indexer->bootstrap();
    started.get_future().wait();
    releasing = true;
    indexer.reset();
    EXPECT_THROW(catchUp.get(), Platform::CancellationError);

    auto resumed = worker();
    resumed->bootstrap().get();
    EXPECT_EQ(resumed->overview("").get().summary.snapshots, 60);
}

TEST_F(LocalActivityWorkerQueryTests, TheQuestionEngineFindsACapturedTextAndItsPacketGoesStaleWithTheRecord) {
    const auto lease = add(captured(hour + 10, "Lisbon office lease signed with the landlord"));
    add(captured(hour + 30, "weather in Oslo"));
    auto indexer = std::make_unique<LocalActivityWorker>(journal(), generation(), 64, keychain,
                                                         std::make_shared<LocalActivityQuestionEngine>());
    indexer->bootstrap().get();

    auto asked = request();
    asked.question = "Lisbon office lease";
    const auto input = indexer->questionInput(asked).get();
    ASSERT_TRUE(input.packet);
    const auto& sources = input.packet->sources;
    ASSERT_FALSE(sources.empty());
    EXPECT_NE(sources.front().text.find("Lisbon office lease"), std::string::npos);
    EXPECT_TRUE(std::any_of(sources.begin(), sources.end(), [&](const auto& source) {
        return std::any_of(source.citations.begin(), source.citations.end(),
                           [&](const HourlyMemoryCitation& citation) { return citation.eventID == lease.id; });
    }));
    EXPECT_NO_THROW(indexer->revalidateQuestion(input, {}, {}).get());

    rewrite(lease);
    EXPECT_EQ(retrievalFailure(indexer->revalidateQuestion(input, {}, {})), RetrievalCase::staleSource);
}

} // namespace
