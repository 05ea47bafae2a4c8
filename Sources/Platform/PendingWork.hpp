#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "Platform/MainQueue.hpp"

namespace Platform::detail {

// The closures a MainQueue implementation holds until it runs them: posted work in the order it
// came, and timers by due time, then in the order they were set. The loop and manual queues keep
// their state in a class derived from it, always held in a std::shared_ptr: timer handles point
// at it weakly, so a cancel that comes after the queue is gone does nothing.
//
// Everything is guarded by `mutex`. Functions named …Locked expect the caller to hold it (the loop
// queue waits on it with a condition variable); the others take it themselves. No closure is
// destroyed under the lock: its captures' destructors may post or cancel.
class PendingWork : public std::enable_shared_from_this<PendingWork> {
public:
    // From any thread.
    void post(std::function<void()> work);
    // Sets a timer due once `clock`'s monotonic reading has advanced by `seconds` (a negative or
    // NaN delay counts as 0).
    TimerHandle postAfter(const Clock& clock, double seconds, std::function<void()> work);

    std::size_t postedCount() const;
    std::size_t timerCount() const;

    // The first posted closure, removed; empty when nothing is posted.
    std::function<void()> takePostedLocked();
    // The due time of the earliest timer; absent when there is none.
    std::optional<double> firstDueLocked() const;
    // Removes the earliest timer, which must exist; returns its due time and closure.
    std::pair<double, std::function<void()>> takeFirstTimerLocked();

    // Destroys, without running them, all posted work and timers, including any that their
    // destruction posts or sets.
    void discardAll();

    mutable std::mutex mutex;

private:
    // Due time, then the order in which timers were set.
    using TimerKey = std::pair<double, std::uint64_t>;
    struct Timer {
        std::function<void()> work;
        std::shared_ptr<TimerHandle::Control> control;
    };
    class Control;

    void cancel(const TimerKey& key) noexcept;

    std::deque<std::function<void()>> posted_;
    std::map<TimerKey, Timer> timers_;
    std::uint64_t nextTimer_ = 0;
};

} // namespace Platform::detail
