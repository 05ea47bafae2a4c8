#pragma once

#include <cstddef>
#include <memory>

#include "Platform/MainQueue.hpp"

namespace Platform {

class ManualClock;

// A MainQueue for tests, driven by hand in virtual time.
//
// The thread that creates it is the queue's thread: isCurrent() is true there, and only there may
// runUntilIdle() and advance() be called (not from inside a closure they run). post, postAfter
// and timer cancellation are accepted from any thread. Nothing runs by itself: closures run inside
// runUntilIdle() and advance(), posted work first, in order, then timers due by the clock's
// monotonic reading, earliest due first (first set first among equal due times). Only advance()
// moves the clock. An exception thrown by a closure propagates out of the call that ran it (the
// closure counts as run).
//
// Destroying the queue destroys work and timers that have not run without running them, including
// any posted while they are being destroyed.
class ManualMainQueue final : public MainQueue {
public:
    explicit ManualMainQueue(ManualClock& clock);
    ~ManualMainQueue() override;

    void post(std::function<void()> work) override;
    TimerHandle postAfter(double seconds, std::function<void()> work) override;
    bool isCurrent() const override;
    const Clock& clock() const override;

    // Runs closures until none is ready, including those that running ones post or make due.
    // Returns how many ran.
    std::size_t runUntilIdle();
    // Moves the clock forward by `seconds` (not negative), stopping at each timer that falls due
    // on the way, in due order: the clock reads its due time while it runs, and everything ready
    // runs after it. Ends with the clock `seconds` later and the queue idle. Returns how many
    // closures ran.
    std::size_t advance(double seconds);

    std::size_t pendingWorkCount() const;
    std::size_t pendingTimerCount() const;

private:
    struct State;
    class Driving;

    std::size_t runReady();

    ManualClock& clock_;
    std::shared_ptr<State> state_;
};

} // namespace Platform
