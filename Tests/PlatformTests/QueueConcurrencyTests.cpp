#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/Error.hpp"
#include "Platform/LoopMainQueue.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "Platform/Task.hpp"
#include "PlatformTests/ConcurrencyTestSupport.hpp"

using Platform::Task;

namespace {

using PlatformTests::Probe;
using PlatformTests::waitFor;

class ManualMainQueueTests : public ::testing::Test {
protected:
    double elapsed() const { return clock.monotonicSeconds() - start; }

    Platform::ManualClock clock;
    const double start = clock.monotonicSeconds();
    Platform::ManualMainQueue queue{clock};
    std::vector<std::string> log;
};

TEST_F(ManualMainQueueTests, RunUntilIdleRunsPostedWorkInOrderIncludingWorkPostedMeanwhile) {
    queue.post([&] {
        log.push_back("a");
        queue.post([&] { log.push_back("c"); });
    });
    queue.post([&] { log.push_back("b"); });
    EXPECT_TRUE(log.empty());

    EXPECT_EQ(queue.runUntilIdle(), 3u);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(queue.runUntilIdle(), 0u);
}

TEST_F(ManualMainQueueTests, AdvanceRunsTimersInDueOrderAtTheirDueTimeFirstSetFirst) {
    auto record = [&](std::string name) {
        return [this, name] { log.push_back(name + "@" + std::to_string(elapsed())); };
    };
    queue.postAfter(3, record("three"));
    queue.postAfter(1, record("one-first"));
    queue.postAfter(2, record("two"));
    queue.postAfter(1, record("one-second"));
    queue.postAfter(-5, record("negative"));
    queue.postAfter(7, record("later"));

    EXPECT_EQ(queue.advance(5), 5u);
    EXPECT_EQ(log, (std::vector<std::string>{"negative@0.000000", "one-first@1.000000", "one-second@1.000000",
                                             "two@2.000000", "three@3.000000"}));
    EXPECT_DOUBLE_EQ(elapsed(), 5);
    EXPECT_EQ(queue.pendingTimerCount(), 1u);
}

TEST_F(ManualMainQueueTests, AdvanceRunsWhatTimersPostAndTimersTheySetOnTheWay) {
    queue.postAfter(1, [&] {
        log.push_back("timer@" + std::to_string(elapsed()));
        queue.post([&] { log.push_back("posted@" + std::to_string(elapsed())); });
        queue.postAfter(0, [&] { log.push_back("immediate@" + std::to_string(elapsed())); });
        queue.postAfter(1.5, [&] { log.push_back("chained@" + std::to_string(elapsed())); });
        queue.postAfter(10, [&] { log.push_back("beyond"); });
    });
    queue.postAfter(2, [&] { log.push_back("second@" + std::to_string(elapsed())); });

    queue.advance(4);
    EXPECT_EQ(log, (std::vector<std::string>{"timer@1.000000", "posted@1.000000", "immediate@1.000000",
                                             "second@2.000000", "chained@2.500000"}));
    EXPECT_EQ(queue.pendingTimerCount(), 1u);
    EXPECT_THROW(queue.advance(-1), std::invalid_argument);
}

TEST_F(ManualMainQueueTests, RunUntilIdleRunsTimersAlreadyDueButDoesNotMoveTheClock) {
    queue.postAfter(0, [&] { log.push_back("due now"); });
    queue.postAfter(0.5, [&] { log.push_back("not yet"); });
    EXPECT_EQ(queue.runUntilIdle(), 1u);
    EXPECT_EQ(log, std::vector<std::string>{"due now"});
    EXPECT_EQ(elapsed(), 0);
}

TEST_F(ManualMainQueueTests, CancelStopsATimerAndDestroysItsClosureAtOnce) {
    int destroyed = 0;
    auto probe = std::make_shared<Probe>(destroyed);
    const auto cancelled = queue.postAfter(1, [&, probe] { log.push_back("cancelled"); });
    probe.reset();
    const auto copy = cancelled;
    copy.cancel();
    EXPECT_EQ(destroyed, 1);
    cancelled.cancel(); // twice: nothing

    // Destroying a handle does not cancel; cancelling after the run does nothing.
    auto fired = queue.postAfter(1, [&] { log.push_back("kept"); });
    { [[maybe_unused]] const auto dropped = queue.postAfter(1, [&] { log.push_back("dropped handle"); }); }
    queue.advance(1);
    fired.cancel();
    Platform::TimerHandle().cancel();
    EXPECT_EQ(log, (std::vector<std::string>{"kept", "dropped handle"}));
}

TEST_F(ManualMainQueueTests, ScopedTimerCancelsWhenDestroyedResetOrAssignedOver) {
    {
        Platform::ScopedTimer scoped(queue.postAfter(1, [&] { log.push_back("destroyed"); }));
    }
    Platform::ScopedTimer reset(queue.postAfter(1, [&] { log.push_back("reset"); }));
    reset.reset();
    Platform::ScopedTimer assigned(queue.postAfter(1, [&] { log.push_back("assigned over"); }));
    assigned = Platform::ScopedTimer(queue.postAfter(1, [&] { log.push_back("assigned"); }));
    Platform::ScopedTimer moved(std::move(assigned));

    EXPECT_EQ(queue.pendingTimerCount(), 1u);
    queue.advance(1);
    EXPECT_EQ(log, std::vector<std::string>{"assigned"});
}

TEST_F(ManualMainQueueTests, PostsFromManyThreadsKeepEachThreadsOrder) {
    constexpr int threadCount = 8;
    constexpr int postsPerThread = 2000;
    std::vector<std::pair<int, int>> received;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < postsPerThread; ++i) {
                    queue.post([&received, t, i] { received.emplace_back(t, i); });
                    if (i % 100 == 0) queue.postAfter(0, [] {}).cancel();
                }
            });
        }
    }
    EXPECT_EQ(queue.runUntilIdle(), std::size_t{threadCount * postsPerThread});
    std::vector<int> next(threadCount, 0);
    for (const auto& [thread, index] : received) {
        ASSERT_EQ(index, next[thread]) << "thread " << thread;
        ++next[thread];
    }
}

