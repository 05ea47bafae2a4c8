// Launch completion and shutdown of the observer host: finishLaunch brings the writing and
// editorial side up and resumes capture; stop takes the owner down through its mailbox and closes
// the writers in a fixed order, tracing each step in shutdown-diagnostic.json before it starts.
//
// A stop is bounded: past the configuration's shutdownDeadline it returns whatever a writer is
// doing, records the abandonment, and leaves the rest running for the process's exit to end.

#include <utility>

#include "ObserverResilience/ObserverOwnerRuntime.hpp"
#include "ObserverResilience/PrivateAtomicDirectory.hpp"
#include "Platform/Error.hpp"
#include "Platform/Spawn.hpp"
#include "TarvoVuvoApp/Host/MainQueueLatch.hpp"
#include "TarvoVuvoApp/Host/ObserverHost.hpp"
#include "VazozerRuntime/VazozerSession.hpp"

namespace TarvoVuvoApp {

using ObserverResilience::ObserverCommandKind;

namespace {

// The termination handling's own phases, still written after a stop was abandoned.
bool isApplicationPhase(ShutdownPhase phase) {
    return phase == ShutdownPhase::terminationRequested || phase == ShutdownPhase::replyToAppKit;
}

} // namespace

// ---- Launch completion --------------------------------------------------------------------------

Platform::Task<void> ObserverHost::finishLaunch() {
    const auto self = shared_from_this();
    co_await activateWriting();
    if (const auto editorial = pipeline_.editorial) co_await editorial->activate();
    if (configuration_.automaticIdeasInterval && !automaticIdeasTask_ && !isStopped_ && pipeline_.editorial)
        startIdeaLoop(*configuration_.automaticIdeasInterval);

    const bool resume = configuration_.resumeAtLaunch.value_or(session_->resumeAtLaunch());
    // An effect left pending (an interrupted clear) keeps capture paused until a clear resolves it.
    if (resume && !isStopped_ && !runtime_->pendingEffect()) co_await session_->start(false);
}

Platform::Task<void> ObserverHost::activateWriting() {
    const auto self = shared_from_this();
    if (auto flight = writingActivation_) {
        co_await flight->wait();
        co_return;
    }
    const auto writing = pipeline_.writing;
    if (!writing) co_return;

    auto flight = std::make_shared<MainQueueLatch>(queue_);
    writingActivation_ = flight;
    std::weak_ptr<ObserverHost> weak = self;
    Platform::spawn(queue_, [weak, writing, flight](std::stop_token) -> Platform::Task<void> {
        co_await writing->activate();
        if (auto host = weak.lock(); host && host->writingActivation_ == flight) host->writingActivation_.reset();
        flight->open();
    });
    co_await flight->wait();
}

void ObserverHost::startIdeaLoop(double interval) {
    auto ended = std::make_shared<MainQueueLatch>(queue_);
    std::weak_ptr<ObserverHost> weak = weak_from_this();
    auto handle =
        Platform::spawn(queue_, [weak, interval, ended, &queue = queue_](std::stop_token stop) -> Platform::Task<void> {
            while (!stop.stop_requested()) {
                std::shared_ptr<ObserverHostPipeline::Editorial> editorial;
                if (auto host = weak.lock(); host && !host->isStopped_) editorial = host->pipeline_.editorial;
                if (!editorial) break;
                co_await editorial->prepareAutomaticIdeasIfNeeded();
                editorial.reset();
                // Counted from the end of the preparation.
                bool cancelled = false;
                try {
                    co_await queue.sleep(interval, stop);
                } catch (const Platform::CancellationError&) {
                    cancelled = true;
                }
                if (cancelled) break;
            }
            ended->open();
        });
    automaticIdeasTask_ = std::make_shared<IdeaLoop>(IdeaLoop{std::move(handle), std::move(ended)});
}

// ---- Shutdown trace -----------------------------------------------------------------------------

void ObserverHost::beginShutdownTrace() {
    shutdownDiagnosticActive_ = true;
    // A stop abandoned at its deadline stays recorded as such for the rest of the process.
    if (shutdownOutcome_ == ShutdownOutcome::abandoned) return;
    shutdownOutcome_ = ShutdownOutcome::pending;
    shutdownCompleted_ = false;
}

void ObserverHost::recordShutdown(ShutdownPhase phase, bool completed) {
    if (!shutdownDiagnosticActive_) return;
    const bool stopStep = !isApplicationPhase(phase) && phase != ShutdownPhase::deadlineExceeded;
    if (stopStep) {
        // The abandoned stop goes on in the background; its late steps must not hide where it hung.
        if (shutdownOutcome_ == ShutdownOutcome::abandoned) return;
        lastRecordedPhase_ = phase;
    }

    ShutdownDiagnostic diagnostic;
    diagnostic.phase = phase;
    diagnostic.updatedAt = configuration_.clock->now();
    diagnostic.outcome = shutdownOutcome_;
    diagnostic.completed = completed;
    diagnostic.abandonedPhase = abandonedPhase_;
    try {
        controlDirectory_->write(diagnostic.encoded(), ShutdownDiagnostic::fileName);
    } catch (...) {
        shutdownDiagnosticError_ = "shutdown_diagnostic_write_failed";
        lastEffectFailure_ = "shutdown_diagnostic_write_failed";
    }
}

// ---- Stop ---------------------------------------------------------------------------------------

Platform::Task<void> ObserverHost::stop() {
    const auto self = shared_from_this();
    if (isStopped_) co_return;
    if (!stopping_) {
        if (!shutdownDiagnosticActive_) beginShutdownTrace();
        recordShutdown(ShutdownPhase::hostStopEntered, false);
        cancelPollTask();

        auto flight = std::make_shared<MainQueueLatch>(queue_);
        stopping_ = flight;
        std::weak_ptr<ObserverHost> weak = self;
        stopDeadline_ = Platform::ScopedTimer(queue_.postAfter(configuration_.shutdownDeadline, [weak] {
            if (auto host = weak.lock()) host->abandonStop();
        }));
        Platform::spawn(queue_, [weak, flight](std::stop_token) -> Platform::Task<void> {
            if (auto host = weak.lock()) {
                co_await host->runStop();
                // A stop that ran to its end may be tried again; an abandoned one may not.
                if (!flight->isOpen()) {
                    host->stopDeadline_.reset();
                    if (host->stopping_ == flight) host->stopping_.reset();
                }
            }
            flight->open();
        });
    }
    const auto flight = stopping_;
    co_await flight->wait();
}

Platform::Task<void> ObserverHost::runStop() {
    const auto outcome = co_await post(ObserverCommandKind::stop);
    if (shutdownOutcome_ != ShutdownOutcome::abandoned) {
        if (outcome.isSuccess()) {
            shutdownOutcome_ = ShutdownOutcome::acknowledged;
            recordShutdown(ShutdownPhase::stopAcknowledged, false);
        } else {
            shutdownOutcome_ = ShutdownOutcome::notAcknowledged;
            recordShutdown(ShutdownPhase::stopNotAcknowledged, false);
        }
    }
    co_await quiesceWriters();
    if (shutdownOutcome_ == ShutdownOutcome::acknowledged && isStopped_) {
        shutdownOutcome_ = ShutdownOutcome::completed;
        shutdownCompleted_ = true;
        recordShutdown(ShutdownPhase::stopCompleted, true);
    }
}

void ObserverHost::abandonStop() {
    const auto flight = stopping_;
    if (!flight || flight->isOpen()) return;
    abandonedPhase_ = lastRecordedPhase_;
    shutdownOutcome_ = ShutdownOutcome::abandoned;
    recordShutdown(ShutdownPhase::deadlineExceeded, false);
    flight->open();
}

Platform::Task<void> ObserverHost::quiesceWriters() {
    const auto self = shared_from_this();
    if (automaticIdeasTask_) automaticIdeasTask_->handle.requestStop();

    if (const auto meetings = pipeline_.meetings) co_await meetings->close();

    recordShutdown(ShutdownPhase::editorial, false);
    if (const auto editorial = pipeline_.editorial) co_await editorial->close();

    recordShutdown(ShutdownPhase::automaticIdeas, false);
    if (const auto loop = automaticIdeasTask_) {
        const auto ended = loop->ended;
        co_await ended->wait();
        if (automaticIdeasTask_ == loop) automaticIdeasTask_.reset();
    }

    recordShutdown(ShutdownPhase::writing, false);
    if (const auto writing = pipeline_.writing) co_await writing->close();

    recordShutdown(ShutdownPhase::writing, false);
    if (const auto activation = writingActivation_) co_await activation->wait();

    recordShutdown(ShutdownPhase::corrections, false);
    if (const auto corrections = pipeline_.corrections) co_await corrections->closeAdmission();

    recordShutdown(ShutdownPhase::questions, false);
    if (const auto questions = pipeline_.questions) co_await questions->closeAdmission();

    recordShutdown(ShutdownPhase::memory, false);
    if (const auto memory = pipeline_.memory) co_await memory->closeAdmission();

    isRetiringActivityForShutdown_ = true;
    recordShutdown(ShutdownPhase::activityIndex, false);
    if (const auto activity = pipeline_.activity) co_await activity->retire({});
    isRetiringActivityForShutdown_ = false;

    recordShutdown(ShutdownPhase::hourly, false);
    if (const auto hourly = pipeline_.hourly) co_await hourly->retire();
}

} // namespace TarvoVuvoApp
