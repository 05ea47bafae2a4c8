#include "Platform/ManualMainQueue.hpp"

#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

#include "Platform/Clock.hpp"
#include "Platform/PendingWork.hpp"

namespace Platform {

struct ManualMainQueue::State : detail::PendingWork {
    // The next closure ready at `now`: posted work first, then the earliest timer due by then.
    std::function<void()> takeReady(double now) {
        std::lock_guard lock(mutex);
        if (auto work = takePostedLocked()) return work;
        if (const auto due = firstDueLocked(); due && *due <= now) return takeFirstTimerLocked().second;
        return nullptr;
    }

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
    state_->discardAll();
}

void ManualMainQueue::post(std::function<void()> work) {
    state_->post(std::move(work));
}

TimerHandle ManualMainQueue::postAfter(double seconds, std::function<void()> work) {
    return state_->postAfter(clock_, seconds, std::move(work));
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
            const auto first = state_->firstDueLocked();
            if (!first || *first > end) break;
            std::tie(due, work) = state_->takeFirstTimerLocked();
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
    return state_->postedCount();
}

std::size_t ManualMainQueue::pendingTimerCount() const {
    return state_->timerCount();
}

} // namespace Platform
