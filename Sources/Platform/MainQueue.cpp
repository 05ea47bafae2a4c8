#include "Platform/MainQueue.hpp"

#include <atomic>

#include "Platform/Error.hpp"

namespace Platform {

TimerHandle::Control::~Control() = default;

void TimerHandle::cancel() const noexcept {
    if (auto control = control_.lock()) control->cancel();
}

ScopedTimer& ScopedTimer::operator=(ScopedTimer&& other) noexcept {
    if (this != &other) {
        timer_.cancel();
        timer_ = std::exchange(other.timer_, {});
    }
    return *this;
}

void ScopedTimer::reset() noexcept {
    std::exchange(timer_, {}).cancel();
}

MainQueue::~MainQueue() = default;

namespace detail {

std::function<void()> resumer(ResumptionRef resumption) {
    return [resumption = std::move(resumption)] { resumption->resume(); };
}

void postResumption(MainQueue& queue, const ResumptionRef& resumption) {
    // Our own reference keeps the resumption alive if post() throws after taking the closure, so
    // disarming happens before anything could tear the (still running) task down.
    try {
        queue.post(resumer(resumption));
    } catch (...) {
        resumption->disarm();
        throw;
    }
}

struct SleepAwaiter::Shared {
    Shared(MainQueue& queue, ResumptionRef resumption) : queue(queue), resumption(std::move(resumption)) {}

    bool claim() noexcept { return !claimed.exchange(true, std::memory_order_acq_rel); }

    MainQueue& queue;
    ResumptionRef resumption;
    std::atomic<bool> claimed{false};
};

void SleepAwaiter::OnStop::operator()() noexcept {
    // Runs on the thread that requested the stop. The timer's closure holds the only strong
    // reference to `shared` (the coroutine frame holds none, or it would keep itself alive), so
    // the lock fails once the timer is gone.
    auto locked = shared.lock();
    if (!locked || !locked->claim()) return;
    locked->queue.post(resumer(std::move(locked->resumption)));
}

SleepAwaiter::SleepAwaiter(MainQueue& queue, double seconds, std::stop_token stop) noexcept
    : queue_(queue), seconds_(seconds), stop_(std::move(stop)) {}

SleepAwaiter::~SleepAwaiter() = default;

void SleepAwaiter::arm(const ResumptionRef& resumption) {
    try {
        auto shared = std::make_shared<Shared>(queue_, resumption);
        std::weak_ptr<Shared> weak = shared;
        timer_ = queue_.postAfter(seconds_, [shared = std::move(shared)] {
            if (shared->claim()) shared->resumption->resume();
        });
        // If the stop was requested meanwhile, the callback runs right here and posts.
        onStop_.emplace(stop_, OnStop{std::move(weak)});
    } catch (...) {
        resumption->disarm();
        throw;
    }
}

void SleepAwaiter::await_resume() {
    // Waits for a stop callback running on another thread, which has lost the claim or has
    // already posted our resumption, so it returns promptly.
    onStop_.reset();
    // Drops the timer's closure if the stop won; its resumption is spent by then.
    timer_.cancel();
    if (stop_.stop_requested()) throw CancellationError();
}

} // namespace detail

} // namespace Platform
