#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "ObserverResilience/ObserverControlContract.hpp"
#include "ObserverResilience/ObserverOwnerEffects.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/ObservableObject.hpp"
#include "Platform/Spawn.hpp"
#include "Platform/Task.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Host/ObserverHostConfiguration.hpp"
#include "TarvoVuvoApp/Host/ObserverHostPipeline.hpp"
#include "TarvoVuvoApp/Host/ShutdownDiagnostic.hpp"
#include "VazozerCore/VazozerRecord.hpp"
#include "VazozerRuntime/VazozerOwnerReport.hpp"
#include "VazozerRuntime/VazozerStorageControl.hpp"

namespace ObserverResilience {
class ObserverControlMailbox;
class ObserverOwnerRuntime;
class PrivateAtomicDirectory;
} // namespace ObserverResilience

namespace Platform {
class Accessibility;
class Background;
class Workspace;
} // namespace Platform

namespace VazozerCore {
class VazozerJournal;
}

namespace VazozerRuntime {
class VazozerSession;
}

namespace TarvoVuvoApp {

class HourlyMemoryCoordinator;
class LegacyCorrectionImporter;
class LocalCorrectionCoordinator;
class LocalActivityCoordinator;
class LocalQuestionContext;
class LocalQuestionCoordinator;
class TarvoGoalModelBudget;

class HostEffects;
class MainQueueLatch;
class PauseBoundaryMarker;

// The single capture owner of this computer and the composition root of the local pipeline. It
// takes the owner lease of its control folder, owns the capture journal and session, carries
// every pause, resume, stop and clear as an owner command and closes every writer in a fixed
// order at quit.
//
// Where it lives: on the main queue. It is created, used and destroyed there; every operation and
// every continuation of its coroutines runs there. Shared-owned (create() only): the session holds
// it weakly as its storage owner, its loops hold it weakly between steps and strongly while they
// await.
//
// What it guarantees:
// - One owner per control folder: a host that does not get the lease throws ownerRefused from
//   create() before it opens the journal or writes anything.
// - An observation is written only under the owner epoch in which it was admitted; a pause, stop or
//   clear in between turns its commit into a refusal.
// - Command processing is single-flight: one pass in flight, awaited by every caller; commands are
//   decided one at a time in issue order, an effect (the clear) inside the pass.
// - A pause, stop or clear that ends capturing leaves a pause boundary in the journal, or in
//   "pause-boundary.json" until the journal takes it; until then resume is refused.
// - stop() returns within the configuration's shutdownDeadline, whatever a writer does; each step
//   is recorded in "shutdown-diagnostic.json" before it starts.
// - Stopped and poisoned are final for the process: nothing is admitted, committed or posted.
class ObserverHost final : public Platform::ObservableObject,
                           public VazozerRuntime::VazozerStorageControl,
                           public std::enable_shared_from_this<ObserverHost> {
public:
    static constexpr double acknowledgementPollInterval = 0.01;

    // What the host runs on. The objects must outlive the host.
    struct Environment {
        Platform::MainQueue& queue;
        Platform::Background& background;
        // Given together, the capture session follows accessibility and workspace events.
        Platform::Accessibility* accessibility = nullptr;
        Platform::Workspace* workspace = nullptr;
        // The main bundle's identifier.
        std::optional<std::string> bundleIdentifier;
        // The hourly runner's own serial queue is this background's queue; null: `background`.
        Platform::Background* hourlyBackground = nullptr;
        // Where the questions' model calls run; it must use worker threads, since a call waits for
        // the main queue. Null: a pool of one thread that the host owns.
        Platform::Background* questionBackground = nullptr;
    };

    // Builds the host on the main queue: control folder (0700), owner lease and runtime, mailbox,
    // recovery of the last shutdown diagnostic and pause boundary, journal, capture session, then
    // the first owner report; starts the poll loop when configured. Throws ObserverHostError
    // (controlRootUnavailable, ownerRefused, ownerStateUnusable) or the error of a failed step;
    // whatever it had built is released, the lease included.
    static std::shared_ptr<ObserverHost> create(ObserverHostConfiguration configuration, Environment environment,
                                                ObserverHostPipeline pipeline = {});

    // The report a capture session shows when create() failed with `error`: refused with the
    // error's text for ownerRefused, unavailable with it otherwise; never capturing, epoch 0.
    static VazozerRuntime::VazozerOwnerReport ownerUnavailableReport(const std::exception_ptr& error);

    // The process's running host, held weakly; null until registered. Main queue only.
    static std::shared_ptr<ObserverHost> current();
    static void setCurrent(const std::shared_ptr<ObserverHost>& host);

    ~ObserverHost() override;
    ObserverHost(const ObserverHost&) = delete;
    ObserverHost& operator=(const ObserverHost&) = delete;

    // ---- Published state ----

    const VazozerRuntime::VazozerOwnerReport& report() const noexcept { return report_; }
    const std::shared_ptr<VazozerRuntime::VazozerSession>& session() const noexcept { return session_; }
    const ObserverHostConfiguration& configuration() const noexcept { return configuration_; }
    const ObserverHostPipeline& pipeline() const noexcept { return pipeline_; }
    // The coordinator the host built for local activity; null when the pipeline brought its own.
    const std::shared_ptr<LocalActivityCoordinator>& activityCoordinator() const noexcept { return activityCoordinator_; }
    // The hourly chronicles coordinator the host built over its activity coordinator; null when
    // the pipeline brought its own hourly member or there is no activity coordinator.
    const std::shared_ptr<HourlyMemoryCoordinator>& hourly() const noexcept { return hourlyCoordinator_; }
    // The corrections coordinator the host built beside its hourly coordinator; null without one.
    const std::shared_ptr<LocalCorrectionCoordinator>& corrections() const noexcept { return correctionCoordinator_; }
    // The questions coordinator and its context, built beside the hourly coordinator; null without
    // one or when the pipeline brought its own questions member.
    const std::shared_ptr<LocalQuestionCoordinator>& questions() const noexcept { return questionCoordinator_; }
    const std::shared_ptr<LocalQuestionContext>& questionContext() const noexcept { return questionContext_; }
    // The import of older corrections; null when the host has no claim memory to import from.
    const std::shared_ptr<LegacyCorrectionImporter>& correctionImporter() const noexcept { return correctionImporter_; }
    bool isStopped() const noexcept { return isStopped_; }
    bool isPoisoned() const noexcept { return poisoned_; }
    const std::optional<std::string>& failure() const noexcept { return failure_; }
    const std::optional<std::string>& lastEffectFailure() const noexcept { return lastEffectFailure_; }
    const std::optional<VazozerCore::VazozerRecord>& pendingBoundary() const noexcept { return pendingBoundary_; }
    bool boundaryUnrecoverable() const noexcept { return boundaryUnrecoverable_; }
    std::int64_t boundaryWrites() const noexcept { return boundaryWrites_; }

    // ---- Launch completion ----

    // Activates writing and editorial, starts the automatic idea loop and resumes capture when it
    // is to resume at launch and no owner effect is pending.
    Platform::Task<void> finishLaunch();
    // Single-flight activation of the sourced writing coordinator.
    Platform::Task<void> activateWriting();

    // ---- Shutdown ----

    // Starts tracing a shutdown: diagnostics are written from here on, outcome pending. The
    // termination handling calls it before it records terminationRequested; stop() calls it when
    // no trace is active.
    void beginShutdownTrace();
    bool shutdownDiagnosticActive() const noexcept { return shutdownDiagnosticActive_; }
    ShutdownOutcome shutdownOutcome() const noexcept { return shutdownOutcome_; }
    bool shutdownCompleted() const noexcept { return shutdownCompleted_; }
    // "shutdown_diagnostic_unreadable" (found at start) or "shutdown_diagnostic_write_failed".
    const std::optional<std::string>& shutdownDiagnosticError() const noexcept { return shutdownDiagnosticError_; }
    // Writes "shutdown-diagnostic.json" while a trace is active; never fails and never waits.
    // Once a stop was abandoned only the termination handling's phases are still written.
    void recordShutdown(ShutdownPhase phase, bool completed);
    // Stops the owner through its mailbox and closes every writer, tracing each step. Returns at
    // once when stopped; otherwise when the stop has run or `shutdownDeadline` has passed since it
    // began, whichever comes first. Single-flight: a second call awaits the first.
    Platform::Task<void> stop();
    // Closes the writers in their fixed order.
    Platform::Task<void> quiesceWriters();

    // ---- The capture session's owner ----

    std::optional<VazozerRuntime::VazozerObservationTicket> admitObservation(const Platform::UUID& id) override;
    Platform::Task<void> processPendingCommands() override;
    bool commitObservation(const VazozerRuntime::VazozerObservationTicket& ticket,
                           const VazozerCore::VazozerRecord& record, const std::string& encoded) override;
    void discardObservation(const VazozerRuntime::VazozerObservationTicket& ticket) override;
    VazozerCore::VazozerRecord readRecord(const Platform::UUID& id) override;
    Platform::Task<VazozerRuntime::VazozerCommandOutcome> requestResume() override;
    Platform::Task<VazozerRuntime::VazozerCommandOutcome> requestPause() override;
    Platform::Task<VazozerRuntime::VazozerCommandOutcome> requestClear() override;

    // Writes a command of `kind`, processes the mailbox and returns the command's outcome.
    Platform::Task<VazozerRuntime::VazozerCommandOutcome> post(ObserverResilience::ObserverCommandKind kind);
    static VazozerRuntime::VazozerCommandOutcome outcome(const ObserverResilience::ObserverAck& acknowledgement);

private:
    struct Passkey {
        explicit Passkey() = default;
    };
    // The automatic idea loop: stop it through `handle`, await its end on `ended`.
    struct IdeaLoop {
        Platform::TaskHandle handle;
        std::shared_ptr<MainQueueLatch> ended;
    };

public:
    ObserverHost(Passkey, ObserverHostConfiguration configuration, Environment environment,
                 ObserverHostPipeline pipeline);

private:
    // Construction after the object is shared: attach to the session, start what runs from launch.
    void start();
    // The hourly coordinator over the activity coordinator, with its hooks.
    void buildHourly(Platform::Background& runnerBackground);
    // The corrections over the hourly coordinator's store, with their hooks.
    void buildCorrections();
    // Drops what the corrections loaded and ends the running import.
    void invalidateCorrections();
    // Hands the activity coordinator's last index commit to the hourly coordinator when it changed.
    void handIndexCommit();
    // The questions coordinator over its context, before the corrections that invalidate it.
    void buildQuestions();
    // Drops the question context's packets (or, without a context, what the importer is doing).
    void invalidateQuestionContext();
    // The captured sources or the corrections changed: every answer given is stale.
    void questionSourcesDidChange();
    // The history is cleared: the questions and their saved history go.
    void clearQuestions();

    // Commands.
    Platform::Task<void> drive();
    Platform::Task<void> process(ObserverResilience::ObserverCommand command);
    Platform::Task<void> decide(const ObserverResilience::ObserverCommand& command);
    std::optional<std::string> hostGuard(const ObserverResilience::ObserverCommand& command);
    std::optional<std::string> incompletion(const ObserverResilience::ObserverCommand& command) const;
    void persistBoundary();
    void removeBoundaryMarker();
    Platform::Task<ObserverResilience::ObserverEffectOutcome>
    performEffect(ObserverResilience::ObserverEffectTicket ticket);
    Platform::Task<ObserverHostPipeline::HourlyMemory::PurgeOutcome> purgeHistory();
    Platform::Task<void> clearSources();
    Platform::Task<void> purgeDerivedMemoryUnderOwner();
    void fail(const std::exception_ptr& error);
    VazozerRuntime::VazozerOwnerReport currentReport() const;
    void publishReport();
    void revokeMeetingIdentity();
    void withdrawMeetingIdentity();
    void startPollTask();
    void cancelPollTask();

    // Shutdown.
    void startIdeaLoop(double interval);
    Platform::Task<void> runStop();
    void abandonStop();

    // Fixed.
    ObserverHostConfiguration configuration_;
    Platform::MainQueue& queue_;
    Platform::Background& background_;
    ObserverHostPipeline pipeline_;
    std::shared_ptr<LocalActivityCoordinator> activityCoordinator_;
    std::shared_ptr<HourlyMemoryCoordinator> hourlyCoordinator_;
    std::shared_ptr<LocalCorrectionCoordinator> correctionCoordinator_;
    std::shared_ptr<LegacyCorrectionImporter> correctionImporter_;
    // Declared before the coordinator that runs on it, so that it goes after it.
    std::unique_ptr<Platform::Background> ownedQuestionBackground_;
    std::shared_ptr<const TarvoGoalModelBudget> goalModelBudget_;
    std::shared_ptr<LocalQuestionContext> questionContext_;
    std::shared_ptr<LocalQuestionCoordinator> questionCoordinator_;
    Platform::Subscription historyWillClearSubscription_;
    Platform::Subscription commitSubscription_;
    std::optional<Platform::UUID> handedGeneration_;
    // The generation of the last commit that had one: answers go stale only once one was seen.
    std::optional<Platform::UUID> lastGeneration_;
    bool commitHanded_ = false;
    std::optional<Platform::UUID> handedCommitID_;
    Platform::Workspace* workspace_ = nullptr;
    Platform::Background* hourlyBackground_ = nullptr;
    Platform::Background* questionBackground_ = nullptr;
    std::optional<std::uint64_t> wakeObservation_;
    std::shared_ptr<HostEffects> effects_;
    std::unique_ptr<ObserverResilience::ObserverOwnerRuntime> runtime_;
    std::unique_ptr<ObserverResilience::ObserverControlMailbox> mailbox_;
    std::shared_ptr<ObserverResilience::PrivateAtomicDirectory> controlDirectory_;
    std::unique_ptr<PauseBoundaryMarker> boundaryMarker_;
    std::unique_ptr<VazozerCore::VazozerJournal> journal_;
    std::shared_ptr<VazozerRuntime::VazozerSession> session_;

    // Owner side.
    VazozerRuntime::VazozerOwnerReport report_;
    bool isStopped_ = false;
    bool poisoned_ = false;
    std::optional<std::string> failure_;
    std::optional<std::string> lastEffectFailure_;
    std::optional<VazozerCore::VazozerRecord> pendingBoundary_;
    bool boundaryUnrecoverable_ = false;
    std::int64_t boundaryWrites_ = 0;
    std::unordered_map<Platform::UUID, ObserverHostPipeline::MeetingAccountScope> meetingObservationScopes_;
    std::shared_ptr<MainQueueLatch> driving_;
    std::optional<Platform::TaskHandle> pollTask_;

    // Launch and shutdown.
    std::shared_ptr<IdeaLoop> automaticIdeasTask_;
    std::shared_ptr<MainQueueLatch> writingActivation_;
    bool isRetiringActivityForShutdown_ = false;
    bool shutdownDiagnosticActive_ = false;
    ShutdownOutcome shutdownOutcome_ = ShutdownOutcome::pending;
    bool shutdownCompleted_ = false;
    std::optional<std::string> shutdownDiagnosticError_;
    std::optional<ShutdownPhase> lastRecordedPhase_;
    std::optional<ShutdownPhase> abandonedPhase_;
    std::shared_ptr<MainQueueLatch> stopping_;
    Platform::ScopedTimer stopDeadline_;
};

} // namespace TarvoVuvoApp
