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
    std::future<LocalActivityOverview> overview(std::string) override { return ready(LocalActivityOverview{}); }
    std::future<std::optional<UnderstandingEngine::LocalVazozerDetail>> detail(Platform::UUID) override {
        return ready(std::optional<UnderstandingEngine::LocalVazozerDetail>{});
    }
    std::future<VazozerRecord> source(Platform::UUID) override { return failed<VazozerRecord>(); }
    std::future<std::optional<LocalActivityIndexCommit>> latestCommit() override { return ready(commit); }
    std::future<LocalActivityHourlyInput> hourlyInput(Platform::Date) override { return failed<LocalActivityHourlyInput>(); }
    std::future<UnderstandingEngine::LocalVazozerReadRevision> observationRevision(Platform::Date) override {
        return failed<UnderstandingEngine::LocalVazozerReadRevision>();
    }
    std::future<std::vector<Platform::Date>> hourStarts(Platform::Date, std::int64_t) override {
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

    // The worker runs on its own thread: turn the queue until its answers are in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    queue.advance(LocalActivityCoordinator::drainDelay);
    while ((activity->isRefreshing() || activity->entries().empty()) && std::chrono::steady_clock::now() < deadline) {
        queue.advance(LocalActivityCoordinator::pollInterval);
        std::this_thread::yield();
    }
    ASSERT_EQ(activity->entries().size(), 1u);
    EXPECT_EQ(activity->entries()[0].id, mine.id);
    ASSERT_TRUE(activity->lastIndexCommit().has_value());
}

} // namespace
