#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Background.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Error.hpp"
#include "Platform/LoopMainQueue.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "Platform/Task.hpp"
#include "PlatformTests/ConcurrencyTestSupport.hpp"

using Platform::Task;

namespace {

using PlatformTests::failureTimeout;
using PlatformTests::waitFor;

struct WorkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Report {
    bool workOnQueue = true;
    std::thread::id workThread;
    bool resumedOnQueue = false;
    int value = 0;
    std::string error;
    bool voidWorkRan = false;
    bool resumedOnQueueAfterError = false;
};

Task<void> useBackground(Platform::Background& background, Platform::MainQueue& queue, Report& report) {
    // Move-only work and result; named work is called in place.
    auto work = [&report, &queue, base = std::make_unique<int>(40)] {
        report.workOnQueue = queue.isCurrent();
        report.workThread = std::this_thread::get_id();
        return std::make_unique<int>(*base + 1);
    };
    auto value = co_await background.run(work);
    report.resumedOnQueue = queue.isCurrent();
    // A temporary holding only plain values is taken by value.
    int increment = 1;
    report.value = *value + co_await background.run([increment] { return increment; });
    try {
        co_await background.run([]() -> int { throw WorkError("work failed"); });
    } catch (const WorkError& error) {
        report.error = error.what();
        report.resumedOnQueueAfterError = queue.isCurrent();
    }
    co_await background.run([&report] { report.voidWorkRan = true; });
}

TEST(BackgroundTests, ThreadPoolRunsWorkOffTheQueueAndResumesOnItWithValueOrException) {
    Platform::SystemClock clock;
    Report report;
    std::promise<void> finished;
    Platform::LoopMainQueue queue(clock);
    {
        Platform::ThreadPoolBackground background(queue, 2);
        Platform::spawn(queue, [&](std::stop_token) -> Task<void> {
            return [](Platform::Background& background, Platform::MainQueue& queue, Report& report,
                      std::promise<void>& finished) -> Task<void> {
                co_await useBackground(background, queue, report);
                finished.set_value();
            }(background, queue, report, finished);
        });
        waitFor(finished.get_future());
    }
    EXPECT_FALSE(report.workOnQueue);
    EXPECT_NE(report.workThread, std::this_thread::get_id());
    EXPECT_TRUE(report.resumedOnQueue);
    EXPECT_EQ(report.value, 42);
    EXPECT_EQ(report.error, "work failed");
    EXPECT_TRUE(report.resumedOnQueueAfterError);
    EXPECT_TRUE(report.voidWorkRan);
}

TEST(BackgroundTests, InlineBackgroundGivesTheSameResults) {
    Platform::ManualClock clock;
    Platform::ManualMainQueue queue(clock);
    Platform::InlineBackground background(queue);
    Report report;
    Platform::runToCompletion(queue, useBackground(background, queue, report));
    EXPECT_TRUE(report.resumedOnQueue);
    EXPECT_EQ(report.value, 42);
    EXPECT_EQ(report.error, "work failed");
    EXPECT_TRUE(report.voidWorkRan);
}

Task<void> logAroundRun(Platform::Background& background, std::string name, std::vector<std::string>& log) {
    log.push_back(name + " start");
    co_await background.run([&log, &name] { log.push_back(name + " work"); });
    log.push_back(name + " end");
}

TEST(BackgroundTests, InlineBackgroundResumesThroughTheQueueLikeThePool) {
    Platform::ManualClock clock;
    Platform::ManualMainQueue queue(clock);
    Platform::InlineBackground background(queue);
    std::vector<std::string> log;
    Platform::spawn(queue, logAroundRun(background, "a", log));
    Platform::spawn(queue, logAroundRun(background, "b", log));
    queue.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"a start", "a work", "b start", "b work", "a end", "b end"}));
}

