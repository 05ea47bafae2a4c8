// The hourly runner's state and its commands.
//
// What each command does in each state (stopped: not active; running: active; paused retry:
// active for one hour while the chronicles are off; transitioning: a clear or a generation switch
// waits for the store, or the last one failed):
//
//   start()                 stopped → running; running: no change; paused: inactive; transitioning: clearing
//   stop()                  any state → stopped, with a new epoch; the pass ends at its next check
//   clear()                 any state: stops, erases the store, then the journal's runs and receipts
//   replaceGeneration(id)   switches the store; refused while a clear runs or after it failed, but a
//                           failed switch may be tried again
//   markCommitted(ts)       any state: marks the hours dirty; a running runner with no pass starts one
//   retry / retryOnly       running only (retryOnly: and no pass running)
//   retryOnlyWhilePaused    stopped only; ends stopped whatever the hour's run did
//   runDue()                running: runs or joins a pass; otherwise nothing

#include "UnderstandingEngine/HourlyMemoryRunner.hpp"

#include <cmath>
#include <stdexcept>

#include "Platform/Background.hpp"
#include "Platform/Error.hpp"
#include "Platform/MainQueue.hpp"
#include "UnderstandingEngine/HourlyMemoryRunnerPassCompletion.hpp"
#include "UnderstandingEngine/HourlyMemoryStore.hpp"
#include "UnderstandingEngine/HourlyRunnerAuditJournal.hpp"

