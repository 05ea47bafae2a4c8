#pragma once

#include <mutex>

#include "Platform/Date.hpp"

namespace Platform {

// The only way the system reads time: wall-clock instants and a monotonic reading in seconds.
class Clock {
public:
    virtual ~Clock();
    virtual Date now() const = 0;
    virtual double monotonicSeconds() const = 0;
};

class SystemClock final : public Clock {
public:
    Date now() const override;
    double monotonicSeconds() const override;
};

// A clock that moves only when told. Thread-safe.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Date start = Date::fromSecondsSince1970(1'704'067'200), double monotonicStart = 1000);

    Date now() const override;
    double monotonicSeconds() const override;

    // Moves both readings forward by `seconds` (which must not be negative).
    void advance(double seconds);
    // Sets the wall-clock reading only; the monotonic reading is unchanged.
    void setNow(Date date);

private:
    mutable std::mutex mutex_;
    Date now_;
    double monotonic_;
};

} // namespace Platform
