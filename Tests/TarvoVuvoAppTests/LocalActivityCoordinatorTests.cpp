#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Platform/Clock.hpp"
#include "Platform/InMemoryKeychain.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "Platform/Task.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityCoordinator.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityWorker.hpp"
#include "UnderstandingEngine/LocalVazozerIndexError.hpp"
#include "VazozerCore/VazozerJournal.hpp"
#include "VazozerCoreTests/TemporaryFolder.hpp"

namespace {

using namespace TarvoVuvoApp;
using namespace VazozerCore;
namespace fs = std::filesystem;

template <typename T>
std::future<T> ready(T value) {
    std::promise<T> promise;
    promise.set_value(std::move(value));
    return promise.get_future();
}
std::future<void> readyVoid() {
    std::promise<void> promise;
    promise.set_value();
    return promise.get_future();
}
template <typename T>
std::future<T> failed() {
    std::promise<T> promise;
    promise.set_exception(std::make_exception_ptr(std::runtime_error("worker failure")));
    return promise.get_future();
}

// Answers at once; remembers what it was asked.
struct FakeWorker final : LocalActivityWorking {
    int bootstraps = 0;
    bool failBootstrap = false;
    std::vector<std::vector<Platform::UUID>> ingested;
    std::optional<LocalActivityIndexCommit> commit;
    CommitObserver observer;
    std::optional<UnderstandingEngine::LocalVazozerDetail> shownDetail;
    bool failDetail = false;
    bool holdDetail = false;
    std::optional<std::promise<std::optional<UnderstandingEngine::LocalVazozerDetail>>> heldDetail;
    bool holdHourStarts = false;
    std::optional<std::promise<std::vector<Platform::Date>>> heldHourStarts;

    std::future<void> setCommitObserver(CommitObserver next) override {
        observer = std::move(next);
        return readyVoid();
    }
    std::future<void> bootstrap() override {
        ++bootstraps;
        return failBootstrap ? failed<void>() : readyVoid();
    }
    std::future<void> ingest(std::vector<VazozerRecord> records) override {
        std::vector<Platform::UUID> ids;
        for (const auto& record : records) ids.push_back(record.id);
        std::sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return a.uuidString() < b.uuidString(); });
        ingested.push_back(ids);
        return readyVoid();
    }
    std::future<LocalActivityOverview> overview(std::string query) override {
        if (query == "fails") return failed<LocalActivityOverview>();
        LocalActivityOverview answer;
        answer.entries.resize(query.size());
        return ready(answer);
    }
    std::future<std::optional<UnderstandingEngine::LocalVazozerDetail>> detail(Platform::UUID) override {
        if (holdDetail) return heldDetail.emplace().get_future();
        if (failDetail) return failed<std::optional<UnderstandingEngine::LocalVazozerDetail>>();
        return ready(shownDetail);
    }
    std::future<VazozerRecord> source(Platform::UUID) override { return failed<VazozerRecord>(); }
    std::future<std::optional<LocalActivityIndexCommit>> latestCommit() override { return ready(commit); }
    std::future<LocalActivityHourlyInput> hourlyInput(Platform::Date) override { return failed<LocalActivityHourlyInput>(); }
    std::future<UnderstandingEngine::LocalVazozerReadRevision> observationRevision(Platform::Date) override {
        return failed<UnderstandingEngine::LocalVazozerReadRevision>();
    }
    std::future<std::vector<Platform::Date>> hourStarts(Platform::Date, std::int64_t) override {
        if (holdHourStarts) return heldHourStarts.emplace().get_future();
        return ready(std::vector<Platform::Date>{});
    }
    std::future<LocalActivityQuestionInput> questionInput(LocalActivityQuestionRequest) override {
        return failed<LocalActivityQuestionInput>();
    }
    std::future<void> revalidateQuestion(LocalActivityQuestionInput, std::vector<UnderstandingEngine::HourlyMemoryRecord>,
                                         std::vector<UnderstandingEngine::LocalMemoryCorrection>) override {
        return failed<void>();
    }
};

