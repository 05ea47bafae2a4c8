// The read loop of VazozerSession: the ticker and the activity monitor ask for reads, one read runs
// at a time, and its record reaches the published list only once the owner has committed it.
//
// Staleness is decided by policyEpoch_ alone: every event that makes a read in progress obsolete
// (exclusion update, permission loss, failure) raises it, and the read compares it with the value
// it started under after each wait. Ending reading does not raise it: a read started before a
// pause is still offered to the owner, which decides at commit time.

#include "VazozerRuntime/VazozerSession.hpp"

#include <cmath>
#include <utility>

#include "AXVazozer/AXActivityMonitor.hpp"
#include "Platform/Background.hpp"
#include "Platform/Error.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/UUID.hpp"
#include "VazozerCore/VazozerJournal.hpp"
#include "VazozerCore/VazozerReading.hpp"
#include "VazozerRuntime/VazozerSessionTexts.hpp"

namespace VazozerRuntime {

using VazozerCore::ReadResult;
using VazozerCore::VazozerDiagnostic;
using VazozerCore::VazozerRecord;
using VazozerCore::VazozerStatus;

namespace {

// Clears the flag however the read ends, including a coroutine torn down with its queue.
class ReadInProgress {
public:
    explicit ReadInProgress(bool& flag) : flag_(flag) { flag_ = true; }
    ~ReadInProgress() { flag_ = false; }
    ReadInProgress(const ReadInProgress&) = delete;
    ReadInProgress& operator=(const ReadInProgress&) = delete;

private:
    bool& flag_;
};

// Whole microseconds from `from` to `to`. Instants are seconds since 1970 in a double, whose
// resolution there is a fraction of a microsecond: a 15 s or 1.25 s interval must not come out as
// 14.9999998 s or 1249 ms.
std::int64_t microsecondsBetween(Platform::Date from, Platform::Date to) {
    return std::llround((to.secondsSince1970 - from.secondsSince1970) * 1'000'000.0);
}

} // namespace

struct VazozerSession::ReadAttempt {
    VazozerObservationTicket ticket;
    std::uint64_t epoch = 0;
    VazozerCore::VazozerPolicy policy;
    std::vector<VazozerDiagnostic> sampling;
};

// ---- Running state ------------------------------------------------------------------------------

void VazozerSession::beginReading() {
    isRunning_ = true;
    lastAttemptAt_.reset();
    lastError_.reset();
    lastFingerprint_.reset();
    if (!automaticScheduling_) return;

    std::weak_ptr<VazozerSession> weak = weak_from_this();
    if (accessibility_ != nullptr && workspace_ != nullptr) {
        monitor_ = std::make_unique<AXVazozer::AXActivityMonitor>(*accessibility_, *workspace_, queue_, [weak] {
            if (auto self = weak.lock()) self->scheduleRead();
        });
        monitor_->start();
    }
    // The first pass schedules a read as soon as the task starts.
    timer_ = Platform::spawn(queue_, [weak, &queue = queue_](std::stop_token stop) -> Platform::Task<void> {
        while (!stop.stop_requested()) {
            if (auto self = weak.lock()) self->scheduleRead();
            try {
                co_await queue.sleep(tickerInterval, stop);
            } catch (const Platform::CancellationError&) {
            }
        }
    });
}

void VazozerSession::endReading() {
    isRunning_ = false;
    if (timer_) {
        timer_->requestStop();
        timer_.reset();
    }
    if (monitor_) {
        monitor_->stop();
        monitor_.reset();
    }
    lastAttemptAt_.reset();
}

// A trigger during a read is dropped, not queued: the ticker asks again within one period.
void VazozerSession::scheduleRead() {
    if (!isRunning_ || readInProgress_) return;
    std::weak_ptr<VazozerSession> weak = weak_from_this();
    Platform::spawn(queue_, [weak](std::stop_token) -> Platform::Task<void> {
        if (auto self = weak.lock()) co_await self->vazozerOnce();
    });
}

// ---- One read -----------------------------------------------------------------------------------

Platform::Task<void> VazozerSession::vazozerOnce() {
    if (!isRunning_ || readInProgress_ || storage_.expired()) co_return;
    refreshPermission();
    if (!isRunning_) co_return;
    auto owner = storage_.lock();
    if (!owner) co_return;

    ReadInProgress reading(readInProgress_);
    std::optional<VazozerObservationTicket> ticket;
    std::exception_ptr admissionError;
    try {
        ticket = owner->admitObservation(Platform::UUID::random());
    } catch (...) {
        admissionError = std::current_exception();
    }
    owner.reset();
    if (admissionError) {
        reportOwnerFailure(admissionError);
        notifyChanged();
        co_return;
    }
    if (!ticket) co_return;

    ReadAttempt attempt{.ticket = *ticket, .epoch = policyEpoch_, .policy = policy_};
    const Platform::Date startedAt = now_();
    std::optional<std::int64_t> gap; // microseconds
    if (lastAttemptAt_) gap = microsecondsBetween(*lastAttemptAt_, startedAt);
    lastAttemptAt_ = startedAt;

    // The reader never throws; it gets copies so nothing it touches belongs to the main queue.
    ReadResult result = co_await background_.run([reader = reader_, policy = attempt.policy,
                                                  stop = readStop_.get_token()] { return reader->read(policy, stop); });

    const bool permissionChanged = recheckPermission();
    if (!permissionGranted_) {
        discardIgnoringErrors(attempt.ticket);
        if (isRunning_) {
            ++policyEpoch_;
            endReading();
        }
        lastStatus_ = VazozerStatus::unavailable;
        diagnostics_ = {SessionTexts::permissionRevoked()};
        notifyChanged();
        co_await pauseOwner();
        co_return;
    }
    if (policyEpoch_ != attempt.epoch) {
        discardIgnoringErrors(attempt.ticket);
        if (permissionChanged) notifyChanged();
        co_return;
    }

    if (result.status != VazozerStatus::captured) result.snapshot.reset();
    if (result.snapshot) {
        const auto& source = result.snapshot->source;
        if (attempt.policy.excludesApp(source.bundleID) ||
            (source.documentURL && attempt.policy.excludesURL(*source.documentURL))) {
            result = ReadResult{.status = VazozerStatus::excluded, .snapshot = std::nullopt,
                                .diagnostics = {SessionTexts::policyRecheck()}};
        }
    }

    attempt.sampling = {SessionTexts::sampled()};
    if (gap && *gap > std::llround(samplingGapThreshold * 1'000'000.0)) {
        attempt.sampling.push_back(SessionTexts::samplingGap(*gap / 1000));
    }

    lastStatus_ = result.status;
    diagnostics_.clear();
    if (result.snapshot) diagnostics_ = result.snapshot->diagnostics;
    diagnostics_.insert(diagnostics_.end(), result.diagnostics.begin(), result.diagnostics.end());
    diagnostics_.insert(diagnostics_.end(), attempt.sampling.begin(), attempt.sampling.end());
    notifyChanged();

    // co_await may not appear in a handler: note the failure, then handle it.
    bool failed = false;
    try {
        co_await recordResult(attempt, std::move(result));
    } catch (...) {
        failed = true;
    }
    if (failed) co_await failRecord();
}

// Every exception from here on is a failed record.
Platform::Task<void> VazozerSession::recordResult(ReadAttempt& attempt, ReadResult result) {
    VazozerRecord record = ledger_.makeRecord(result, now_());
    lastStatus_ = record.status;
    notifyChanged();

    const std::string recordFingerprint = fingerprint(record);
    if (record.status != VazozerStatus::captured && lastFingerprint_ == recordFingerprint && lastPersisted_ &&
        microsecondsBetween(lastPersisted_->timestamp, record.timestamp) < std::llround(repetitionInterval * 1'000'000.0)) {
        discardOrThrow(attempt.ticket);
        co_return;
    }
    record.diagnostics.insert(record.diagnostics.end(), attempt.sampling.begin(), attempt.sampling.end());

    std::string encoded =
        co_await background_.run([copy = record] { return VazozerCore::VazozerJournal::encode(copy); });

    if (auto owner = storage_.lock()) co_await owner->processPendingCommands();

    if (recheckPermission()) notifyChanged();
    if (!permissionGranted_ || policyEpoch_ != attempt.epoch) {
        discardOrThrow(attempt.ticket);
        co_return;
    }

    // An owner that went away declines like one that answers false.
    auto owner = storage_.lock();
    if (!owner || !owner->commitObservation(attempt.ticket, record, encoded)) co_return;
    owner.reset();

    ledger_.didPersist(record);
    lastFingerprint_ = recordFingerprint;
    lastPersisted_ = record;
    const bool captured = record.status == VazozerStatus::captured;
    const Platform::Date timestamp = record.timestamp;
    insertRecord(std::move(record));
    if (captured) {
        ++totalObservations_;
        onSuccessfulVazozer_(timestamp);
    }
    notifyChanged();
}

// The ticket of a failed attempt is not discarded: the owner learns of the failure through the pause.
Platform::Task<void> VazozerSession::failRecord() {
    lastStatus_ = VazozerStatus::error;
    lastError_ = std::string(SessionTexts::recordFailed);
    diagnostics_ = {SessionTexts::journalWriteFailed()};
    ++policyEpoch_;
    endReading();
    notifyChanged();
    co_await pauseOwner();
}

void VazozerSession::reportOwnerFailure(const std::exception_ptr& error) {
    lastStatus_ = VazozerStatus::error;
    lastError_ = std::string(SessionTexts::ownerFailurePrefix) + Platform::describeError(error);
    ++policyEpoch_;
    endReading();
}

void VazozerSession::discardIgnoringErrors(const VazozerObservationTicket& ticket) {
    auto owner = storage_.lock();
    if (!owner) return;
    try {
        owner->discardObservation(ticket);
    } catch (...) {
        // The read is dropped either way; the owner's admission bookkeeping is its own.
    }
}

void VazozerSession::discardOrThrow(const VazozerObservationTicket& ticket) {
    if (auto owner = storage_.lock()) owner->discardObservation(ticket);
}

// Status, reference and diagnostic codes: what makes two records "the same state" for the
// repetition rule. Timing diagnostics are appended after it is taken.
std::string VazozerSession::fingerprint(const VazozerRecord& record) {
    std::string text(VazozerCore::toString(record.status));
    text += ':';
    if (record.referenceID) text += record.referenceID->uuidString();
    text += ':';
    for (std::size_t index = 0; index < record.diagnostics.size(); ++index) {
        if (index > 0) text += ',';
        text += record.diagnostics[index].code;
    }
    return text;
}

} // namespace VazozerRuntime
