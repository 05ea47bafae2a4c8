#include "Platform/ObservableObject.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace Platform {

namespace detail {

struct Subscriber {
    std::function<void()> callback;
    bool active = true;
};

struct SubscriberList {
    std::vector<std::shared_ptr<Subscriber>> subscribers;
};

} // namespace detail

Subscription::Subscription(std::weak_ptr<detail::SubscriberList> list,
                           std::shared_ptr<detail::Subscriber> subscriber) noexcept
    : list_(std::move(list)), subscriber_(std::move(subscriber)) {}

Subscription::Subscription(Subscription&& other) noexcept
    : list_(std::move(other.list_)), subscriber_(std::move(other.subscriber_)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        list_ = std::move(other.list_);
        subscriber_ = std::move(other.subscriber_);
    }
    return *this;
}

Subscription::~Subscription() {
    reset();
}

void Subscription::reset() noexcept {
    const auto subscriber = std::exchange(subscriber_, nullptr);
    if (!subscriber) return;
    // Inactive first: a notification in progress holds its own copy of the list.
    subscriber->active = false;
    if (const auto list = list_.lock()) std::erase(list->subscribers, subscriber);
    list_.reset();
}

ObservableObject::ObservableObject() : subscribers_(std::make_shared<detail::SubscriberList>()) {}

ObservableObject::~ObservableObject() {
    // A notification still running (this object destroyed by one of its callbacks) calls no one else.
    for (const auto& subscriber : subscribers_->subscribers) subscriber->active = false;
}

Subscription ObservableObject::subscribe(std::function<void()> callback) {
    auto subscriber = std::make_shared<detail::Subscriber>();
    subscriber->callback = std::move(callback);
    subscribers_->subscribers.push_back(subscriber);
    return Subscription(subscribers_, std::move(subscriber));
}

void ObservableObject::notifyChanged() {
    // A copy: callbacks may change the list, and the entries stay alive while they run.
    const auto snapshot = subscribers_->subscribers;
    for (const auto& subscriber : snapshot) {
        if (subscriber->active) subscriber->callback();
    }
}

} // namespace Platform