Task<void> square(Platform::Background& background, Platform::MainQueue& queue, int input,
                  std::vector<int>& results, std::set<std::thread::id>& workers, std::mutex& workersMutex,
                  std::promise<void>& allDone, int expected) {
    const int result = co_await background.run([&, input] {
        const std::lock_guard lock(workersMutex);
        workers.insert(std::this_thread::get_id());
        return input * input;
    });
    EXPECT_TRUE(queue.isCurrent());
    results.push_back(result);
    if (static_cast<int>(results.size()) == expected) allDone.set_value();
}

TEST(BackgroundTests, ThreadPoolServesManyTasksAtOnce) {
    constexpr int taskCount = 64;
    Platform::SystemClock clock;
    std::vector<int> results;
    std::set<std::thread::id> workers;
    std::mutex workersMutex;
    std::promise<void> allDone;
    Platform::LoopMainQueue queue(clock);
    {
        Platform::ThreadPoolBackground background(queue, 4);
        for (int i = 0; i < taskCount; ++i) {
            Platform::spawn(queue, square(background, queue, i, results, workers, workersMutex, allDone, taskCount));
        }
        waitFor(allDone.get_future());
    }
    std::multiset<int> got(results.begin(), results.end());
    std::multiset<int> expected;
    for (int i = 0; i < taskCount; ++i) expected.insert(i * i);
    EXPECT_EQ(got, expected);
    EXPECT_GE(workers.size(), 1u);
    EXPECT_EQ(workers.count(std::this_thread::get_id()), 0u);
}

// Releases a gate when destroyed, i.e. when the frame holding it is torn down.
struct OpensGateWhenDestroyed {
    std::promise<void>* gate;
    int* destroyed;
    ~OpensGateWhenDestroyed() {
        ++*destroyed;
        gate->set_value();
    }
};

Task<int> blockUntilGateOpens(Platform::Background& background, std::promise<void>& started,
                              std::shared_future<void> gate) {
    co_return co_await background.run([&started, &gate] {
        started.set_value();
        return gate.wait_for(failureTimeout) == std::future_status::ready ? 1 : -1;
    });
}

Task<void> neverStartedWork(Platform::Background& background, std::promise<void>& gate, int& destroyed,
                            bool& workRan) {
    OpensGateWhenDestroyed opener{&gate, &destroyed};
    co_await background.run([&workRan] { workRan = true; });
    ADD_FAILURE() << "resumed although its work was dropped";
}

TEST(BackgroundTests, DestroyingThePoolDropsUnstartedWorkAndTearsItsTaskDown) {
    Platform::ManualClock clock;
    Platform::ManualMainQueue queue(clock);
    std::promise<void> started;
    std::promise<void> gate;
    int destroyed = 0;
    bool workRan = false;
    auto background = std::make_unique<Platform::ThreadPoolBackground>(queue, 1);

    const auto running = Platform::spawn(queue, [&](std::stop_token) -> Task<void> {
        return [](Platform::Background& background, std::promise<void>& started,
                  std::shared_future<void> gate) -> Task<void> {
            EXPECT_EQ(co_await blockUntilGateOpens(background, started, std::move(gate)), 1);
        }(*background, started, gate.get_future().share());
    });
    queue.runUntilIdle();
    waitFor(started.get_future()); // the only worker is busy from now on

    const auto queued = Platform::spawn(queue, neverStartedWork(*background, gate, destroyed, workRan));
    queue.runUntilIdle();
    EXPECT_FALSE(queued.isDone());

    // The queued job is dropped first; tearing its task down opens the gate the running one
    // waits for, so the destructor's join returns.
    background.reset();
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(workRan);
    ASSERT_TRUE(queued.isDone());
    EXPECT_THROW(std::rethrow_exception(queued.exception()), Platform::CancellationError);

    // The running job finished and posted its resumption before the join returned.
    queue.runUntilIdle();
    ASSERT_TRUE(running.isDone());
    EXPECT_EQ(running.exception(), nullptr);
}

} // namespace