namespace UnderstandingEngine {

namespace {

using RunnerError = HourlyMemoryRunnerError;

constexpr double hourSeconds = 3600;
constexpr double closingLagSeconds = 30;
constexpr double neighbourMarginSeconds = 60;

} // namespace

bool HourlyMemoryRunnerConfiguration::isValid() const {
    const auto positive = [](double value) { return std::isfinite(value) && value > 0; };
    if (!positive(maximumCostUSD)) return false;
    if (maximumInputBytes < 1) return false;
    if (pageSize < 1 || pageSize > largestPage) return false;
    if (maximumArchiveBytes < 1 || maximumArchiveBytes > largestArchive) return false;
    if (maximumHoursPerPass < 1 || maximumHoursPerPass > largestPass) return false;
    if (allowRepair && !positive(maximumRepairCostUSD)) return false;
    return true;
}

double HourlyMemoryRunner::hourStartOf(double t) { return std::floor(t / hourSeconds) * hourSeconds; }

double HourlyMemoryRunner::latestClosedHour(double now) { return hourStartOf(now - closingLagSeconds) - hourSeconds; }

std::shared_ptr<HourlyMemoryRunner> HourlyMemoryRunner::make(Collaborators collaborators,
                                                             HourlyMemoryRunnerConfiguration configuration,
                                                             ChangeCallback onChange) {
    if (!configuration.isValid()) throw RunnerError(RunnerError::Case::invalidConfiguration);
    if (!collaborators.analyze) collaborators.analyze = serviceAnalyzer(collaborators.background.queue().clock());
    return std::shared_ptr<HourlyMemoryRunner>(
        new HourlyMemoryRunner(std::move(collaborators), configuration, std::move(onChange)));
}

HourlyMemoryRunner::HourlyMemoryRunner(Collaborators collaborators, HourlyMemoryRunnerConfiguration configuration,
                                       ChangeCallback onChange)
    : queue_(collaborators.background.queue()),
      background_(collaborators.background),
      store_(std::move(collaborators.store)),
      journal_(std::make_shared<HourlyRunnerAuditJournal>(collaborators.auditDirectory)),
      inputProvider_(std::move(collaborators.inputProvider)),
      backlogProvider_(std::move(collaborators.backlogProvider)),
      makeClient_(std::move(collaborators.makeClient)),
      analyze_(std::move(collaborators.analyze)),
      clock_(std::move(collaborators.clock)),
      configuration_(configuration),
      onChange_(std::move(onChange)) {}

HourlyMemoryRunner::~HourlyMemoryRunner() = default;

// ---- Publishing and checks -------------------------------------------------------------------------

HourlyMemoryRunnerSnapshot HourlyMemoryRunner::snapshot() const {
    HourlyMemoryRunnerSnapshot snapshot;
    snapshot.revision = revision_;
    snapshot.isActive = active_ && !pausedTarget_;
    if (runningHour_) snapshot.runningHour = Platform::Date::fromSecondsSince1970(*runningHour_);
    if (vuvoRun_) snapshot.vuvoRunAt = Platform::Date::fromSecondsSince1970(*vuvoRun_);
    snapshot.lastAudit = lastAudit_;
    snapshot.noticeCode = notice_;
    return snapshot;
}

void HourlyMemoryRunner::publish() {
    ++revision_;
    if (onChange_) onChange_(snapshot());
}

void HourlyMemoryRunner::checkJournal() { journal_->revalidate(); }

bool HourlyMemoryRunner::stillCurrent(std::uint64_t epoch, const std::stop_token& stop) const {
    return active_ && !transitioning() && epoch_ == epoch && !stop.stop_requested();
}

void HourlyMemoryRunner::ensureCurrent(std::uint64_t epoch, const std::stop_token& stop) const {
    if (!stillCurrent(epoch, stop)) throw Platform::CancellationError();
}

double HourlyMemoryRunner::now() const { return clock_().secondsSince1970; }

void HourlyMemoryRunner::resetBacklog() {
    backlog_.clear();
    cursor_.reset();
    backlogFinished_ = false;
}

void HourlyMemoryRunner::validateRetryHour(Platform::Date hour) const {
    const double seconds = hour.secondsSince1970;
    if (!std::isfinite(seconds) || hourStartOf(seconds) != seconds || seconds > latestClosedHour(now())) {
        throw RunnerError(RunnerError::Case::invalidHour);
    }
}

std::uint64_t HourlyMemoryRunner::hourRevision(double hour) const {
    const auto found = hourRevisions_.find(hour);
    return found == hourRevisions_.end() ? 0 : found->second;
}

// ---- Commands -------------------------------------------------------------------------------------

void HourlyMemoryRunner::start() {
    if (transitioning()) throw RunnerError(RunnerError::Case::clearing);
    if (pausedTarget_) throw RunnerError(RunnerError::Case::inactive);
    checkJournal();
    if (active_) return;
    active_ = true;
    ++epoch_;
    notice_.reset();
    resetBacklog();
    publish();
    if (configuration_.automaticScheduling) startTimer();
}

void HourlyMemoryRunner::stop() {
    active_ = false;
    ++epoch_;
    vuvoRun_.reset();
    if (timer_) timer_->requestStop();
    timer_.reset();
    // The pass keeps `work_` and `workID_` until it ends, and clears them itself.
    if (work_) work_->requestStop();
    publish();
}

Platform::Task<void> HourlyMemoryRunner::quiesce() {
    if (!queue_.isCurrent()) co_await queue_.resume();
    stop();
    if (!work_) co_return;
    const auto completion = workCompletion_;
    co_await completion->wait();
}

Platform::Task<void> HourlyMemoryRunner::clear() {
    if (!queue_.isCurrent()) co_await queue_.resume();
    stop();
    const auto ticket = ++transitionTicket_;
    transition_ = Transition::clearing;
    dirty_.clear();
    manualRetries_.clear();
    hourRevisions_.clear();
    lastAudit_.reset();
    notice_ = "clearing";
    publish();

    std::exception_ptr failure;
    try {
        co_await background_.run([store = store_, journal = journal_] {
            store->clear();
            // The audits hold the erased hours' chronicles too: they go with the store.
            std::lock_guard lock(journal->mutex);
            journal->purge();
        });
    } catch (...) {
        failure = std::current_exception();
    }
    if (ticket != transitionTicket_) {
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
    if (failure) {
        transition_ = Transition::clearFailed;
        notice_ = "clear_failed";
        publish();
        std::rethrow_exception(failure);
    }
    transition_ = Transition::none;
    resetBacklog();
    notice_.reset();
    publish();
}

Platform::Task<void> HourlyMemoryRunner::replaceGeneration(Platform::UUID id) {
    if (!queue_.isCurrent()) co_await queue_.resume();
    // A failed switch does not block a later one; a clear that runs or failed does.
    if (transition_ != Transition::none && transition_ != Transition::replaceFailed) {
        throw RunnerError(RunnerError::Case::clearing);
    }
    if (generation_ == id) {
        // The store never left this generation: a failed switch away from it is over.
        if (transition_ == Transition::replaceFailed) {
            transition_ = Transition::none;
            notice_.reset();
            publish();
        }
        co_return;
    }
    ++epoch_;
    if (work_) work_->requestStop();
    const auto ticket = ++transitionTicket_;
    transition_ = Transition::replacing;
    lastAudit_.reset();
    publish();

    std::exception_ptr failure;
    try {
        co_await background_.run([store = store_, id] { store->replaceIndexGeneration(id); });
    } catch (...) {
        failure = std::current_exception();
    }
    if (ticket != transitionTicket_) {
        // A clear began meanwhile and owns the state now; the store did switch when it says so.
        if (failure) std::rethrow_exception(failure);
        generation_ = id;
        co_return;
    }
    if (failure) {
        active_ = false;
        transition_ = Transition::replaceFailed;
        notice_ = "generation_failed";
        publish();
        std::rethrow_exception(failure);
    }
    generation_ = id;
    transition_ = Transition::none;
    resetBacklog();
    notice_.reset();
    publish();
    if (active_ && configuration_.automaticScheduling && !work_) {
        if (timer_) timer_->requestStop();
        startTimer();
    }
}

void HourlyMemoryRunner::markCommitted(const std::vector<Platform::Date>& timestamps) {
    for (const auto& timestamp : timestamps) {
        const double t = timestamp.secondsSince1970;
        if (!std::isfinite(t)) continue;
        const double hour = hourStartOf(t);
        const double offset = t - hour;
        const auto mark = [this](double marked) {
            dirty_.insert(marked);
            ++hourRevisions_[marked]; // unsigned: wraps at 2^64
        };
        mark(hour);
        if (offset <= neighbourMarginSeconds) mark(hour - hourSeconds);
        if (offset >= hourSeconds - neighbourMarginSeconds) mark(hour + hourSeconds);
    }
    if (dirty_.size() > maximumDirtyHours) {
        while (dirty_.size() > maximumDirtyHours) dirty_.erase(dirty_.begin());
        if (runningHour_) dirty_.insert(*runningHour_);
        std::erase_if(hourRevisions_, [this](const auto& entry) { return !dirty_.contains(entry.first); });
        resetBacklog();
    }
    if (!active_ || transitioning() || !configuration_.automaticScheduling || work_) return;
    for (const double hour : dirty_) {
        if (hour > latestClosedHour(now())) break;
        if (timer_) timer_->requestStop();
        startTimer();
        return;
    }
}

Platform::Task<void> HourlyMemoryRunner::retry(Platform::Date hour) {
    if (!queue_.isCurrent()) co_await queue_.resume();
    if (!active_ || transitioning() || pausedTarget_) throw RunnerError(RunnerError::Case::inactive);
    validateRetryHour(hour);
    manualRetries_.insert(hour.secondsSince1970);
    dirty_.insert(hour.secondsSince1970);
    co_await run(std::nullopt);
}

Platform::Task<void> HourlyMemoryRunner::retryOnly(Platform::Date hour) {
    if (!queue_.isCurrent()) co_await queue_.resume();
    if (!active_ || transitioning() || work_ || pausedTarget_) throw RunnerError(RunnerError::Case::inactive);
    validateRetryHour(hour);
    manualRetries_.insert(hour.secondsSince1970);
    dirty_.insert(hour.secondsSince1970);
    co_await run(hour.secondsSince1970);
}

Platform::Task<void> HourlyMemoryRunner::retryOnlyWhilePaused(Platform::Date hour) {
    if (!queue_.isCurrent()) co_await queue_.resume();
    if (active_ || transitioning() || work_ || pausedTarget_) throw RunnerError(RunnerError::Case::inactive);
    validateRetryHour(hour);
    checkJournal();
    const double target = hour.secondsSince1970;
    pausedTarget_ = target;
    active_ = true;
    ++epoch_;
    notice_.reset();
    if (timer_) timer_->requestStop();
    timer_.reset();
    vuvoRun_.reset();
    manualRetries_.insert(target);
    dirty_.insert(target);
    publish();

    co_await run(target);

    stop();
    manualRetries_.erase(target);
    pausedTarget_.reset();
}

Platform::Task<void> HourlyMemoryRunner::runDue() {
    if (!queue_.isCurrent()) co_await queue_.resume();
    co_await run(std::nullopt);
}

std::optional<HourlyMemoryRunnerAudit> HourlyMemoryRunner::latestAudit(Platform::Date hour, const std::string& inputDigest) {
    std::lock_guard lock(journal_->mutex);
    return journal_->latest(hour, inputDigest);
}

} // namespace UnderstandingEngine