VazozerRecord record(double seconds, const std::string& text) {
    return VazozerRecord{
        .id = Platform::UUID::random(),
        .timestamp = Platform::Date::fromSecondsSince1970(seconds),
        .status = VazozerStatus::captured,
        .snapshot = VazozerSnapshot{
            .source = VazozerSource{.processID = 1, .appName = "Notes", .windowID = "w"},
            .blocks = {TextBlock{.id = "window/0", .text = text, .role = "AXStaticText", .attribute = "AXValue",
                                 .visibility = TextVisibility::intersectsViewport}},
            .isComplete = true,
        },
    };
}

class LocalActivityCoordinatorTests : public ::testing::Test {
protected:
    fs::path journal() const { return temporary.path(); }

    std::shared_ptr<LocalActivityCoordinator> coordinator(bool autoStart = false) {
        return LocalActivityCoordinator::make(queue, journal(), autoStart, [this](const fs::path&, const fs::path& folder) {
            folders.push_back(folder);
            auto made = std::make_shared<FakeWorker>();
            made->failBootstrap = nextFails;
            workers.push_back(made);
            return made;
        });
    }

    TemporaryFolder temporary;
    Platform::ManualClock clock;
    Platform::ManualMainQueue queue{clock};
    std::vector<std::shared_ptr<FakeWorker>> workers;
    std::vector<fs::path> folders;
    bool nextFails = false;
};

TEST_F(LocalActivityCoordinatorTests, APassStartsAQuarterOfTheDelayLaterAndTakesEachRecordOnce) {
    auto activity = coordinator();
    const auto a = record(1, "a"), b = record(2, "b");
    activity->receive({b, a});
    queue.advance(1);
    EXPECT_TRUE(workers.empty()) << "automatic updates are off until activation";

    activity->activate();
    queue.advance(LocalActivityCoordinator::drainDelay - 0.01);
    EXPECT_TRUE(workers.empty());
    queue.advance(0.01);
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_EQ(workers[0]->bootstraps, 1);
    ASSERT_EQ(workers[0]->ingested.size(), 1u);
    EXPECT_EQ(workers[0]->ingested[0].size(), 2u);
    EXPECT_FALSE(activity->isRefreshing());

    const auto c = record(3, "c");
    activity->receive({c, b, a}); // the session republishes what it showed
    queue.advance(1);
    ASSERT_EQ(workers[0]->ingested.size(), 2u);
    EXPECT_EQ(workers[0]->ingested[1], std::vector<Platform::UUID>{c.id});
    EXPECT_EQ(workers[0]->bootstraps, 1);

    activity->invalidate();
    activity->receive({c, b, a});
    EXPECT_TRUE(activity->error() == std::nullopt);
    queue.advance(1);
    EXPECT_EQ(workers.size(), 1u) << "nothing new after an invalidation, so no pass";
}

TEST_F(LocalActivityCoordinatorTests, AFailedBootstrapShowsTheMessageAndTheNextPassBootstrapsAgain) {
    nextFails = true;
    auto activity = coordinator(true);
    queue.advance(1);
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_EQ(workers[0]->bootstraps, 1);
    EXPECT_EQ(activity->error(), std::string(LocalActivityCoordinator::refreshFailure));
    EXPECT_FALSE(activity->isRefreshing());

    workers[0]->failBootstrap = false;
    activity->receive({record(5, "e")});
    queue.advance(1);
    EXPECT_EQ(workers[0]->bootstraps, 2);
    EXPECT_EQ(workers[0]->ingested.size(), 1u);
    EXPECT_EQ(activity->error(), std::nullopt);

    bool done = false;
    Platform::spawn(queue, [&done, activity](std::stop_token) -> Platform::Task<void> {
        co_await activity->refresh();
        done = true;
    });
    queue.advance(1);
    EXPECT_TRUE(done);
    EXPECT_EQ(workers[0]->bootstraps, 3);
}

