#pragma once

#include <mutex>

#include "Platform/Date.hpp"

namespace Platform {

// The only way the system reads time: wall-clock instants and two monotonic readings in seconds.
// `monotonicSeconds` stands still while the computer is suspended; `continuousSeconds` keeps
// counting through a suspend, so a wait measured on it ends on time even when the computer slept
// through part of it. A clock that knows nothing of suspends gives its monotonic reading for both.
class Clock {
public:
    virtual ~Clock();
    virtual Date now() const = 0;
    virtual double monotonicSeconds() const = 0;
    virtual double continuousSeconds() const;
};

class SystemClock final : public Clock {
public:
    Date now() const override;
    double monotonicSeconds() const override;
    // CLOCK_BOOTTIME.
    double continuousSeconds() const override;
};

// A clock that moves only when told. Thread-safe.
class ManualClock final : public Clock {
public:
    // The continuous reading starts equal to the monotonic one.
    explicit ManualClock(Date start = Date::fromSecondsSince1970(1'704'067'200), double monotonicStart = 1000);

    Date now() const override;
    double monotonicSeconds() const override;
    double continuousSeconds() const override;

    // Moves all three readings forward by `seconds` (which must not be negative).
    void advance(double seconds);
    // A system suspend of `seconds` (not negative): the wall-clock and continuous readings move
    // forward, the monotonic reading does not.
    void suspend(double seconds);
    // Sets the wall-clock reading only; the monotonic readings are unchanged.
    void setNow(Date date);

private:
    mutable std::mutex mutex_;
    Date now_;
    double monotonic_;
    double continuous_;
};

} // namespace Platform
