#pragma once

// A hourly chronicles coordinator over a real store and runner in a temporary folder, in virtual
// time. The coordinator lives on `queue`; the runner on its own manual queue, so a test can hold
// the runner's side while it overtakes an operation on the main side. Page reads run on a
// background whose jobs wait until the test runs them (`deferReads`).

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Background.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Error.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "TarvoVuvoApp/Host/MainQueueLatch.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMemoryCoordinator.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/HourlyMemoryStore.hpp"
#include "UnderstandingEngine/UnderstandingModelClient.hpp"

namespace TarvoVuvoApp {

// The coordinator's private state, for the tests.
struct HourlyMemoryCoordinatorTestAccess {
    static void receive(HourlyMemoryCoordinator& coordinator, const UnderstandingEngine::HourlyMemoryRunnerSnapshot& snapshot) {
        coordinator.receive(snapshot);
    }
    static bool& requestedActive(HourlyMemoryCoordinator& coordinator) { return coordinator.requestedActive_; }
    static bool& isIndexReady(HourlyMemoryCoordinator& coordinator) { return coordinator.isIndexReady_; }
    static std::optional<std::string>& error(HourlyMemoryCoordinator& coordinator) { return coordinator.error_; }
    static std::uint64_t lifecycle(const HourlyMemoryCoordinator& coordinator) { return coordinator.lifecycle_; }
    static std::uint64_t dataRevision(const HourlyMemoryCoordinator& coordinator) { return coordinator.dataRevision_; }
    static std::uint64_t snapshotRevision(const HourlyMemoryCoordinator& coordinator) {
        return coordinator.snapshotRevision_;
    }
};

} // namespace TarvoVuvoApp

namespace HourlyCoordinatorFixture {

namespace fs = std::filesystem;
using namespace TarvoVuvoApp;
using UnderstandingEngine::HourlyMemoryRunnerAudit;
using UnderstandingEngine::HourlyMemoryRunnerSnapshot;
using Access = HourlyMemoryCoordinatorTestAccess;
using AuditState = HourlyMemoryRunnerAudit::State;

constexpr double H = 3600;
// 2024-01-01 10:00 UTC.
constexpr double ten = 1'704'103'200;
inline Platform::Date at(double seconds) { return Platform::Date::fromSecondsSince1970(seconds); }

class DeferredBackground final : public Platform::Background {
public:
    using Background::Background;
    ~DeferredBackground() override { jobs_.clear(); }
    bool deferJobs = false;
    bool runOne() {
        if (jobs_.empty()) return false;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        job();
        return true;
    }
    bool runNewest() {
        if (jobs_.empty()) return false;
        auto job = std::move(jobs_.back());
        jobs_.pop_back();
        job();
        return true;
    }
    std::size_t pending() const { return jobs_.size(); }

protected:
    void execute(std::function<void()> job) override {
        if (deferJobs) {
            jobs_.push_back(std::move(job));
        } else {
            job();
        }
    }

private:
    std::deque<std::function<void()>> jobs_;
};

class NoClient final : public UnderstandingEngine::UnderstandingModelClient {
public:
    std::string model() const override { return "none"; }
    std::int64_t maximumOutputTokens() const override { return 1; }
    UnderstandingEngine::UnderstandingModelResponse generate(const UnderstandingEngine::PreparedUnderstandingPrompt&,
                                                             std::stop_token) override {
        throw Platform::Error("no model in these tests");
    }
};

inline UnderstandingEngine::HourlyMemoryInput emptyHour(double start) {
    UnderstandingEngine::HourlyMemoryInput input;
    input.version = std::string(UnderstandingEngine::HourlyMemoryInput::contractVersion);
    input.hourStart = at(start);
    input.hourEnd = at(start + H);
    return input;
}

inline HourlyMemoryRunnerAudit audit(AuditState state, std::optional<std::string> code = std::nullopt,
                                     double startedAt = ten + H, std::optional<double> finishedAt = std::nullopt) {
    HourlyMemoryRunnerAudit value;
    value.id = Platform::UUID::random();
    value.hourStart = at(ten);
    value.startedAt = at(startedAt);
    if (finishedAt) value.finishedAt = at(*finishedAt);
    value.state = state;
    value.errorCode = std::move(code);
    return value;
}

inline HourlyMemoryRunnerSnapshot snapshot(std::uint64_t revision, bool active = true,
                                           std::optional<HourlyMemoryRunnerAudit> last = std::nullopt,
                                           bool running = false, std::optional<std::string> notice = std::nullopt) {
    HourlyMemoryRunnerSnapshot value;
    value.revision = revision;
    value.isActive = active;
    if (running) value.runningHour = at(ten);
    value.vuvoRunAt = at(ten + 2 * H);
    value.lastAudit = std::move(last);
    value.noticeCode = std::move(notice);
    return value;
}

inline LocalActivityIndexCommit commitOf(Platform::UUID generation, std::vector<Platform::Date> timestamps = {}) {
    return {Platform::UUID::random(), generation, std::move(timestamps), false};
}

class CoordinatorTest : public ::testing::Test {
public:
    CoordinatorTest() : clock(at(ten + 2 * H + 31)), queue(clock), runnerQueue(clock), background(queue), runnerBackground(runnerQueue) {}