TEST_F(LocalActivityCoordinatorTests, CommitsOfAnOldGenerationAreDroppedAndRetirementWaits) {
    auto activity = coordinator(true);
    queue.advance(1);
    ASSERT_EQ(workers.size(), 1u);
    const auto observer = workers[0]->observer;
    const LocalActivityIndexCommit commit{.id = Platform::UUID::random(), .generationID = Platform::UUID::random()};
    observer(commit);
    queue.advance(0.01);
    EXPECT_EQ(activity->lastIndexCommit(), commit);

    const auto before = activity->generation();
    bool retired = false;
    Platform::spawn(queue, [&retired, activity](std::stop_token) -> Platform::Task<void> {
        co_await activity->retire([activity] { activity->invalidate(); });
        retired = true;
    });
    queue.advance(0.01);
    EXPECT_TRUE(retired);
    EXPECT_EQ(activity->generation(), before + 2);
    EXPECT_EQ(activity->lastIndexCommit(), std::nullopt);
    observer(LocalActivityIndexCommit{.id = Platform::UUID::random(), .generationID = Platform::UUID::random()});
    queue.advance(0.01);
    EXPECT_EQ(activity->lastIndexCommit(), std::nullopt);

    activity->receive({record(1, "late")});
    queue.advance(1);
    EXPECT_EQ(workers.size(), 1u) << "suspended";
    activity->resumeAfterClear();
    queue.advance(1);
    EXPECT_EQ(workers.size(), 2u);
}

