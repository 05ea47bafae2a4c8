#pragma once

#include <functional>
#include <memory>

namespace Platform {

namespace detail {
struct Subscriber;
struct SubscriberList;
} // namespace detail

// Keeps one callback subscribed to an ObservableObject: destroying or resetting it unsubscribes.
// Move-only. It may outlive the object (it then does nothing). Used on the main queue only.
class [[nodiscard]] Subscription {
public:
    Subscription() noexcept = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

    void reset() noexcept;

private:
    friend class ObservableObject;
    Subscription(std::weak_ptr<detail::SubscriberList> list, std::shared_ptr<detail::Subscriber> subscriber) noexcept;

    std::weak_ptr<detail::SubscriberList> list_;
    std::shared_ptr<detail::Subscriber> subscriber_;
};

// Base of the main-thread objects that views and other objects watch (sessions, coordinators).
//
// Lives on the main queue: subscribe, notifyChanged and the callbacks all run there, so there is no
// locking. notifyChanged() calls the callbacks subscribed when it starts, in subscription order. A
// callback may subscribe and unsubscribe (itself or others) and may even destroy the object: one
// unsubscribed during a notification is not called after that, one subscribed during it is first
// called by the next notification. An exception from a callback propagates and ends the
// notification.
class ObservableObject {
public:
    ObservableObject();
    ObservableObject(const ObservableObject&) = delete;
    ObservableObject& operator=(const ObservableObject&) = delete;
    virtual ~ObservableObject();

    Subscription subscribe(std::function<void()> callback);

protected:
    void notifyChanged();

private:
    std::shared_ptr<detail::SubscriberList> subscribers_;
};

} // namespace Platform
