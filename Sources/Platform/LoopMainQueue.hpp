#pragma once

#include <memory>

#include "Platform/MainQueue.hpp"

namespace Platform {

// A MainQueue served by a thread of its own, for the command-line tools.
//
// The loop thread, started by the constructor, is the queue's thread. It runs posted work in
// order and timers once due by `clock`'s monotonic reading, posted work first. Between them it
// waits on a condition variable, for real time, so `clock` should be a SystemClock. A closure
// that throws terminates the program.
//
// stop() lets the closure running now finish, ends the loop and joins the thread. Work and timers
// still pending then, or posted afterwards, are destroyed without running when the queue is
// destroyed. Destroy the queue (which stops it) from another thread than the loop's.
class LoopMainQueue final : public MainQueue {
public:
    explicit LoopMainQueue(const Clock& clock);
    ~LoopMainQueue() override;

    void post(std::function<void()> work) override;
    TimerHandle postAfter(double seconds, std::function<void()> work) override;
    bool isCurrent() const override;
    const Clock& clock() const override;

    // From the loop thread, only asks the loop to end after the current closure.
    void stop();

private:
    struct State;

    const Clock& clock_;
    std::shared_ptr<State> state_;
};

} // namespace Platform