    void SetUp() override {
        root = fs::temp_directory_path() / ("hourly-coordinator-" + Platform::UUID::random().uuidString());
        fs::create_directories(root / "hourly");
    }
    void TearDown() override {
        if (coordinator) {
            background.deferJobs = false;
            complete(coordinator->retire());
        }
        coordinator.reset();
        drive();
        fs::remove_all(root);
    }

    HourlyMemoryCoordinator::Arguments arguments() {
        auto configuration = UnderstandingEngine::HourlyMemoryRunnerConfiguration::application();
        configuration.automaticScheduling = false;
        return {
            .directory = root / "hourly",
            .inputProvider = [this](Platform::Date hour) -> Platform::Task<UnderstandingEngine::HourlyMemoryProvidedInput> {
                co_return UnderstandingEngine::HourlyMemoryProvidedInput{emptyHour(hour.secondsSince1970), generation};
            },
            .hourProvider = [this](Platform::Date, std::int64_t) -> Platform::Task<std::vector<Platform::Date>> {
                co_return indexHours;
            },
            .pauseVazozer = [this] { ++pauses; },
            .clearSources = [this]() -> Platform::Task<void> {
                ++sourceClears;
                if (sourceClearError) std::rethrow_exception(sourceClearError);
                co_return;
            },
            .makeClient = [this](const std::string& key) -> std::shared_ptr<UnderstandingEngine::UnderstandingModelClient> {
                clientKeys.push_back(key);
                return std::make_shared<NoClient>();
            },
            .budgetSnapshot = {},
            .apiKey = "sk-test",
            .managedAccessReady = {},
            .clock = [this] { return clock.now(); },
            .configuration = configuration,
            .autoStart = true,
            .preference = preference,
            .analyze = {},
        };
    }

    void make(HourlyMemoryCoordinator::Arguments value) {
        coordinator = HourlyMemoryCoordinator::make({queue, background, runnerBackground}, std::move(value));
        drive();
    }
    void make() { make(arguments()); }

    // Both queues and the deferred reads until all are idle, without moving the clock.
    void drive() {
        for (;;) {
            const auto ran = queue.runUntilIdle() + runnerQueue.runUntilIdle();
            if (ran == 0 && !background.runOne()) break;
        }
    }
    // Only the main queue: the runner's side waits.
    void driveMain() { queue.runUntilIdle(); }

    template <typename T>
    T complete(Platform::Task<T> task) {
        auto result = std::make_shared<std::optional<T>>();
        auto failure = std::make_shared<std::exception_ptr>();
        auto handle = Platform::spawn(queue, [task = std::make_shared<Platform::Task<T>>(std::move(task)), result,
                                              failure](std::stop_token) mutable -> Platform::Task<void> {
            try {
                result->emplace(co_await std::move(*task));
            } catch (...) {
                *failure = std::current_exception();
            }
        });
        drive();
        if (!handle.isDone()) throw std::logic_error("the task did not finish");
        if (*failure) std::rethrow_exception(*failure);
        return std::move(**result);
    }
    void complete(Platform::Task<void> task) {
        auto handle = Platform::spawn(queue, std::move(task));
        drive();
        if (!handle.isDone()) throw std::logic_error("the task did not finish");
        if (handle.exception()) std::rethrow_exception(handle.exception());
    }
    Platform::TaskHandle launch(Platform::Task<void> task) { return Platform::spawn(queue, std::move(task)); }

    // Admits `generation` through a commit and waits for its admission.
    void admit(Platform::UUID generation) { complete(coordinator->receiveCommit(commitOf(generation))); }

    // `count` pending hours ending before 10:00, newest first.
    void storeHours(int count, Platform::UUID generation) {
        for (int index = 0; index < count; ++index)
            (void)coordinator->hourlyStore()->beginUpdate(emptyHour(ten - index * H), generation);
    }

    Platform::ManualClock clock;
    Platform::ManualMainQueue queue;
    Platform::ManualMainQueue runnerQueue;
    DeferredBackground background;
    Platform::InlineBackground runnerBackground;
    fs::path root;
    HourlyChroniclesPreference preference = HourlyChroniclesPreference::inMemory(true);
    std::vector<Platform::Date> indexHours;
    Platform::UUID generation = Platform::UUID::random();
    std::vector<std::string> clientKeys;
    int pauses = 0;
    int sourceClears = 0;
    std::exception_ptr sourceClearError;
    std::shared_ptr<HourlyMemoryCoordinator> coordinator;
};

} // namespace HourlyCoordinatorFixture
