// Passes of the hourly runner and the timer that starts them.
//
// A pass picks one hour at a time: the latest closed hour, then manual retries, then dirty hours
// (newest first, each only once closed), then the backlog, fetched a page at a time from the
// provider and walked once from the newest hour to the oldest across passes. It suspends only at
// the provider and at `process`, and checks after each that it is still current.

#include <algorithm>
#include <cmath>

#include "Platform/Background.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Error.hpp"
#include "Platform/MainQueue.hpp"
#include "UnderstandingEngine/HourlyMemoryRunner.hpp"
#include "UnderstandingEngine/HourlyMemoryRunnerPassCompletion.hpp"

namespace UnderstandingEngine {

namespace {

using RunnerError = HourlyMemoryRunnerError;

constexpr double hourSeconds = 3600;
constexpr double catchUpSeconds = 1;
// From the start of the current hour to the next due time: the next boundary plus the lag.
constexpr double nextDueSeconds = 3630;
constexpr double closingLagSeconds = 30;

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Platform::CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A wait measured on the continuous clock, which keeps counting while the computer is suspended;
// the queue's own timers do not, so the wait goes in steps and re-reads the clock after each.
Platform::Task<void> sleepCounting(Platform::MainQueue& queue, double seconds, std::stop_token stop) {
    const Platform::Clock& clock = queue.clock();
    const double deadline = clock.continuousSeconds() + seconds;
    for (;;) {
        const double remaining = deadline - clock.continuousSeconds();
        if (!(remaining > 0)) co_return;
        co_await queue.sleep(std::min(remaining, HourlyMemoryRunner::suspendCheckSeconds), stop);
    }
}

} // namespace

Platform::Task<void> HourlyMemoryRunner::run(std::optional<double> only) {
    if (!active_ || transitioning()) co_return;
    if (pausedTarget_ && (!only || *only != *pausedTarget_)) co_return;
    if (work_) {
        // Join the pass in progress; no second pass follows it.
        const auto completion = workCompletion_;
        co_await completion->wait();
        co_return;
    }
    const auto epoch = epoch_;
    const auto id = Platform::UUID::random();
    const auto completion = std::make_shared<PassCompletion>(queue_);
    workID_ = id;
    workCompletion_ = completion;
    std::weak_ptr<HourlyMemoryRunner> weak = weak_from_this();
    work_ = Platform::spawn(queue_, [weak, epoch, id, only, completion](std::stop_token stop) -> Platform::Task<void> {
        if (auto self = weak.lock()) co_await self->drain(epoch, id, only, stop);
        completion->finish();
    });
    co_await completion->wait();
}

Platform::Task<void> HourlyMemoryRunner::drain(std::uint64_t epoch, Platform::UUID workID, std::optional<double> only,
                                               std::stop_token stop) {
    std::set<double> seen;
    std::int64_t charged = 0;
    std::exception_ptr passFailure;
    try {
        while (configuration_.maximumHoursPerPass >= 1) {
            ensureCurrent(epoch, stop);
            double hour = 0;
            if (only) {
                if (!seen.empty()) break;
                hour = *only;
            } else {
                const auto next = co_await vuvoHour(seen, epoch, stop);
                if (!next) break;
                hour = *next;
            }
            seen.insert(hour);
            runningHour_ = hour;
            notice_.reset();
            publish();

            const auto revision = hourRevision(hour);
            bool attempted = false;
            std::exception_ptr failure;
            try {
                attempted = co_await process(hour, revision, epoch, stop);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                ensureCurrent(epoch, stop);
                manualRetries_.erase(hour);
                acknowledge(hour, revision);
                notice_ = hourlyRunnerCode(failure, false);
                publish();
                attempted = false;
            }
            // The first hour (usually the latest, usually up to date) costs nothing unless it did work.
            if (!(seen.size() == 1 && !attempted)) ++charged;
            if (charged >= configuration_.maximumHoursPerPass) break;
        }
    } catch (...) {
        passFailure = std::current_exception();
    }
    if (passFailure && epoch_ == epoch && active_) {
        notice_ = isCancellation(passFailure) ? std::string("cancelled") : hourlyRunnerCode(passFailure, false);
        publish();
    }
    if (workID_ == workID) {
        work_.reset();
        workID_.reset();
        runningHour_.reset();
        publish();
    }
}

Platform::Task<std::optional<double>> HourlyMemoryRunner::vuvoHour(const std::set<double>& seen, std::uint64_t epoch,
                                                                    std::stop_token stop) {
    const double latest = latestClosedHour(now());
    if (!seen.contains(latest)) co_return latest;
    const auto newestClosed = [&](const std::set<double>& hours) -> std::optional<double> {
        for (auto it = hours.rbegin(); it != hours.rend(); ++it) {
            if (*it <= latest && !seen.contains(*it)) return *it;
        }
        return std::nullopt;
    };
    if (const auto retry = newestClosed(manualRetries_)) co_return retry;
    if (const auto changed = newestClosed(dirty_)) co_return changed;

    for (;;) {
        while (!backlog_.empty()) {
            const double next = backlog_.front();
            backlog_.pop_front();
            if (!seen.contains(next)) co_return next;
        }
        if (backlogFinished_) co_return std::nullopt;

        const double start = cursor_.value_or(latest);
        const auto limit = configuration_.pageSize;
        const auto page = co_await backlogProvider_(Platform::Date::fromSecondsSince1970(start), limit);
        ensureCurrent(epoch, stop);

        std::vector<double> hours;
        hours.reserve(page.size());
        for (const auto& date : page) hours.push_back(date.secondsSince1970);
        const bool valid =
            static_cast<std::int64_t>(hours.size()) <= limit &&
            std::all_of(hours.begin(), hours.end(),
                        [&](double h) { return std::isfinite(h) && hourStartOf(h) == h && h < start; }) &&
            std::adjacent_find(hours.begin(), hours.end(), [](double a, double b) { return a <= b; }) == hours.end();
        if (!valid) throw RunnerError(RunnerError::Case::invalidPage);
        if (hours.empty()) {
            backlogFinished_ = true;
            co_return std::nullopt;
        }
        cursor_ = hours.back();
        backlog_.assign(hours.begin(), hours.end());
    }
}

// ---- Scheduling ------------------------------------------------------------------------------------

void HourlyMemoryRunner::startTimer() {
    if (pausedTarget_) return;
    if (!active_ || transitioning() || !configuration_.automaticScheduling) return;
    std::weak_ptr<HourlyMemoryRunner> weak = weak_from_this();
    // Any earlier timer is released, not stopped: its caller stops it when it means to.
    timer_ = Platform::spawn(queue_, [weak](std::stop_token stop) { return timerLoop(weak, stop); });
}

Platform::Task<void> HourlyMemoryRunner::timerLoop(std::weak_ptr<HourlyMemoryRunner> weak, std::stop_token stop) {
    for (;;) {
        if (stop.stop_requested()) co_return;
        // Held through the pass and the sleep; a runner nobody else holds goes after the sleep.
        const auto self = weak.lock();
        if (!self) co_return;
        if (!self->active_ || self->transitioning() || self->pausedTarget_) co_return;
        co_await self->run(std::nullopt);
        if (stop.stop_requested()) co_return;
        const auto delay = self->vuvoDelay();
        if (!delay) co_return;
        try {
            co_await sleepCounting(self->queue_, *delay, stop);
        } catch (const Platform::CancellationError&) {
            co_return;
        }
    }
}

std::optional<double> HourlyMemoryRunner::vuvoDelay() {
    if (!active_ || transitioning() || pausedTarget_) return std::nullopt;
    const double current = now();
    const double hourStart = hourStartOf(current - closingLagSeconds);
    const double latestClosed = hourStart - hourSeconds;
    const bool catchingUp = !backlogFinished_ || !backlog_.empty() ||
                            (!dirty_.empty() && *dirty_.begin() <= latestClosed);
    const double next = catchingUp ? current + catchUpSeconds : hourStart + nextDueSeconds;
    vuvoRun_ = next;
    publish();
    const double delay = next - current;
    return delay >= 0 ? delay : 0;
}

} // namespace UnderstandingEngine
