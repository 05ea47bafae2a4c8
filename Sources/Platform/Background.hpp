#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "Platform/MainQueue.hpp"

namespace Platform {

class Background;

namespace detail {

// `Work` is a reference to the caller's callable, or a trivially destructible callable held here.
template <typename Work>
class RunAwaiter {
public:
    using Result = std::remove_cvref_t<std::invoke_result_t<Work&>>;

    RunAwaiter(Background& background, Work&& work) : background_(background), work_(std::forward<Work>(work)) {}

    bool await_ready() const noexcept { return false; }
    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> handle);
    Result await_resume() {
        if (error_) std::rethrow_exception(error_);
        if constexpr (!std::is_void_v<Result>) return std::move(*result_);
    }

private:
    void runWork() noexcept {
        try {
            if constexpr (std::is_void_v<Result>) {
                work_();
            } else {
                result_.emplace(work_());
            }
        } catch (...) {
            error_ = std::current_exception();
        }
    }

    Background& background_;
    Work work_;
    std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> result_;
    std::exception_ptr error_;
};

} // namespace detail

// Where blocking work runs: file and database work beyond small state files, network and model
// calls, index work.
//
// `co_await background.run(work)` calls `work()` on a worker thread and resumes the awaiting
// coroutine on the MainQueue given at construction, with the value `work` returned (decayed) or by
// rethrowing what it threw. `work` must not touch main-thread objects. It lives in the awaiting
// coroutine's frame, so its captures are destroyed on the main queue.
//
// Lifetime: create and destroy a Background on its queue's thread, and destroy it before the
// queue. Destruction waits for work that is running; work not yet started is dropped, and the
// coroutine waiting on it is torn down (see spawn).
class Background {
public:
    explicit Background(MainQueue& queue) noexcept : queue_(queue) {}
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    virtual ~Background();

    MainQueue& queue() const noexcept { return queue_; }

    // A named `work` (an lvalue) is called in place, not copied: it must outlive the co_await,
    // which a local of the awaiting coroutine does. A temporary is taken by value. The project
    // builds with clang; GCC 12 miscompiles a temporary closure or aggregate with a non-trivial
    // destructor inside a co_await statement, so under GCC such work must be named first.
    template <typename Work>
    detail::RunAwaiter<Work> run(Work&& work) {
#if defined(__GNUC__) && !defined(__clang__)
        static_assert(std::is_lvalue_reference_v<Work> || std::is_trivially_destructible_v<Work>,
                      "Background::run: name work that owns resources in a local variable and pass that; "
                      "GCC 12 miscompiles such temporaries inside co_await");
#endif
        return detail::RunAwaiter<Work>(*this, std::forward<Work>(work));
    }

protected:
    // Calls `job` on a worker thread, or destroys it uncalled if the Background is destroyed
    // first. `job` does not throw.
    virtual void execute(std::function<void()> job) = 0;

private:
    template <typename>
    friend class detail::RunAwaiter;

    MainQueue& queue_;
};

// A fixed set of worker threads (at least one) taking work in the order it was submitted.
class ThreadPoolBackground final : public Background {
public:
    ThreadPoolBackground(MainQueue& queue, std::size_t threadCount);
    // Drops work not yet started (tearing down the coroutines waiting on it, on this thread),
    // then waits for the work that is running and joins the threads.
    ~ThreadPoolBackground() override;

protected:
    void execute(std::function<void()> job) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// For tests: runs the work at once on the awaiting thread, inside the co_await, then resumes the
// coroutine through a post to the queue, so events keep the order they have with the pool.
class InlineBackground final : public Background {
public:
    using Background::Background;

protected:
    void execute(std::function<void()> job) override;
};

namespace detail {

template <typename Work>
template <typename Promise>
void RunAwaiter<Work>::await_suspend(std::coroutine_handle<Promise> handle) {
    auto resumption = makeResumption(handle);
    try {
        background_.execute([this, resumption]() mutable {
            runWork();
            // A job runs at most once; the reference moves to the queue, so that dropping the
            // posted closure (and not this job, on a worker) is what would tear the task down.
            background_.queue().post(resumer(std::move(resumption)));
        });
    } catch (...) {
        resumption->disarm();
        throw;
    }
}

} // namespace detail

} // namespace Platform
