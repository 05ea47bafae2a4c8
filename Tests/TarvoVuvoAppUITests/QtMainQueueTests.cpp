#include "TarvoVuvoApp/UI/QtMainQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "AppUITestSupport.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Error.hpp"
#include "Platform/Spawn.hpp"

namespace {

using TarvoVuvoApp::UI::QtMainQueue;

// Held by a closure (and its copies): counts one destruction when the last copy goes.
struct Probe {
    explicit Probe(std::atomic<int>& count) : destroyed(count) {}
    ~Probe() { ++destroyed; }
    std::atomic<int>& destroyed;
};

std::shared_ptr<Probe> probe(std::atomic<int>& count) { return std::make_shared<Probe>(count); }

TEST(UIQtMainQueue, PostedWorkRunsInOrderOnTheQtThread) {
    Platform::SystemClock clock;
    QtMainQueue queue(clock);
    EXPECT_TRUE(queue.isCurrent());

    std::vector<int> order;
    std::atomic<bool> currentElsewhere{true};
    queue.post([&] { order.push_back(1); });
    std::thread other([&] {
        currentElsewhere = queue.isCurrent();
        for (int value = 2; value <= 50; ++value) queue.post([&order, value, &queue] {
            EXPECT_TRUE(queue.isCurrent());
            order.push_back(value);
        });
    });
    other.join();
    EXPECT_TRUE(order.empty()) << "nothing runs inside post";
    ASSERT_TRUE(AppUITests::processEventsUntil([&] { return order.size() == 50; }));
    for (int index = 0; index < 50; ++index) EXPECT_EQ(order[index], index + 1);
    EXPECT_FALSE(currentElsewhere);
}

TEST(UIQtMainQueue, TimersRunWhenTheQueueClockSaysSoNeverEarlier) {
    Platform::ManualClock clock;
    QtMainQueue queue(clock);
    std::vector<std::string> ran;
    queue.postAfter(0.02, [&] { ran.push_back("second"); });
    queue.postAfter(0.02, [&] { ran.push_back("third"); });
    queue.postAfter(0.01, [&] { ran.push_back("first"); });

    // Qt wakes the timers several times while the queue's clock stands still.
    AppUITests::processEventsUntil([] { return false; }, 0.1);
    EXPECT_TRUE(ran.empty());

    clock.advance(0.015);
    ASSERT_TRUE(AppUITests::processEventsUntil([&] { return ran.size() == 1; }));
    clock.advance(0.01);
    ASSERT_TRUE(AppUITests::processEventsUntil([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));
}

// The timer set second is due at the same instant but its Qt timer wakes first.
TEST(UIQtMainQueue, TimersDueAtOneInstantRunInTheOrderTheyWereSetWhicheverWakesFirst) {
    Platform::ManualClock clock;
    QtMainQueue queue(clock);
    std::vector<std::string> ran;
    queue.postAfter(0.0625, [&] { ran.push_back("set first"); });
    clock.advance(0.03125);
    queue.postAfter(0.03125, [&] { ran.push_back("set second"); });
    clock.advance(0.03125);
    ASSERT_TRUE(AppUITests::processEventsUntil([&] { return !ran.empty(); }));
    EXPECT_EQ(ran, (std::vector<std::string>{"set first", "set second"}));
}

TEST(UIQtMainQueue, CancelledTimersNeverRunAndLoseTheirClosure) {
    Platform::SystemClock clock;
    QtMainQueue queue(clock);
    std::atomic<int> destroyed{0};
    bool ranHere = false;
    auto here = queue.postAfter(0.01, [&ranHere, tracked = probe(destroyed)] { ranHere = true; });
    here.cancel();
    EXPECT_EQ(destroyed, 1) << "a cancel on the queue's thread destroys the closure at once";

    std::atomic<int> elsewhereDestroyed{0};
    std::atomic<bool> ranElsewhere{false};
    Platform::TimerHandle elsewhere;
    std::thread([&] {
        elsewhere = queue.postAfter(0.2, [&ranElsewhere, tracked = probe(elsewhereDestroyed)] { ranElsewhere = true; });
        elsewhere.cancel();
    }).join();
    bool sentinel = false;
    queue.postAfter(0.3, [&] { sentinel = true; });
    ASSERT_TRUE(AppUITests::processEventsUntil([&] { return sentinel; }));
    EXPECT_FALSE(ranHere);
    EXPECT_FALSE(ranElsewhere);
    EXPECT_EQ(elsewhereDestroyed, 1);

    // Cancelling after the run, or twice, changes nothing.
    here.cancel();
    elsewhere.cancel();
}

TEST(UIQtMainQueue, DestroyingTheQueueDestroysPendingWorkWithoutRunningIt) {
    Platform::SystemClock clock;
    std::atomic<int> destroyed{0};
    std::atomic<int> lateDestroyed{0};
    bool ran = false;
    {
        QtMainQueue queue(clock);
        // A closure whose destruction posts again, as a torn-down coroutine may.
        struct PostsWhenDestroyed {
            QtMainQueue* queue = nullptr;
            std::atomic<int>* late = nullptr;
            ~PostsWhenDestroyed() {
                if (queue) queue->post([tracked = probe(*late)] {});
            }
        };
        auto poster = std::make_shared<PostsWhenDestroyed>();
        poster->queue = &queue;
        poster->late = &lateDestroyed;
        queue.post([&ran, tracked = probe(destroyed), poster = std::move(poster)] { ran = true; });
        queue.postAfter(0.01, [&ran, tracked = probe(destroyed)] { ran = true; });
        std::thread([&] { queue.postAfter(0, [&ran, tracked = probe(destroyed)] { ran = true; }); }).join();
    }
    AppUITests::processEventsUntil([] { return false; }, 0.05);
    EXPECT_FALSE(ran);
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(lateDestroyed, 1);
}

Platform::Task<void> sleeper(Platform::MainQueue& queue, double seconds, std::stop_token stop, std::optional<bool>& woke) {
    try {
        co_await queue.sleep(seconds, stop);
        woke = true;
    } catch (const Platform::CancellationError&) {
        woke = false;
    }
}

TEST(UIQtMainQueue, CoroutinesSleepAndWakeOnTheQueue) {
    Platform::SystemClock clock;
    QtMainQueue queue(clock);
    std::optional<bool> slept;
    std::optional<bool> stopped;
    Platform::spawn(queue, [&](std::stop_token stop) { return sleeper(queue, 0.01, stop, slept); });
    const auto handle = Platform::spawn(queue, [&](std::stop_token stop) { return sleeper(queue, 3600, stop, stopped); });
    ASSERT_TRUE(AppUITests::processEventsUntil([&] { return slept.has_value(); }));
    EXPECT_TRUE(*slept);

    std::thread([&] { handle.requestStop(); }).join();
    ASSERT_TRUE(AppUITests::processEventsUntil([&] { return handle.isDone(); }));
    EXPECT_EQ(stopped, false);
}

} // namespace