TEST_F(ManualMainQueueTests, IsCurrentOnlyOnTheCreatingThreadWhichAloneDrivesIt) {
    EXPECT_TRUE(queue.isCurrent());
    bool currentThere = true;
    std::exception_ptr drivingThere;
    std::thread([&] {
        currentThere = queue.isCurrent();
        try {
            queue.runUntilIdle();
        } catch (...) {
            drivingThere = std::current_exception();
        }
    }).join();
    EXPECT_FALSE(currentThere);
    EXPECT_THROW(std::rethrow_exception(drivingThere), std::logic_error);

    queue.post([&] { queue.runUntilIdle(); });
    EXPECT_THROW(queue.runUntilIdle(), std::logic_error);
}

// When destroyed, posts work and a timer holding the next generation, down to generation 0.
struct PostsWhenDestroyed {
    Platform::ManualMainQueue* queue;
    int generation;
    int* destroyed;
    bool* ran;
    ~PostsWhenDestroyed() {
        ++*destroyed;
        if (generation == 0) return;
        std::shared_ptr<PostsWhenDestroyed> next(new PostsWhenDestroyed{queue, generation - 1, destroyed, ran});
        queue->post([next, ran = ran] { *ran = true; });
        queue->postAfter(1, [next, ran = ran] { *ran = true; });
    }
};

