#include "Platform/ManualMainQueue.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "Platform/Clock.hpp"

namespace Platform {

namespace {

// Due time, then the order in which timers were set.
using TimerKey = std::pair<double, std::uint64_t>;

} // namespace

struct ManualMainQueue::State {
    struct Timer {
        std::function<void()> work;
        std::shared_ptr<TimerHandle::Control> control;
    };

    class Control final : public TimerHandle::Control {
    public:
        Control(std::weak_ptr<State> state, TimerKey key) : state_(std::move(state)), key_(key) {}
        void cancel() noexcept override {
            if (auto state = state_.lock()) state->cancel(key_);
        }

    private:
        std::weak_ptr<State> state_;
        TimerKey key_;
    };

    void cancel(const TimerKey& key) noexcept {
        std::map<TimerKey, Timer>::node_type removed;
        {
            std::lock_guard lock(mutex);
            removed = timers.extract(key);
        }
        // `removed` (and the closure's captures) is destroyed here, outside the lock.
    }

    // The next closure ready at `now`: posted work first, then the earliest timer due by then.
    std::function<void()> takeReady(double now) {
        std::lock_guard lock(mutex);
        if (!posted.empty()) {
            auto work = std::move(posted.front());
            posted.pop_front();
            return work;
        }
        if (!timers.empty() && timers.begin()->first.first <= now) {
            auto node = timers.extract(timers.begin());
            return std::move(node.mapped().work);
        }
        return nullptr;
    }

    mutable std::mutex mutex;
    std::deque<std::function<void()>> posted;
    std::map<TimerKey, Timer> timers;
    std::uint64_t nextTimer = 0;
    std::thread::id thread = std::this_thread::get_id();
    bool driving = false;
};

// Marks the queue as being driven for the length of a runUntilIdle or advance call.
class ManualMainQueue::Driving {
public:
    explicit Driving(State& state) : state_(state) {
        if (std::this_thread::get_id() != state.thread) {
            throw std::logic_error("ManualMainQueue is driven only from the thread that created it");
        }
        if (state.driving) throw std::logic_error("ManualMainQueue is driven from inside a closure it runs");
        state.driving = true;
    }
    ~Driving() { state_.driving = false; }
    Driving(const Driving&) = delete;
    Driving& operator=(const Driving&) = delete;

private:
    State& state_;
};

ManualMainQueue::ManualMainQueue(ManualClock& clock) : clock_(clock), state_(std::make_shared<State>()) {}

ManualMainQueue::~ManualMainQueue() {
    // Destroying a closure may tear a task down, whose destructors may post or cancel: keep
    // emptying until nothing is left, never holding the lock while closures are destroyed.
    for (;;) {
        std::deque<std::function<void()>> posted;
        std::map<TimerKey, State::Timer> timers;
        {
            std::lock_guard lock(state_->mutex);
            posted.swap(state_->posted);
            timers.swap(state_->timers);
        }
        if (posted.empty() && timers.empty()) break;
    }
}

void ManualMainQueue::post(std::function<void()> work) {
    std::lock_guard lock(state_->mutex);
    state_->posted.push_back(std::move(work));
}

TimerHandle ManualMainQueue::postAfter(double seconds, std::function<void()> work) {
    const double delay = seconds > 0 ? seconds : 0;
    const double due = clock_.monotonicSeconds() + delay;
    std::lock_guard lock(state_->mutex);
    const TimerKey key{due, state_->nextTimer++};
    auto control = std::make_shared<State::Control>(state_, key);
    TimerHandle handle(control);
    state_->timers.emplace(key, State::Timer{std::move(work), std::move(control)});
    return handle;
}

bool ManualMainQueue::isCurrent() const {
    return std::this_thread::get_id() == state_->thread;
}

const Clock& ManualMainQueue::clock() const {
    return clock_;
}

std::size_t ManualMainQueue::runReady() {
    std::size_t count = 0;
    while (auto work = state_->takeReady(clock_.monotonicSeconds())) {
        ++count;
        work();
    }
    return count;
}

std::size_t ManualMainQueue::runUntilIdle() {
    const Driving driving(*state_);
    return runReady();
}

std::size_t ManualMainQueue::advance(double seconds) {
    if (!(seconds >= 0)) throw std::invalid_argument("ManualMainQueue::advance: seconds must not be negative");
    const Driving driving(*state_);
    const double end = clock_.monotonicSeconds() + seconds;
    std::size_t count = runReady();
    for (;;) {
        double due = 0;
        std::function<void()> work;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->timers.empty() || state_->timers.begin()->first.first > end) break;
            auto node = state_->timers.extract(state_->timers.begin());
            due = node.key().first;
            work = std::move(node.mapped().work);
        }
        const double now = clock_.monotonicSeconds();
        if (due > now) clock_.advance(due - now);
        ++count;
        work();
        work = nullptr;
        count += runReady();
    }
    const double now = clock_.monotonicSeconds();
    if (end > now) clock_.advance(end - now);
    return count + runReady();
}

std::size_t ManualMainQueue::pendingWorkCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->posted.size();
}

std::size_t ManualMainQueue::pendingTimerCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->timers.size();
}

} // namespace Platform
