#include "Platform/PendingWork.hpp"

#include "Platform/Clock.hpp"

namespace Platform::detail {

class PendingWork::Control final : public TimerHandle::Control {
public:
    Control(std::weak_ptr<PendingWork> pending, TimerKey key) : pending_(std::move(pending)), key_(key) {}
    void cancel() noexcept override {
        if (auto pending = pending_.lock()) pending->cancel(key_);
    }

private:
    std::weak_ptr<PendingWork> pending_;
    TimerKey key_;
};

void PendingWork::post(std::function<void()> work) {
    std::lock_guard lock(mutex);
    posted_.push_back(std::move(work));
}

TimerHandle PendingWork::postAfter(const Clock& clock, double seconds, std::function<void()> work) {
    const double delay = seconds > 0 ? seconds : 0;
    const double due = clock.monotonicSeconds() + delay;
    std::lock_guard lock(mutex);
    const TimerKey key{due, nextTimer_++};
    auto control = std::make_shared<Control>(weak_from_this(), key);
    TimerHandle handle(control);
    timers_.emplace(key, Timer{std::move(work), std::move(control)});
    return handle;
}

std::size_t PendingWork::postedCount() const {
    std::lock_guard lock(mutex);
    return posted_.size();
}

std::size_t PendingWork::timerCount() const {
    std::lock_guard lock(mutex);
    return timers_.size();
}

std::function<void()> PendingWork::takePostedLocked() {
    if (posted_.empty()) return nullptr;
    auto work = std::move(posted_.front());
    posted_.pop_front();
    return work;
}

std::optional<double> PendingWork::firstDueLocked() const {
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first.first;
}

std::pair<double, std::function<void()>> PendingWork::takeFirstTimerLocked() {
    auto node = timers_.extract(timers_.begin());
    return {node.key().first, std::move(node.mapped().work)};
}

void PendingWork::cancel(const TimerKey& key) noexcept {
    decltype(timers_)::node_type removed;
    {
        std::lock_guard lock(mutex);
        removed = timers_.extract(key);
    }
    // `removed` (and the closure's captures) is destroyed here, outside the lock.
}

void PendingWork::discardAll() {
    for (;;) {
        std::deque<std::function<void()>> posted;
        std::map<TimerKey, Timer> timers;
        {
            std::lock_guard lock(mutex);
            posted.swap(posted_);
            timers.swap(timers_);
        }
        if (posted.empty() && timers.empty()) break;
    }
}

} // namespace Platform::detail
