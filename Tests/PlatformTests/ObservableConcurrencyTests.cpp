#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ObservableObject.hpp"

namespace {

class Counter : public Platform::ObservableObject {
public:
    void increment() {
        ++value;
        notifyChanged();
    }
    int value = 0;
};

class ObservableObjectTests : public ::testing::Test {
protected:
    std::function<void()> record(std::string name) {
        return [this, name] { log.push_back(name); };
    }

    Counter counter;
    std::vector<std::string> log;
};

TEST_F(ObservableObjectTests, NotifiesSubscribersInSubscriptionOrderUntilTheyUnsubscribe) {
    auto first = counter.subscribe(record("first"));
    auto second = counter.subscribe(record("second"));
    std::optional<Platform::Subscription> third(counter.subscribe(record("third")));
    counter.increment();
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "third"}));

    log.clear();
    second.reset();
    third.reset(); // destroyed
    counter.increment();
    EXPECT_EQ(log, std::vector<std::string>{"first"});

    // A moved subscription stays subscribed; assigning over one unsubscribes it.
    log.clear();
    Platform::Subscription moved(std::move(first));
    first.reset();
    counter.increment();
    EXPECT_EQ(log, std::vector<std::string>{"first"});
    moved = counter.subscribe(record("replacement"));
    log.clear();
    counter.increment();
    EXPECT_EQ(log, std::vector<std::string>{"replacement"});
}

TEST_F(ObservableObjectTests, ChangesToSubscriptionsDuringANotificationTakeEffectAsPromised) {
    Platform::Subscription second;
    Platform::Subscription third;
    Platform::Subscription added;
    Platform::Subscription self;
    self = counter.subscribe([&] {
        log.push_back("self");
        self.reset(); // unsubscribes itself while running
    });
    auto first = counter.subscribe([&] {
        log.push_back("first");
        second.reset();
        added = counter.subscribe(record("added"));
    });
    second = counter.subscribe(record("second"));
    third = counter.subscribe(record("third"));

    counter.increment();
    EXPECT_EQ(log, (std::vector<std::string>{"self", "first", "third"}));

    log.clear();
    first.reset();
    counter.increment();
    EXPECT_EQ(log, (std::vector<std::string>{"third", "added"}));
}

TEST(ObservableObjectLifetimeTests, SubscriptionsMayOutliveTheObjectWhichACallbackMayDestroy) {
    std::vector<std::string> log;
    auto counter = std::make_unique<Counter>();
    auto destroyer = counter->subscribe([&] {
        log.push_back("destroyer");
        counter.reset();
    });
    auto later = counter->subscribe([&] { log.push_back("later"); });

    counter->increment();
    EXPECT_EQ(counter, nullptr);
    EXPECT_EQ(log, std::vector<std::string>{"destroyer"});
    later.reset();
    destroyer.reset();
}

} // namespace