TEST(ManualMainQueueDestructionTests, DropsPendingWorkAndTimersIncludingWhatTheirDestructionPosts) {
    Platform::ManualClock clock;
    int destroyed = 0;
    bool ran = false;
    {
        Platform::ManualMainQueue queue(clock);
        std::shared_ptr<PostsWhenDestroyed> poster(new PostsWhenDestroyed{&queue, 3, &destroyed, &ran});
        auto probe = std::make_shared<Probe>(destroyed);
        queue.post([poster, &ran] { ran = true; });
        queue.postAfter(5, [probe, &ran] { ran = true; });
        poster.reset();
        probe.reset();
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(destroyed, 5);
}

// --- sleep and resume ---------------------------------------------------------------------------

class QueueSleepTests : public ManualMainQueueTests {};

Task<void> sleepAndLog(Platform::ManualMainQueue& queue, double seconds, std::string name,
                       std::vector<std::string>& log, const Platform::ManualClock& clock) {
    const double start = clock.monotonicSeconds();
    co_await queue.sleep(seconds, {});
    log.push_back(name + "@" + std::to_string(clock.monotonicSeconds() - start));
}

TEST_F(QueueSleepTests, SleepersWakeInDueOrderFirstAsleepFirstAmongEqualDelays) {
    for (const auto& [seconds, name] : std::vector<std::pair<double, std::string>>{
             {2, "two"}, {1, "one-first"}, {0, "zero"}, {1, "one-second"}}) {
        Platform::spawn(queue, sleepAndLog(queue, seconds, name, log, clock));
    }
    queue.runUntilIdle();
    EXPECT_EQ(log, std::vector<std::string>{"zero@0.000000"});
    queue.advance(3);
    EXPECT_EQ(log, (std::vector<std::string>{"zero@0.000000", "one-first@1.000000", "one-second@1.000000",
                                             "two@2.000000"}));
}

Task<void> resumeAfterPosting(Platform::MainQueue& queue, std::vector<std::string>& log) {
    log.push_back("task before");
    queue.post([&log] { log.push_back("posted by task"); });
    co_await queue.resume();
    log.push_back(queue.isCurrent() ? "task after, on queue" : "task after, elsewhere");
}

TEST_F(QueueSleepTests, ResumePostsEvenWhenAlreadyOnTheQueue) {
    Platform::runToCompletion(queue, resumeAfterPosting(queue, log));
    EXPECT_EQ(log, (std::vector<std::string>{"task before", "posted by task", "task after, on queue"}));
}

Task<void> sleepOnce(Platform::MainQueue& queue, double seconds, std::stop_token stop, int& resumptions) {
    try {
        co_await queue.sleep(seconds, stop);
    } catch (const Platform::CancellationError&) {
        ++resumptions;
        throw;
    }
    ++resumptions;
}

TEST_F(QueueSleepTests, AStopBeforeTheSleepThrowsAtOnceWithoutSuspending) {
    std::stop_source stop;
    stop.request_stop();
    int resumptions = 0;
    const auto handle = Platform::spawn(queue, sleepOnce(queue, 5, stop.get_token(), resumptions));
    // Only the start ran: had the sleep suspended, its resumption would have been a second item.
    EXPECT_EQ(queue.runUntilIdle(), 1u);
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(std::rethrow_exception(handle.exception()), Platform::CancellationError);
    EXPECT_EQ(resumptions, 1);
    EXPECT_EQ(queue.pendingTimerCount(), 0u);
}

TEST_F(QueueSleepTests, AStopDuringTheSleepResumesPromptlyThroughTheQueue) {
    for (const bool fromAnotherThread : {false, true}) {
        std::stop_source stop;
        int resumptions = 0;
        const auto handle = Platform::spawn(queue, sleepOnce(queue, 60, stop.get_token(), resumptions));
        queue.advance(1);
        ASSERT_EQ(queue.pendingTimerCount(), 1u);

        if (fromAnotherThread) {
            std::thread([&] { stop.request_stop(); }).join();
        } else {
            stop.request_stop();
        }
        EXPECT_EQ(resumptions, 0) << "resumed outside the queue";
        queue.runUntilIdle();
        ASSERT_TRUE(handle.isDone());
        EXPECT_THROW(std::rethrow_exception(handle.exception()), Platform::CancellationError);
        EXPECT_EQ(resumptions, 1);
        EXPECT_EQ(queue.pendingTimerCount(), 0u) << "the timer is cancelled";
    }
}

TEST_F(QueueSleepTests, AStopAfterTheSleepLeavesItsResultAlone) {
    std::stop_source stop;
    int resumptions = 0;
    const auto handle = Platform::spawn(queue, sleepOnce(queue, 1, stop.get_token(), resumptions));
    queue.advance(1);
    stop.request_stop();
    queue.advance(1);
    ASSERT_TRUE(handle.isDone());
    EXPECT_EQ(handle.exception(), nullptr);
    EXPECT_EQ(resumptions, 1);
}

TEST_F(QueueSleepTests, ARaceBetweenTheTimerAndAStopFromAnotherThreadResumesOnce) {
    for (int round = 0; round < 400; ++round) {
        std::stop_source stop;
        int resumptions = 0;
        const auto handle = Platform::spawn(queue, sleepOnce(queue, 1, stop.get_token(), resumptions));
        queue.runUntilIdle();
        // Both threads spin so that the stop lands near the timer, before or after it as the
        // stopper's delay grows.
        std::atomic<bool> ready = false;
        std::atomic<bool> go = false;
        std::jthread stopper([&, delay = round % 64] {
            ready = true;
            while (!go) {
            }
            std::atomic<int> spin = 0;
            while (spin.fetch_add(1, std::memory_order_relaxed) < delay * 60) {
            }
            stop.request_stop();
        });
        while (!ready) {
        }
        go = true;
        queue.advance(1);
        stopper.join();
        queue.runUntilIdle();
        ASSERT_TRUE(handle.isDone());
        ASSERT_EQ(resumptions, 1) << "round " << round;
        ASSERT_EQ(queue.pendingTimerCount(), 0u);
        ASSERT_EQ(queue.pendingWorkCount(), 0u);
    }
}

// --- LoopMainQueue ----------------------------------------------------------------------------------

// The loop waits for real time; with a manual clock it sees timers fall due when it next wakes,
// which a post causes. So timer order is tested without waiting for anything.
class LoopMainQueueTests : public ::testing::Test {
protected:
    Platform::ManualClock clock;
};

TEST_F(LoopMainQueueTests, RunsPostedWorkInOrderOnItsOwnThread) {
    std::vector<int> seen;
    bool allOnLoopThread = true;
    std::promise<void> done;
    Platform::LoopMainQueue queue(clock);
    EXPECT_FALSE(queue.isCurrent());
    for (int i = 0; i < 100; ++i) {
        queue.post([&, i] {
            allOnLoopThread = allOnLoopThread && queue.isCurrent();
            seen.push_back(i);
        });
    }
    queue.post([&] { done.set_value(); });
    waitFor(done.get_future());
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(allOnLoopThread);
}

TEST_F(LoopMainQueueTests, RunsTimersInDueOrderOnceDue) {
    std::vector<std::string> order;
    std::promise<void> done;
    Platform::LoopMainQueue queue(clock);
    queue.postAfter(2, [&] {
        order.push_back("two");
        done.set_value();
    });
    queue.postAfter(1, [&] { order.push_back(queue.isCurrent() ? "one" : "one, elsewhere"); });
    queue.postAfter(1000, [&] { order.push_back("far"); });
    clock.advance(5);
    queue.post([] {}); // wakes the loop
    waitFor(done.get_future());
    EXPECT_EQ(order, (std::vector<std::string>{"one", "two"}));
}

Task<void> sleepOnLoop(Platform::MainQueue& queue, std::promise<bool>& resumedOnQueue) {
    co_await queue.sleep(1, {});
    resumedOnQueue.set_value(queue.isCurrent());
}

TEST_F(LoopMainQueueTests, RunsATaskThatSleeps) {
    std::promise<bool> resumedOnQueue;
    std::promise<void> started;
    Platform::LoopMainQueue queue(clock);
    const auto handle = Platform::spawn(queue, sleepOnLoop(queue, resumedOnQueue));
    queue.post([&] { started.set_value(); });
    waitFor(started.get_future());
    clock.advance(1);
    queue.post([] {});
    EXPECT_TRUE(waitFor(resumedOnQueue.get_future()));
}

TEST_F(LoopMainQueueTests, StopsCleanlyDroppingPendingTimersAndWork) {
    int destroyed = 0;
    bool ran = false;
    {
        Platform::LoopMainQueue queue(clock);
        auto probe = std::make_shared<Probe>(destroyed);
        queue.postAfter(3600, [probe, &ran] { ran = true; });
        std::promise<void> flushed;
        queue.post([&] { flushed.set_value(); });
        waitFor(flushed.get_future());
        queue.stop();
        queue.post([probe, &ran] { ran = true; });
        probe.reset();
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(destroyed, 1);
}

} // namespace
