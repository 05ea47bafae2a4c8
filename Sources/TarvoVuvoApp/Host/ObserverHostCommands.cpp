// The observer host as capture owner: every pause, resume, stop and clear is a command file in the
// owner's mailbox, decided by the owner runtime one at a time inside a single processing pass,
// with the host's guard, pause boundary and clear effect around each decision.

#include <utility>

#include "ObserverResilience/ObserverControlMailbox.hpp"
#include "ObserverResilience/ObserverOwnerRuntime.hpp"
#include "Platform/Error.hpp"
#include "Platform/Spawn.hpp"
#include "TarvoVuvoApp/Host/MainQueueLatch.hpp"
#include "TarvoVuvoApp/Host/ObserverHost.hpp"
#include "TarvoVuvoApp/Host/PauseBoundaryMarker.hpp"
#include "VazozerCore/VazozerJournal.hpp"
#include "VazozerRuntime/VazozerSession.hpp"

namespace TarvoVuvoApp {

using ObserverResilience::ObserverAck;
using ObserverResilience::ObserverAckOutcome;
using ObserverResilience::ObserverCommand;
using ObserverResilience::ObserverCommandKind;
using ObserverResilience::ObserverCommandProgress;
using ObserverResilience::ObserverCommandRefusal;
using ObserverResilience::ObserverControlError;
using ObserverResilience::ObserverEffectOutcome;
using ObserverResilience::ObserverEffectTicket;
using ObserverResilience::ObserverHostDecision;
using ObserverResilience::ObserverOwnerState;
using VazozerCore::VazozerJournal;
using VazozerCore::VazozerRecord;
using VazozerRuntime::VazozerCommandOutcome;
using PurgeOutcome = ObserverHostPipeline::HourlyMemory::PurgeOutcome;

namespace {

bool endsCapturing(ObserverCommandKind kind) {
    return kind == ObserverCommandKind::pause || kind == ObserverCommandKind::stop ||
           kind == ObserverCommandKind::clear;
}

// The meeting history stays marked as clearing only while a clear runs, however it ends.
class MeetingClearing {
public:
    explicit MeetingClearing(std::shared_ptr<ObserverHostPipeline::MeetingHistory> meetings)
        : meetings_(std::move(meetings)) {
        if (meetings_) meetings_->beginClear();
    }
    ~MeetingClearing() {
        if (meetings_) meetings_->setIsClearing(false);
    }
    MeetingClearing(const MeetingClearing&) = delete;
    MeetingClearing& operator=(const MeetingClearing&) = delete;

private:
    std::shared_ptr<ObserverHostPipeline::MeetingHistory> meetings_;
};

} // namespace

// ---- Posting ------------------------------------------------------------------------------------

Platform::Task<VazozerCommandOutcome> ObserverHost::requestResume() { return post(ObserverCommandKind::resume); }
Platform::Task<VazozerCommandOutcome> ObserverHost::requestPause() { return post(ObserverCommandKind::pause); }
Platform::Task<VazozerCommandOutcome> ObserverHost::requestClear() { return post(ObserverCommandKind::clear); }

Platform::Task<VazozerCommandOutcome> ObserverHost::post(ObserverCommandKind kind) {
    const auto self = shared_from_this();
    if (endsCapturing(kind)) revokeMeetingIdentity();
    if (isStopped_) co_return VazozerCommandOutcome::unacknowledged("owner stopped");
    if (poisoned_) co_return VazozerCommandOutcome::unacknowledged(failure_.value_or("owner interrupted"));

    const ObserverCommand command = ObserverCommand::make(Platform::UUID::random(), kind, configuration_.clock->now(),
                                                          std::nullopt, std::nullopt, std::nullopt);
    std::optional<std::string> postingFailure;
    try {
        mailbox_->post(command);
    } catch (...) {
        postingFailure = "posting failed: " + Platform::describeError(std::current_exception());
    }
    if (postingFailure) co_return VazozerCommandOutcome::unacknowledged(*postingFailure);

    co_await processPendingCommands();

    std::optional<ObserverAck> acknowledgement;
    try {
        acknowledgement = mailbox_->acknowledgement(command.id);
    } catch (...) {
    }
    if (acknowledgement) co_return outcome(*acknowledgement);
    if (isStopped_ || poisoned_)
        co_return VazozerCommandOutcome::unacknowledged("the owner stopped before this command");

    std::string waitFailure;
    try {
        acknowledgement =
            co_await mailbox_->acknowledgement(command.id, configuration_.acknowledgementTimeout,
                                               acknowledgementPollInterval, background_, std::stop_token());
    } catch (const ObserverControlError& error) {
        switch (error.kind()) {
        case ObserverControlError::Case::ownerAbsent:
            waitFailure = "owner absent";
            break;
        case ObserverControlError::Case::timeout:
            waitFailure = "acknowledgement timeout exceeded";
            break;
        default:
            waitFailure = error.message();
            break;
        }
    } catch (...) {
        waitFailure = Platform::describeError(std::current_exception());
    }
    if (acknowledgement) co_return outcome(*acknowledgement);
    co_return VazozerCommandOutcome::unacknowledged(waitFailure);
}

VazozerCommandOutcome ObserverHost::outcome(const ObserverAck& acknowledgement) {
    switch (acknowledgement.outcome) {
    case ObserverAckOutcome::applied:
        return VazozerCommandOutcome::applied();
    case ObserverAckOutcome::alreadyApplied:
        return VazozerCommandOutcome::alreadyApplied();
    case ObserverAckOutcome::staleRevision:
    case ObserverAckOutcome::unsupportedVersion:
    case ObserverAckOutcome::ownerStopped:
    case ObserverAckOutcome::refused:
        return VazozerCommandOutcome::refused(
            acknowledgement.reason.value_or(std::string(toString(acknowledgement.outcome))));
    case ObserverAckOutcome::interrupted:
        return VazozerCommandOutcome::interrupted(acknowledgement.reason);
    }
    return VazozerCommandOutcome::interrupted(acknowledgement.reason);
}

// ---- Processing ---------------------------------------------------------------------------------

Platform::Task<void> ObserverHost::processPendingCommands() {
    const auto self = shared_from_this();
    if (auto flight = driving_) {
        co_await flight->wait();
        co_return;
    }
    if (isStopped_ || poisoned_) co_return;

    // The pass runs as a task of its own, so a caller that goes away never cuts it short.
    auto flight = std::make_shared<MainQueueLatch>(queue_);
    driving_ = flight;
    std::weak_ptr<ObserverHost> weak = self;
    Platform::spawn(queue_, [weak, flight](std::stop_token) -> Platform::Task<void> {
        if (auto host = weak.lock()) {
            co_await host->drive();
            if (host->driving_ == flight) host->driving_.reset();
        }
        flight->open();
    });
    co_await flight->wait();
}

Platform::Task<void> ObserverHost::drive() {
    while (!isStopped_ && !poisoned_) {
        std::optional<ObserverCommand> command;
        bool failed = false;
        try {
            command = runtime_->dequeueCommand();
        } catch (...) {
            fail(std::current_exception());
            failed = true;
        }
        if (failed) {
            publishReport();
            break;
        }
        if (!command) break;
        co_await process(std::move(*command));
    }
}

Platform::Task<void> ObserverHost::process(ObserverCommand command) {
    co_await decide(command);
    publishReport();
}

Platform::Task<void> ObserverHost::decide(const ObserverCommand& command) {
    const ObserverHostDecision guard = [this](const ObserverCommand& candidate) { return hostGuard(candidate); };
    const ObserverHostDecision incomplete = [this](const ObserverCommand& candidate) {
        return incompletion(candidate);
    };
    // Runs a step of the decision; one that throws poisons the host, and the command ends there.
    const auto survives = [this](const auto& step) {
        try {
            step();
            return true;
        } catch (...) {
            fail(std::current_exception());
            return false;
        }
    };

    std::optional<ObserverCommandRefusal> refusal;
    const auto decideRefusal = [&] {
        refusal = runtime_->refusal(command, guard);
        // A resume writes the boundary its pause could not, and goes on when that works now.
        if (command.kind == ObserverCommandKind::resume && refusal && refusal->reason == "pause_boundary_unpersisted" &&
            !runtime_->pendingEffect()) {
            persistBoundary();
            refusal = runtime_->refusal(command, guard);
        }
    };
    if (!survives(decideRefusal)) co_return;

    if (!refusal) {
        if (endsCapturing(command.kind)) {
            revokeMeetingIdentity();
            if (runtime_->state() == ObserverOwnerState::capturing) {
                session_->suspendReading();
                if (!survives([this] { persistBoundary(); })) co_return;
            }
        }
        if (command.kind == ObserverCommandKind::stop) co_await quiesceWriters();
    }

    std::optional<ObserverCommandProgress> progress;
    if (!survives([&] { progress = runtime_->beginCommand(command, guard, incomplete); })) co_return;

    if (const ObserverEffectTicket* started = progress->ticket()) {
        const ObserverEffectTicket ticket = *started;
        const ObserverEffectOutcome effectOutcome = co_await performEffect(ticket);
        if (!survives([&] { runtime_->finishEffect(ticket, effectOutcome); })) co_return;
    }
    if (runtime_->isStopped()) isStopped_ = true;
}

std::optional<std::string> ObserverHost::hostGuard(const ObserverCommand& command) {
    if (command.kind == ObserverCommandKind::mutation) return "mutation_adapter_unwired";
    if (command.kind != ObserverCommandKind::resume) return std::nullopt;
    if (configuration_.vazozerAuthorizationCheck && !configuration_.vazozerAuthorizationCheck())
        return "vazozer_setup_required";
    // The runtime's own rule answers a resume while an effect is pending.
    if (runtime_->pendingEffect()) return std::nullopt;
    if (boundaryUnrecoverable_) return "pause_boundary_unrecoverable";
    if (pendingBoundary_) return "pause_boundary_unpersisted";
    session_->refreshPermission();
    if (!session_->permissionGranted()) return "accessibility_denied";
    if (session_->hasInvalidExclusions()) return "invalid_exclusions";
    return std::nullopt;
}

std::optional<std::string> ObserverHost::incompletion(const ObserverCommand& command) const {
    if (command.kind != ObserverCommandKind::pause && command.kind != ObserverCommandKind::stop) return std::nullopt;
    if (pendingBoundary_ || boundaryUnrecoverable_) return "pause_boundary_unpersisted";
    return std::nullopt;
}

// ---- Pause boundary -----------------------------------------------------------------------------

// Fails only when the boundary reached neither the journal nor its marker file.
void ObserverHost::persistBoundary() {
    const VazozerRecord boundary = pendingBoundary_ ? *pendingBoundary_ : session_->makePauseBoundary();
    bool stored = false;
    bool appended = false;
    try {
        journal_->append(boundary);
        stored = appended = true;
    } catch (const VazozerJournal::JournalError& error) {
        // Already there: an earlier append that reported a failed flush, or a marker recovered
        // after a crash that followed the append.
        stored = error.kind() == VazozerJournal::JournalError::Case::alreadyExists;
    } catch (...) {
    }
    if (stored) {
        if (appended) {
            ++boundaryWrites_;
            session_->boundaryDidPersist(boundary);
        }
        pendingBoundary_.reset();
        try {
            removeBoundaryMarker();
        } catch (...) {
            // A leftover marker names a record the journal holds; the next start appends nothing.
        }
        return;
    }
    pendingBoundary_ = boundary;
    session_->boundaryDidFail();
    boundaryMarker_->write(boundary);
}

void ObserverHost::removeBoundaryMarker() { boundaryMarker_->remove(); }

// ---- The clear's effect -------------------------------------------------------------------------

Platform::Task<ObserverEffectOutcome> ObserverHost::performEffect(ObserverEffectTicket ticket) {
    if (ticket.kind != ObserverCommandKind::clear)
        co_return ObserverEffectOutcome::notApplied("mutation_adapter_unwired", std::nullopt);
    lastEffectFailure_.reset();

    if (pipeline_.questions) {
        bool failed = false;
        try {
            pipeline_.questions->purgeHistoryBeforeSourceDeletion();
        } catch (...) {
            failed = true;
        }
        if (failed) {
            lastEffectFailure_ = "questions_purge_failed";
            session_->historyClearDidFail("The saved questions could not be erased. The source history was kept.");
            co_return ObserverEffectOutcome::notApplied("questions_purge_failed", std::nullopt);
        }
    }

    const auto meetings = pipeline_.meetings;
    const MeetingClearing clearing(meetings);
    if (meetings) {
        bool failed = false;
        try {
            co_await meetings->disconnectSyncBeforeClear();
        } catch (...) {
            failed = true;
        }
        if (failed) {
            lastEffectFailure_ = "velnor_sync_disconnect_failed";
            co_return ObserverEffectOutcome::notApplied("velnor_sync_disconnect_failed", std::nullopt);
        }
    }

    invalidateCorrections();
    if (pipeline_.corrections) co_await pipeline_.corrections->closeAdmission();
    if (const auto activity = pipeline_.activity) {
        std::weak_ptr<VazozerRuntime::VazozerSession> session = session_;
        co_await activity->retire([session] {
            if (auto capture = session.lock()) capture->historyClearWillBegin();
        });
    } else {
        session_->historyClearWillBegin();
    }

    const PurgeOutcome purge = co_await purgeHistory();
    if (pipeline_.activity) pipeline_.activity->wakeAfterPurge();
    std::optional<std::string> hourlyError;
    if (pipeline_.hourly) hourlyError = pipeline_.hourly->error();

    switch (purge.kind) {
    case PurgeOutcome::Case::refused:
        lastEffectFailure_ = purge.code;
        session_->historyClearDidFail(
            hourlyError.value_or("The clear was refused before any deletion; the sources are kept."));
        co_return ObserverEffectOutcome::notApplied("purge_refused_" + purge.code, std::nullopt);
    case PurgeOutcome::Case::incomplete:
        lastEffectFailure_ = purge.code;
        session_->historyClearDidFail(
            hourlyError.value_or("The clear remained incomplete; a new explicit clear can resolve it."));
        co_return ObserverEffectOutcome::unknown();
    case PurgeOutcome::Case::done:
        break;
    }

    bool markerRemoved = true;
    try {
        removeBoundaryMarker();
    } catch (...) {
        markerRemoved = false;
    }
    if (!markerRemoved) {
        lastEffectFailure_ = "boundary_marker_removal_failed";
        session_->historyClearDidFail("The clear remained incomplete: the old boundary marker could not be removed. A "
                                      "new explicit clear can resolve it.");
        co_return ObserverEffectOutcome::unknown();
    }
    pendingBoundary_.reset();
    boundaryUnrecoverable_ = false;
    session_->historyDidClear();
    co_return ObserverEffectOutcome::applied(std::nullopt);
}

// Without the hourly coordinator, which otherwise runs both purges in this order, the host runs
// them itself. A failure may leave part of the history erased, so it counts as incomplete.
Platform::Task<PurgeOutcome> ObserverHost::purgeHistory() {
    if (const auto hourly = pipeline_.hourly) co_return co_await hourly->purgeHistory();
    bool failed = false;
    try {
        co_await purgeDerivedMemoryUnderOwner();
        co_await clearSources();
    } catch (...) {
        failed = true;
    }
    if (failed) co_return PurgeOutcome{PurgeOutcome::Case::incomplete, "history_purge_failed"};
    co_return PurgeOutcome{PurgeOutcome::Case::done, {}};
}

Platform::Task<void> ObserverHost::clearSources() {
    if (const auto activity = pipeline_.activity) co_await activity->retire({});
    if (const auto meetings = pipeline_.meetings) co_await meetings->purgeUnderOwner();
    journal_->clear();
}

Platform::Task<void> ObserverHost::purgeDerivedMemoryUnderOwner() {
    co_await activateWriting();
    if (const auto writing = pipeline_.writing) co_await writing->purge();
    if (pipeline_.editorial) pipeline_.editorial->removeMemorySources();
    if (const auto memory = pipeline_.memory) co_await memory->clearDerivedMemory();
}

// ---- Poisoning and polling ----------------------------------------------------------------------

void ObserverHost::fail(const std::exception_ptr& error) {
    revokeMeetingIdentity();
    poisoned_ = true;
    failure_ = "The owner was interrupted in the middle of a command: " + Platform::describeError(error) +
               " Restart the application.";
    session_->suspendReading();
    cancelPollTask();
    std::weak_ptr<ObserverHost> weak = weak_from_this();
    Platform::spawn(queue_, [weak](std::stop_token) -> Platform::Task<void> {
        if (auto host = weak.lock()) co_await host->quiesceWriters();
    });
}

void ObserverHost::startPollTask() {
    std::weak_ptr<ObserverHost> weak = weak_from_this();
    pollTask_ = Platform::spawn(
        queue_,
        [weak, interval = *configuration_.pollInterval, &queue = queue_](std::stop_token stop) -> Platform::Task<void> {
            while (!stop.stop_requested()) {
                bool cancelled = false;
                try {
                    co_await queue.sleep(interval, stop);
                } catch (const Platform::CancellationError&) {
                    cancelled = true;
                }
                if (cancelled) co_return;
                auto host = weak.lock();
                if (!host || host->isStopped_) co_return;
                co_await host->processPendingCommands();
            }
        });
}

void ObserverHost::cancelPollTask() {
    if (!pollTask_) return;
    pollTask_->requestStop();
    pollTask_.reset();
}

} // namespace TarvoVuvoApp
