#include "Platform/Clock.hpp"

#include <time.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "Platform/Error.hpp"

namespace Platform {

Clock::~Clock() = default;

double Clock::continuousSeconds() const { return monotonicSeconds(); }

Date SystemClock::now() const {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return Date::fromSecondsSince1970(std::chrono::duration<double>(sinceEpoch).count());
}

double SystemClock::monotonicSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double SystemClock::continuousSeconds() const {
    timespec reading{};
    if (::clock_gettime(CLOCK_BOOTTIME, &reading) != 0) throw SystemError("clock_gettime", errno);
    return static_cast<double>(reading.tv_sec) + static_cast<double>(reading.tv_nsec) / 1e9;
}

ManualClock::ManualClock(Date start, double monotonicStart)
    : now_(start), monotonic_(monotonicStart), continuous_(monotonicStart) {}

Date ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

double ManualClock::monotonicSeconds() const {
    std::lock_guard lock(mutex_);
    return monotonic_;
}

double ManualClock::continuousSeconds() const {
    std::lock_guard lock(mutex_);
    return continuous_;
}

void ManualClock::advance(double seconds) {
    // Written to refuse NaN as well: a monotonic reading must never go back or become undefined.
    if (!(seconds >= 0)) throw std::invalid_argument("ManualClock cannot move backwards");
    std::lock_guard lock(mutex_);
    now_ = now_.addingSeconds(seconds);
    monotonic_ += seconds;
    continuous_ += seconds;
}

void ManualClock::suspend(double seconds) {
    if (!(seconds >= 0)) throw std::invalid_argument("ManualClock cannot move backwards");
    std::lock_guard lock(mutex_);
    now_ = now_.addingSeconds(seconds);
    continuous_ += seconds;
}

void ManualClock::setNow(Date date) {
    std::lock_guard lock(mutex_);
    now_ = date;
}

} // namespace Platform
