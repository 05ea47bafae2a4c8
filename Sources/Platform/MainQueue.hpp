#pragma once

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "Platform/Task.hpp"

namespace Platform {

class Clock;
class MainQueue;

// A reference to one closure set with MainQueue::postAfter, through which it can be cancelled.
//
// cancel() called on the queue's thread before the closure runs guarantees it never runs; its
// captures are destroyed. Cancelling a timer that already ran or was cancelled, or an empty handle,
// does nothing. Destroying a handle does NOT cancel the timer (ScopedTimer does). Copies refer to
// the same timer. The handle must not be used after its queue is destroyed.
class TimerHandle {
public:
    // What a queue implementation keeps for each pending timer; handles point to it weakly, so it
    // goes away when the timer runs or is cancelled.
    class Control {
    public:
        virtual ~Control();
        // Removes the timer if it is still pending. Returns having destroyed its closure or with
        // the destruction arranged on the queue's thread.
        virtual void cancel() noexcept = 0;
    };

    TimerHandle() noexcept = default;
    explicit TimerHandle(std::weak_ptr<Control> control) noexcept : control_(std::move(control)) {}

    void cancel() const noexcept;

private:
    std::weak_ptr<Control> control_;
};

// Owns a timer: cancels it when destroyed, reset or assigned over. Move-only; lives on the queue's
// thread like the objects that own it.
class ScopedTimer {
public:
    ScopedTimer() noexcept = default;
    explicit ScopedTimer(TimerHandle timer) noexcept : timer_(std::move(timer)) {}
    ScopedTimer(ScopedTimer&& other) noexcept : timer_(std::exchange(other.timer_, {})) {}
    ScopedTimer& operator=(ScopedTimer&& other) noexcept;
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;
    ~ScopedTimer() { timer_.cancel(); }

    void reset() noexcept;

private:
    TimerHandle timer_;
};

namespace detail {

// The right to resume one suspended coroutine, used at most once. Whatever holds it (a posted
// closure, a timer, a pool job) either calls resume() on the queue's thread or drops it. Dropping
// it unused tears down the detached task the coroutine belongs to: the root frame is destroyed,
// and with it, through the Tasks each frame owns, every frame of the chain, exactly once. So a
// queue or pool that goes away with work pending leaks nothing and leaves nothing waiting forever.
// A coroutine outside any spawned task has no root; dropping its resumption leaves it suspended.
class Resumption {
public:
    Resumption(TaskRoot* root, std::coroutine_handle<> handle);
    ~Resumption();
    Resumption(const Resumption&) = delete;
    Resumption& operator=(const Resumption&) = delete;

    void resume() noexcept;
    // Gives up the right without resuming or tearing down: for an await_suspend that fails after
    // creating the resumption (the coroutine then resumes with the exception instead).
    void disarm() noexcept { handle_ = {}; }

private:
    std::shared_ptr<TaskRoot> root_;
    std::coroutine_handle<> handle_;
};

// Shared so that it can ride in a std::function; the last copy dropped unused does the teardown.
using ResumptionRef = std::shared_ptr<Resumption>;

template <typename Promise>
ResumptionRef makeResumption(std::coroutine_handle<Promise> handle) {
    return std::make_shared<Resumption>(rootOf(handle), handle);
}

// A closure that resumes `resumption` when run.
std::function<void()> resumer(ResumptionRef resumption);

// From an await_suspend: posts `resumption` to `queue`; if that throws, disarms and rethrows.
void postResumption(MainQueue& queue, const ResumptionRef& resumption);

class ResumeAwaiter {
public:
    explicit ResumeAwaiter(MainQueue& queue) noexcept : queue_(queue) {}
    bool await_ready() const noexcept { return false; }
    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> handle) {
        postResumption(queue_, makeResumption(handle));
    }
    void await_resume() const noexcept {}

private:
    MainQueue& queue_;
};

// Not movable once constructed (it holds a stop_callback); co_await it where it is created.
class SleepAwaiter {
public:
    SleepAwaiter(MainQueue& queue, double seconds, std::stop_token stop) noexcept;
    SleepAwaiter(const SleepAwaiter&) = delete;
    SleepAwaiter& operator=(const SleepAwaiter&) = delete;
    ~SleepAwaiter();

    bool await_ready() const noexcept { return stop_.stop_requested(); }
    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> handle) {
        arm(makeResumption(handle));
    }
    void await_resume();

    // Shared by the timer and the stop callback; whichever claims it first resumes the coroutine.
    struct Shared;
    struct OnStop {
        std::weak_ptr<Shared> shared;
        void operator()() noexcept;
    };

private:
    void arm(const ResumptionRef& resumption);

    MainQueue& queue_;
    double seconds_;
    std::stop_token stop_;
    TimerHandle timer_;
    std::optional<std::stop_callback<OnStop>> onStop_;
};

} // namespace detail

// The queue of the main thread: every main-thread object (sessions, coordinators, observable
// objects) and the coroutines that drive them live and run only here.
//
// - post(work), from any thread: `work` runs on the queue's thread. Closures run one at a time, in
//   the order the queue received them, so work posted by one thread keeps its order.
// - postAfter(seconds, work), from any thread: `work` runs on the queue's thread once clock()'s
//   monotonic reading has advanced by `seconds` (a negative or NaN delay counts as 0). Timers due
//   at the same instant run in the order they were set. The returned handle can cancel it.
// - isCurrent(): true exactly on the queue's thread.
// - Closures must not throw (what happens to an escaping exception depends on the
//   implementation: ManualMainQueue passes it to the test, the others terminate).
// - Destroying the queue destroys pending work and timers without running them, on the
//   destroying thread, after the queue's thread has stopped. That is how coroutines waiting on
//   the queue get torn down (see Resumption and spawn). Nothing may post to a queue while it is
//   being destroyed from another thread.
//
// Implementations: the Qt one in the application's UI folder (post = queued invocation,
// postAfter = a single-shot timer), LoopMainQueue for command-line tools, ManualMainQueue for tests.
class MainQueue {
public:
    MainQueue() = default;
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;
    virtual ~MainQueue();

    virtual void post(std::function<void()> work) = 0;
    virtual TimerHandle postAfter(double seconds, std::function<void()> work) = 0;
    virtual bool isCurrent() const = 0;
    // The clock whose monotonic reading drives postAfter.
    virtual const Clock& clock() const = 0;

    // `co_await queue.resume()` continues the coroutine on this queue. It always posts, even when
    // already on the queue, so work posted before it runs first.
    detail::ResumeAwaiter resume() noexcept { return detail::ResumeAwaiter(*this); }

    // `co_await queue.sleep(seconds, stop)` resumes on the queue after `seconds` (by clock()), or
    // promptly, through the queue, when a stop is requested during the wait, from any thread; the
    // coroutine is resumed exactly once whatever the race. Throws CancellationError if a stop was
    // requested by the time it resumes; if it was requested before the sleep, throws at once
    // without suspending.
    detail::SleepAwaiter sleep(double seconds, std::stop_token stop) noexcept {
        return detail::SleepAwaiter(*this, seconds, std::move(stop));
    }
};

} // namespace Platform
