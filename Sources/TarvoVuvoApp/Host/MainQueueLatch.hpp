#pragma once

#include <coroutine>
#include <vector>

#include "Platform/MainQueue.hpp"

namespace TarvoVuvoApp {

// A one-shot gate that any number of main-queue coroutines await: the host's single-flight
// operations (command processing, writing activation, stop) keep one in flight and let every
// later caller await the same latch instead of starting a second.
//
// Main queue only. open() resumes every waiter through the queue (never inline), in the order they
// began to wait; a wait that begins after open() does not suspend. Destroying a latch that still
// has waiters drops their resumptions, which tears their tasks down (see Platform::spawn): a
// waiter is never left suspended forever by a latch that went away. Share it with std::shared_ptr
// and keep a reference across each co_await on it.
class MainQueueLatch {
public:
    explicit MainQueueLatch(Platform::MainQueue& queue) noexcept : queue_(queue) {}
    MainQueueLatch(const MainQueueLatch&) = delete;
    MainQueueLatch& operator=(const MainQueueLatch&) = delete;

    class Awaiter {
    public:
        explicit Awaiter(MainQueueLatch& latch) noexcept : latch_(latch) {}
        bool await_ready() const noexcept { return latch_.open_; }
        template <typename Promise>
        void await_suspend(std::coroutine_handle<Promise> handle) {
            latch_.waiters_.push_back(Platform::detail::makeResumption(handle));
        }
        void await_resume() const noexcept {}

    private:
        MainQueueLatch& latch_;
    };

    // Does nothing once open.
    void open();
    bool isOpen() const noexcept { return open_; }
    Awaiter wait() noexcept { return Awaiter(*this); }

private:
    Platform::MainQueue& queue_;
    bool open_ = false;
    std::vector<Platform::detail::ResumptionRef> waiters_;
};

} // namespace TarvoVuvoApp
