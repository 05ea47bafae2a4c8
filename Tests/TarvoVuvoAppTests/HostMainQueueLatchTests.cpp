#include "TarvoVuvoApp/Host/MainQueueLatch.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Spawn.hpp"

namespace {

using TarvoVuvoApp::MainQueueLatch;

class HostMainQueueLatchTest : public ::testing::Test {
protected:
    Platform::TaskHandle waiter(const std::shared_ptr<MainQueueLatch>& latch, std::string name) {
        return Platform::spawn(queue, [this, latch, name](std::stop_token) -> Platform::Task<void> {
            co_await latch->wait();
            resumed.push_back(name);
        });
    }

    Platform::ManualClock clock;
    Platform::ManualMainQueue queue{clock};
    std::vector<std::string> resumed;
};

TEST_F(HostMainQueueLatchTest, OpeningResumesEveryWaiterInOrderThroughTheQueue) {
    auto latch = std::make_shared<MainQueueLatch>(queue);
    waiter(latch, "first");
    waiter(latch, "second");
    queue.runUntilIdle();
    EXPECT_TRUE(resumed.empty());

    latch->open();
    EXPECT_TRUE(resumed.empty());
    queue.runUntilIdle();
    EXPECT_EQ(resumed, (std::vector<std::string>{"first", "second"}));

    waiter(latch, "late");
    queue.runUntilIdle();
    EXPECT_EQ(resumed.back(), "late");
}

TEST_F(HostMainQueueLatchTest, ALatchDestroyedUnopenedTearsItsWaitersDown) {
    auto latch = std::make_shared<MainQueueLatch>(queue);
    std::weak_ptr<MainQueueLatch> weak = latch;
    // The waiter's frame must not keep the latch alive, or neither would ever go.
    auto handle =
        Platform::spawn(queue, [raw = latch.get()](std::stop_token) -> Platform::Task<void> { co_await raw->wait(); });
    queue.runUntilIdle();
    EXPECT_FALSE(handle.isDone());

    latch.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(handle.isDone());
    EXPECT_TRUE(handle.exception());
}

} // namespace
