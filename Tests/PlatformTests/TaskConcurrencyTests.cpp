#include <gtest/gtest.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/Error.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "Platform/Task.hpp"
#include "PlatformTests/ConcurrencyTestSupport.hpp"

using Platform::Task;

namespace {

using PlatformTests::Probe;

class TaskTests : public ::testing::Test {
protected:
    Platform::ManualClock clock;
    Platform::ManualMainQueue queue{clock};
};

// --- values and exceptions through chains -------------------------------------------------

Task<int> twice(int value) {
    co_return value * 2;
}

Task<std::unique_ptr<std::string>> describe(int value) {
    const int doubled = co_await twice(value);
    co_return std::make_unique<std::string>("value " + std::to_string(doubled));
}

Task<std::string> outer() {
    auto first = co_await describe(1);
    auto second = describe(20);
    auto secondValue = co_await second; // an lvalue Task is awaited like a temporary
    co_return *first + ", " + *secondValue;
}

TEST_F(TaskTests, ValuesFlowThroughNestedAwaits) {
    EXPECT_EQ(Platform::runToCompletion(queue, outer()), "value 2, value 40");
}

struct LeafError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Task<int> failingLeaf() {
    throw LeafError("leaf failed");
    co_return 0;
}

Task<int> passThrough(int& destroyed, int depth) {
    Probe probe(destroyed);
    if (depth == 0) co_return co_await failingLeaf();
    co_return co_await passThrough(destroyed, depth - 1) + 1;
}

Task<std::string> catchAtTop(int& destroyed) {
    try {
        co_await passThrough(destroyed, 3);
    } catch (const LeafError& error) {
        co_return std::string("caught: ") + error.what();
    }
    co_return "not thrown";
}

TEST_F(TaskTests, ExceptionsPropagateThroughSeveralLevelsAndUnwindEachFrame) {
    int destroyed = 0;
    EXPECT_EQ(Platform::runToCompletion(queue, catchAtTop(destroyed)), "caught: leaf failed");
    EXPECT_EQ(destroyed, 4);

    destroyed = 0;
    EXPECT_THROW(Platform::runToCompletion(queue, passThrough(destroyed, 2)), LeafError);
    EXPECT_EQ(destroyed, 3);
}

// --- no stack growth ---------------------------------------------------------------------------

Task<int> one() {
    co_return 1;
}

Task<long> sumOfSynchronousCompletions(int count) {
    long sum = 0;
    for (int i = 0; i < count; ++i) sum += co_await one();
    co_return sum;
}

Task<long> nested(int depth) {
    if (depth == 0) co_return 0;
    co_return 1 + co_await nested(depth - 1);
}

TEST_F(TaskTests, LongChainsOfSynchronousCompletionsDoNotGrowTheStack) {
    EXPECT_EQ(Platform::runToCompletion(queue, sumOfSynchronousCompletions(100'000)), 100'000);
    EXPECT_EQ(Platform::runToCompletion(queue, nested(100'000)), 100'000);
}

// --- laziness and misuse ---------------------------------------------------------------------

Task<void> recordRun(bool& ran, std::unique_ptr<Probe> /*destroyedWithTheFrame*/) {
    ran = true;
    co_return;
}

TEST_F(TaskTests, ATaskNeverAwaitedIsDestroyedWithoutRunning) {
    bool ran = false;
    int destroyed = 0;
    {
        auto task = recordRun(ran, std::make_unique<Probe>(destroyed));
        EXPECT_TRUE(task.valid());
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(destroyed, 1);
}

Task<std::string> awaitTwice() {
    auto task = twice(2);
    co_await task;
    try {
        co_await task;
    } catch (const std::logic_error&) {
        co_return "second await refused";
    }
    co_return "second await allowed";
}

Task<std::string> awaitEmpty() {
    Task<int> task;
    try {
        co_await task;
    } catch (const std::logic_error&) {
        co_return "empty await refused";
    }
    co_return "empty await allowed";
}

TEST_F(TaskTests, AwaitingATaskTwiceOrAnEmptyTaskThrowsLogicError) {
    EXPECT_EQ(Platform::runToCompletion(queue, awaitTwice()), "second await refused");
    EXPECT_EQ(Platform::runToCompletion(queue, awaitEmpty()), "empty await refused");
}

// --- spawn -----------------------------------------------------------------------------------

class SpawnTests : public TaskTests {};

TEST_F(SpawnTests, StartsOnTheQueueAfterWorkAlreadyPostedAndReportsHowItEnded) {
    std::vector<std::string> log;
    queue.post([&] { log.push_back("posted before"); });
    const auto handle = Platform::spawn(queue, [&](std::stop_token) -> Task<void> {
        log.push_back("body called");
        return [](std::vector<std::string>& log) -> Task<void> {
            log.push_back("task runs");
            co_return;
        }(log);
    });
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(handle.isDone());

    queue.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"posted before", "body called", "task runs"}));
    EXPECT_TRUE(handle.isDone());
    EXPECT_EQ(handle.exception(), nullptr);
}

Task<void> throwsAfterAwait() {
    co_await one();
    throw LeafError("task failed");
}

TEST_F(SpawnTests, TheHandleHoldsTheExceptionTheTaskEndedWith) {
    const auto handle = Platform::spawn(queue, throwsAfterAwait());
    queue.runUntilIdle();
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(std::rethrow_exception(handle.exception()), LeafError);
}

Task<void> ticker(Platform::MainQueue& queue, std::stop_token stop, int& ticks) {
    for (;;) {
        co_await queue.sleep(1, stop);
        ++ticks;
    }
}

TEST_F(SpawnTests, RequestStopEndsTheTaskWithCancellationError) {
    int ticks = 0;
    const auto handle =
        Platform::spawn(queue, [&](std::stop_token stop) { return ticker(queue, std::move(stop), ticks); });
    queue.advance(3.5);
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(handle.isDone());

    handle.requestStop();
    queue.runUntilIdle();
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(std::rethrow_exception(handle.exception()), Platform::CancellationError);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(queue.pendingTimerCount(), 0u);
}

TEST_F(SpawnTests, TheBodyAndItsCapturesOutliveTheCoroutineFrame) {
    // A coroutine lambda's frame refers to the lambda's captures, which live in the body.
    std::string seen;
    const auto handle = Platform::spawn(
        queue, [&queue = queue, &seen, text = std::string(64, 'x')](std::stop_token stop) -> Task<void> {
            co_await queue.sleep(1, stop);
            seen = text;
        });
    queue.advance(1);
    EXPECT_TRUE(handle.isDone());
    EXPECT_EQ(seen, std::string(64, 'x'));
}

TEST_F(SpawnTests, RunToCompletionFailsClearlyForATaskThatWaitsForATimer) {
    auto sleepThenAnswer = [](Platform::MainQueue& queue) -> Task<int> {
        co_await queue.sleep(5, {});
        co_return 42;
    };
    EXPECT_THROW(Platform::runToCompletion(queue, sleepThenAnswer(queue)), std::logic_error);
    // The task stays pending and may still finish; its result goes nowhere harmful.
    EXPECT_EQ(queue.pendingTimerCount(), 1u);
    queue.advance(5);
    EXPECT_EQ(queue.pendingTimerCount(), 0u);
}

// --- teardown of tasks whose resumption is dropped --------------------------------------------

Task<void> sleepDeep(Platform::MainQueue& queue, std::stop_token stop, int& destroyed, int depth) {
    Probe probe(destroyed);
    if (depth == 0) {
        co_await queue.sleep(10, stop);
    } else {
        co_await sleepDeep(queue, stop, destroyed, depth - 1);
    }
    ADD_FAILURE() << "resumed after its queue was destroyed";
}

Task<void> resumeDeep(Platform::MainQueue& queue, int& destroyed, int depth) {
    Probe probe(destroyed);
    if (depth == 0) {
        co_await queue.resume();
    } else {
        co_await resumeDeep(queue, destroyed, depth - 1);
    }
    ADD_FAILURE() << "resumed after its queue was destroyed";
}

struct TeardownCase {
    const char* name;
    // Leaves a task holding `probes` Probes in a chain of frames waiting on `doomed`; `survivor`
    // is another queue it may run on.
    std::function<Platform::TaskHandle(Platform::ManualMainQueue& doomed, Platform::ManualMainQueue& survivor,
                                       int& destroyed)>
        start;
    int probes;
};

void PrintTo(const TeardownCase& teardownCase, std::ostream* out) {
    *out << teardownCase.name;
}

class QueueTeardownTests : public ::testing::TestWithParam<TeardownCase> {};

TEST_P(QueueTeardownTests, DestroyingTheQueueDestroysTheWholeChainOnce) {
    const auto& param = GetParam();
    int destroyed = 0;
    Platform::ManualClock clock;
    Platform::ManualMainQueue survivor(clock);
    auto doomed = std::make_unique<Platform::ManualMainQueue>(clock);
    const auto handle = param.start(*doomed, survivor, destroyed);
    EXPECT_FALSE(handle.isDone());
    EXPECT_EQ(destroyed, 0);

    doomed.reset();
    EXPECT_EQ(destroyed, param.probes);
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(std::rethrow_exception(handle.exception()), Platform::CancellationError);
    EXPECT_EQ(survivor.runUntilIdle(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueueTeardownTests,
    ::testing::Values(
        TeardownCase{"SuspendedInSleep",
                     [](Platform::ManualMainQueue& doomed, Platform::ManualMainQueue& survivor, int& destroyed) {
                         auto handle = Platform::spawn(survivor, [&](std::stop_token stop) {
                             return sleepDeep(doomed, std::move(stop), destroyed, 2);
                         });
                         survivor.runUntilIdle();
                         doomed.advance(1);
                         EXPECT_EQ(doomed.pendingTimerCount(), 1u);
                         return handle;
                     },
                     3},
        TeardownCase{"SuspendedInPostedWork",
                     [](Platform::ManualMainQueue& doomed, Platform::ManualMainQueue& survivor, int& destroyed) {
                         auto handle = Platform::spawn(survivor, resumeDeep(doomed, destroyed, 2));
                         survivor.runUntilIdle();
                         EXPECT_EQ(doomed.pendingWorkCount(), 1u);
                         return handle;
                     },
                     3},
        TeardownCase{"NeverStarted",
                     [](Platform::ManualMainQueue& doomed, Platform::ManualMainQueue&, int& destroyed) {
                         auto probe = std::make_shared<Probe>(destroyed);
                         return Platform::spawn(doomed, [probe](std::stop_token) -> Task<void> {
                             ADD_FAILURE() << "body called";
                             return {};
                         });
                     },
                     1}),
    [](const auto& info) { return std::string(info.param.name); });

// Awaitables written on the layer's resumption API, as later subsystems may write their own.

// Keeps its timer handle where the test can cancel it.
struct TimerAwaitable {
    Platform::MainQueue& queue;
    Platform::TimerHandle& timer;
    bool await_ready() const noexcept { return false; }
    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> handle) {
        timer = queue.postAfter(5, Platform::detail::resumer(Platform::detail::makeResumption(handle)));
    }
    void await_resume() const noexcept {}
};

Task<void> waitOnTimer(Platform::MainQueue& queue, Platform::TimerHandle& timer, int& destroyed) {
    Probe probe(destroyed);
    co_await TimerAwaitable{queue, timer};
    ADD_FAILURE() << "resumed by a cancelled timer";
}

TEST_F(SpawnTests, CancellingTheTimerThatHoldsAResumptionTearsTheTaskDown) {
    int destroyed = 0;
    Platform::TimerHandle timer;
    const auto handle = Platform::spawn(queue, waitOnTimer(queue, timer, destroyed));
    queue.runUntilIdle();
    EXPECT_EQ(destroyed, 0);

    timer.cancel();
    EXPECT_EQ(destroyed, 1);
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(std::rethrow_exception(handle.exception()), Platform::CancellationError);
}

// Drops its resumption inside await_suspend, as something that discards work at once would, and
// then still uses its own members (which live in the frame).
struct DroppingAwaitable {
    int suspensions = 0;
    bool await_ready() const noexcept { return false; }
    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> handle) {
        Platform::detail::makeResumption(handle).reset();
        ++suspensions;
    }
    void await_resume() const noexcept {}
};

Task<void> waitOnDropped(int& destroyed) {
    Probe probe(destroyed);
    co_await DroppingAwaitable{};
    ADD_FAILURE() << "resumed by a dropped resumption";
}

TEST_F(SpawnTests, ATeardownRequestedWhileTheTaskRunsWaitsUntilItHasSuspended) {
    int destroyed = 0;
    const auto handle = Platform::spawn(queue, waitOnDropped(destroyed));
    queue.runUntilIdle();
    EXPECT_EQ(destroyed, 1);
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(std::rethrow_exception(handle.exception()), Platform::CancellationError);
}

// A queue that refuses work: the coroutine that tried to suspend on it gets the exception and
// goes on; nothing is torn down.
class RefusingQueue final : public Platform::MainQueue {
public:
    void post(std::function<void()>) override { throw std::runtime_error("queue closed"); }
    Platform::TimerHandle postAfter(double, std::function<void()>) override {
        throw std::runtime_error("queue closed");
    }
    bool isCurrent() const override { return true; }
    const Platform::Clock& clock() const override { return clock_; }

private:
    Platform::ManualClock clock_;
};

Task<std::string> resumeOn(Platform::MainQueue& queue, bool sleep, int& destroyed) {
    Probe probe(destroyed);
    try {
        if (sleep) {
            co_await queue.sleep(1, {});
        } else {
            co_await queue.resume();
        }
    } catch (const std::runtime_error& error) {
        co_return error.what();
    }
    co_return "resumed";
}

TEST_F(SpawnTests, AnAwaitThatCannotSuspendThrowsIntoTheCoroutine) {
    RefusingQueue refusing;
    for (const bool sleep : {false, true}) {
        int destroyed = 0;
        EXPECT_EQ(Platform::runToCompletion(queue, resumeOn(refusing, sleep, destroyed)), "queue closed");
        EXPECT_EQ(destroyed, 1);
    }
}

} // namespace