TEST_F(LocalActivityCoordinatorTests, TheGenerationFolderIsMadeOnceAndUnsafePathsAreRefused) {
    const auto folder = LocalActivityCoordinator::generationDirectory(journal());
    const auto root = journal() / ".local-activity";
    struct ::stat info {};
    ASSERT_EQ(::stat(root.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((root / "generation").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string text;
    std::getline(std::ifstream(root / "generation"), text, '\0');
    EXPECT_EQ(text, folder.filename().string());
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2) << "no temporary file left";
    EXPECT_EQ(LocalActivityCoordinator::generationDirectory(journal()), folder);

    const std::vector<std::pair<const char*, std::function<void()>>> unsafe{
        {"pointer with a line end", [&] { std::ofstream(root / "generation") << text << "\n"; }},
        {"pointer is a link", [&] {
             std::ofstream(root / "target") << text;
             fs::remove(root / "generation");
             fs::create_symlink(root / "target", root / "generation");
         }},
        {"pointer names a missing folder", [&] { std::ofstream(root / "generation") << Platform::UUID::random().uuidString(); }},
        {"root is a file", [&] {
             fs::remove_all(root);
             std::ofstream(root) << "x";
         }},
    };
    for (const auto& [name, damage] : unsafe) {
        fs::remove_all(root);
        LocalActivityCoordinator::generationDirectory(journal());
        damage();
        EXPECT_ANY_THROW(LocalActivityCoordinator::generationDirectory(journal())) << name;
    }

    // A missing pointer (a cleared journal) gives a new folder.
    fs::remove_all(root);
    EXPECT_NE(LocalActivityCoordinator::generationDirectory(journal()), folder);
}

TEST_F(LocalActivityCoordinatorTests, WithTheRealWorkerWhatIsCapturedBecomesSearchable) {
    auto activity = LocalActivityCoordinator::make(queue, journal(), false, [](const fs::path& journal, const fs::path& folder) {
        return std::make_shared<LocalActivityWorker>(journal, folder, 64, std::make_shared<Platform::InMemoryKeychain>());
    });
    const auto mine = record(1'750'000'010, "zebra crossing survey");
    std::ofstream(journal() / (mine.id.uuidString() + ".json"), std::ios::binary) << VazozerJournal::encode(mine);
    activity->receive({mine});
    activity->setQuery("zebra");
    activity->activate();

    // The worker runs on its own thread and tells when an answer is ready: the queue is only
    // turned, never moved on in time, so a pass that looked for answers on a timer would stall.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    queue.advance(LocalActivityCoordinator::drainDelay);
    while ((activity->isRefreshing() || activity->entries().empty()) && std::chrono::steady_clock::now() < deadline) {
        queue.runUntilIdle();
        EXPECT_EQ(queue.pendingTimerCount(), 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(activity->entries().size(), 1u);
    EXPECT_EQ(activity->entries()[0].id, mine.id);
    ASSERT_TRUE(activity->lastIndexCommit().has_value());
}

// How a service task ended.
struct Outcome {
    bool done = false;
    std::exception_ptr error;
    bool failedWith(const std::function<bool(const std::exception&)>& test) const {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& thrown) {
            return test(thrown);
        }
        return false;
    }
    bool cancelled() const {
        return failedWith([](const std::exception& e) { return dynamic_cast<const Platform::CancellationError*>(&e) != nullptr; });
    }
    bool invalidContext() const {
        return failedWith([](const std::exception& e) {
            const auto* index = dynamic_cast<const UnderstandingEngine::LocalVazozerIndexError*>(&e);
            return index && index->kind() == UnderstandingEngine::LocalVazozerIndexError::Case::invalidContext;
        });
    }
};

template <typename Make>
void run(Platform::ManualMainQueue& queue, Outcome& outcome, Make make, std::stop_token stop = {}) {
    Platform::spawn(queue, [&outcome, make, stop](std::stop_token) -> Platform::Task<void> {
        try {
            co_await make(stop);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        outcome.done = true;
    });
}

TEST_F(LocalActivityCoordinatorTests, ServicesNeedAWorkerAndDropAnswersThatAnInvalidationOrAStopOvertook) {
    auto activity = coordinator();
    const auto hours = [activity](std::stop_token stop) { return activity->hourStarts(Platform::Date(), 10, stop); };
    Outcome early;
    run(queue, early, hours);
    queue.advance(0.01);
    EXPECT_TRUE(early.done && early.invalidContext()) << "before the first pass";

    activity->activate();
    queue.advance(1);
    ASSERT_EQ(workers.size(), 1u);
    Outcome answered;
    run(queue, answered, hours);
    queue.advance(0.01);
    EXPECT_TRUE(answered.done && !answered.error);

    // The worker's own failure comes through unchanged and leaves the published state alone.
    Outcome failing;
    run(queue, failing, [activity](std::stop_token stop) { return activity->hourlyInput(Platform::Date(), stop); });
    queue.advance(0.01);
    EXPECT_TRUE(failing.failedWith([](const std::exception& e) { return std::string(e.what()) == "worker failure"; }));
    EXPECT_EQ(activity->error(), std::nullopt);

    // Invalidated while the old worker reads: its answer is dropped.
    workers[0]->holdHourStarts = true;
    Outcome overtaken;
    run(queue, overtaken, hours);
    queue.advance(0.01);
    EXPECT_FALSE(overtaken.done);
    activity->invalidate();
    workers[0]->heldHourStarts->set_value({Platform::Date()});
    queue.advance(0.01);
    EXPECT_TRUE(overtaken.done && overtaken.cancelled());

    // A caller that stops waiting ends with the cancellation error.
    activity->receive({record(9, "next")});
    queue.advance(1);
    ASSERT_EQ(workers.size(), 2u);
    workers[1]->holdHourStarts = true;
    std::stop_source stop;
    Outcome stopped;
    run(queue, stopped, hours, stop.get_token());
    queue.advance(0.01);
    stop.request_stop();
    queue.advance(0.01);
    EXPECT_TRUE(stopped.done && stopped.cancelled());
}

TEST_F(LocalActivityCoordinatorTests, AQuestionSourceOpensOnlyWhenTheIndexStillShowsItAsCited) {
    auto activity = coordinator(true);
    queue.advance(1);
    ASSERT_EQ(workers.size(), 1u);
    auto& worker = *workers[0];
    const auto eventID = Platform::UUID::random();
    UnderstandingEngine::LocalVazozerDetail shown;
    shown.entry.id = eventID;
    shown.entry.snapshotKey = "key";
    shown.entry.bodyVersion = "body-v1";
    UnderstandingEngine::LocalVazozerDetail withBlocks = shown;
    withBlocks.content = UnderstandingEngine::LocalVazozerContent{};
    withBlocks.content->blocks.resize(2);
    const LocalQuestionSourceTarget cited{.eventID = eventID, .snapshotKey = "key", .bodyVersion = "body-v1"};
    const auto at = [&](std::optional<std::int64_t> block) {
        auto target = cited;
        target.blockIndex = block;
        return target;
    };
    auto otherBody = cited;
    otherBody.bodyVersion = "body-v2";

    using Result = LocalQuestionSourceOpenResult;
    struct Case {
        const char* name;
        std::optional<UnderstandingEngine::LocalVazozerDetail> detail;
        bool fails;
        LocalQuestionSourceTarget target;
        Result expected;
        const char* message;
    };
    const std::vector<Case> cases{
        {"gone from the index", std::nullopt, false, cited, Result::unavailable, LocalActivityCoordinator::questionSourceChanged},
        {"other body version", shown, false, otherBody, Result::unavailable, LocalActivityCoordinator::questionSourceChanged},
        {"negative block", withBlocks, false, at(-1), Result::unavailable, LocalActivityCoordinator::questionSourceChanged},
        {"block past the end", withBlocks, false, at(2), Result::unavailable, LocalActivityCoordinator::questionSourceChanged},
        {"block without content", shown, false, at(0), Result::unavailable, LocalActivityCoordinator::questionSourceChanged},
        {"read failed", shown, true, cited, Result::unavailable, LocalActivityCoordinator::questionSourceFailure},
        {"no block asked, no content needed", shown, false, cited, Result::opened, nullptr},
        {"last block", withBlocks, false, at(1), Result::opened, nullptr},
    };
    for (const auto& test : cases) {
        activity->setSelectedID(std::nullopt);
        worker.shownDetail = test.detail;
        worker.failDetail = test.fails;
        std::optional<Result> result;
        Platform::spawn(queue, [&result, activity, target = test.target](std::stop_token) -> Platform::Task<void> {
            result = co_await activity->openQuestionSource(target);
        });
        queue.advance(0.01);
        EXPECT_EQ(result, test.expected) << test.name;
        if (test.message) {
            EXPECT_EQ(activity->error(), std::string(test.message)) << test.name;
            EXPECT_EQ(activity->selectedID(), std::nullopt) << test.name;
        } else {
            EXPECT_EQ(activity->selectedID(), eventID) << test.name;
            EXPECT_EQ(activity->selectedDetail(), test.detail) << test.name;
        }
    }

    // Selecting the shown observation again keeps it shown while it is read again.
    worker.holdDetail = true;
    activity->setSelectedID(eventID);
    EXPECT_EQ(activity->selectedDetail(), withBlocks);
    ASSERT_TRUE(worker.heldDetail);
    worker.heldDetail->set_value(std::nullopt);
    worker.heldDetail.reset();
    queue.advance(0.01);
    EXPECT_EQ(activity->selectedDetail(), std::nullopt) << "read again";

    // Another selection, or an invalidation, while the detail is read: nothing changes.
    worker.failDetail = false;
    const auto other = Platform::UUID::random();
    for (const bool invalidating : {false, true}) {
        std::optional<Result> result;
        Platform::spawn(queue, [&result, activity, cited](std::stop_token) -> Platform::Task<void> {
            result = co_await activity->openQuestionSource(cited);
        });
        queue.advance(0.01);
        auto held = std::move(worker.heldDetail);
        worker.heldDetail.reset();
        if (invalidating) activity->invalidate();
        else activity->setSelectedID(other);
        held->set_value(shown);
        if (worker.heldDetail) worker.heldDetail->set_value(std::nullopt);
        queue.advance(0.01);
        EXPECT_EQ(result, Result::superseded) << invalidating;
        EXPECT_EQ(activity->selectedID(), invalidating ? std::nullopt : std::optional(other)) << invalidating;
    }
}

TEST_F(LocalActivityCoordinatorTests, AFailedSearchEmptiesTheListWithAMessageThatTheNextGoodSearchClears) {
    auto activity = coordinator(true);
    queue.advance(1);
    activity->setQuery("abc");
    queue.advance(0.01);
    EXPECT_EQ(activity->entries().size(), 3u);

    activity->setQuery("fails");
    queue.advance(0.01);
    EXPECT_TRUE(activity->entries().empty());
    EXPECT_EQ(activity->error(), std::string(LocalActivityCoordinator::searchFailure));

    activity->setQuery("ab");
    queue.advance(0.01);
    EXPECT_EQ(activity->entries().size(), 2u);
    EXPECT_EQ(activity->error(), std::nullopt);

    // A failed detail keeps what is shown and says so.
    activity->setSelectedID(Platform::UUID::random());
    workers[0]->failDetail = true;
    activity->setSelectedID(activity->selectedID());
    queue.advance(0.01);
    EXPECT_EQ(activity->error(), std::string(LocalActivityCoordinator::detailFailure));
}

} // namespace
