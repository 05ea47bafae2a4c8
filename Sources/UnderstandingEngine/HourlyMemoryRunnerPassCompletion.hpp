#pragma once

// Internal to the hourly runner: the end of one pass, which commands wait for.

#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

#include "Platform/MainQueue.hpp"
#include "UnderstandingEngine/HourlyMemoryRunner.hpp"

namespace UnderstandingEngine {

// Lives on the runner's queue. `co_await completion.wait()` returns once `finish` has run (at
// once if it already has); every waiter is resumed through the queue, in the order it began to
// wait. A waiter whose queue goes away first is torn down with it.
struct HourlyMemoryRunner::PassCompletion {
    explicit PassCompletion(Platform::MainQueue& queue) : queue(queue) {}

    struct Awaiter {
        PassCompletion& completion;
        bool await_ready() const noexcept { return completion.done; }
        template <typename Promise>
        void await_suspend(std::coroutine_handle<Promise> handle) {
            completion.waiters.push_back(Platform::detail::makeResumption(handle));
        }
        void await_resume() const noexcept {}
    };

    Awaiter wait() noexcept { return Awaiter{*this}; }

    void finish() {
        done = true;
        for (auto& waiter : std::exchange(waiters, {})) queue.post(Platform::detail::resumer(std::move(waiter)));
    }

    Platform::MainQueue& queue;
    bool done = false;
    std::vector<Platform::detail::ResumptionRef> waiters;
};

} // namespace UnderstandingEngine
