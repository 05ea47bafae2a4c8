// Construction of the observer host and its capture-owner side towards the session: admission,
// commit and discard of observations, and the owner report.

#include "TarvoVuvoApp/Host/ObserverHost.hpp"

#include "TarvoVuvoApp/LocalActivity/LocalActivityHostMember.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "ObserverResilience/ObserverControlMailbox.hpp"
#include "ObserverResilience/ObserverOwnerJournal.hpp"
#include "ObserverResilience/ObserverOwnerRuntime.hpp"
#include "ObserverResilience/PrivateAtomicDirectory.hpp"
#include "ObserverResilience/PrivateAtomicFileError.hpp"
#include "Platform/Background.hpp"
#include "Platform/Error.hpp"
#include "TarvoVuvoApp/Host/HostEffects.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMemoryCoordinator.hpp"
#include "Platform/Workspace.hpp"
#include "TarvoVuvoApp/Host/MainQueueLatch.hpp"
#include "TarvoVuvoApp/Host/ObserverHostError.hpp"
#include "TarvoVuvoApp/Host/PauseBoundaryMarker.hpp"
#include "VazozerCore/VazozerJournal.hpp"
#include "VazozerRuntime/VazozerSession.hpp"

namespace TarvoVuvoApp {

namespace fs = std::filesystem;
using ObserverResilience::ObserverOwnerState;
using VazozerCore::VazozerRecord;
using VazozerCore::VazozerStatus;
using VazozerRuntime::VazozerObservationTicket;
using VazozerRuntime::VazozerOwnerReport;

namespace {

std::weak_ptr<ObserverHost>& currentHost() {
    static std::weak_ptr<ObserverHost> host;
    return host;
}

[[noreturn]] void throwControlRootUnavailable(int code) {
    throw ObserverHostError::controlRootUnavailable(std::system_category().message(code));
}

// Creates `folder` and each missing parent with mode 0700; an existing folder is kept as it is
// (the owner's private directory repairs the control folder's own mode when it opens it).
void createPrivateFolder(const fs::path& folder) {
    fs::path path = fs::absolute(folder).lexically_normal();
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();

    std::vector<fs::path> missing;
    for (; path.has_relative_path(); path = path.parent_path()) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0) break;
        if (errno != ENOENT) throwControlRootUnavailable(errno);
        missing.push_back(path);
    }
    for (auto component = missing.rbegin(); component != missing.rend(); ++component) {
        if (::mkdir(component->c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            throwControlRootUnavailable(errno);
        }
        // The process umask may have narrowed the mode; widen it back to exactly owner-only.
        if (::chmod(component->c_str(), 0700) != 0) throwControlRootUnavailable(errno);
    }
}

} // namespace

// ---- Construction -------------------------------------------------------------------------------

std::shared_ptr<ObserverHost> ObserverHost::create(ObserverHostConfiguration configuration, Environment environment,
                                                   ObserverHostPipeline pipeline) {
    auto host = std::make_shared<ObserverHost>(Passkey{}, std::move(configuration), std::move(environment),
                                               std::move(pipeline));
    host->start();
    return host;
}

ObserverHost::ObserverHost(Passkey, ObserverHostConfiguration configuration, Environment environment,
                           ObserverHostPipeline pipeline)
    : configuration_(std::move(configuration)),
      queue_(environment.queue),
      background_(environment.background),
      pipeline_(std::move(pipeline)),
      workspace_(environment.workspace),
      hourlyBackground_(environment.hourlyBackground ? environment.hourlyBackground : &environment.background),
      questionBackground_(environment.questionBackground) {
    if (!configuration_.clock) configuration_.clock = std::make_shared<Platform::SystemClock>();
    const fs::path& controlRoot = configuration_.controlRoot;

    createPrivateFolder(controlRoot);
    effects_ = std::make_shared<HostEffects>();

    // Nothing outside the control folder is touched before the lease is held.
    try {
        runtime_ = ObserverResilience::ObserverOwnerRuntime::bootstrap(controlRoot, effects_, nullptr,
                                                                       configuration_.hooks, *configuration_.clock);
    } catch (const ObserverResilience::PrivateAtomicFileError& error) {
        if (error.kind() == ObserverResilience::PrivateAtomicFileError::Case::alreadyOwned)
            throw ObserverHostError::ownerRefused();
        throw;
    } catch (const ObserverResilience::ObserverOwnerJournalError& error) {
        throw ObserverHostError::ownerStateUnusable(error);
    }

    mailbox_ = std::make_unique<ObserverResilience::ObserverControlMailbox>(controlRoot, *configuration_.clock);
    controlDirectory_ = std::make_shared<ObserverResilience::PrivateAtomicDirectory>(controlRoot, false, true);
    boundaryMarker_ = std::make_unique<PauseBoundaryMarker>(controlDirectory_);

    try {
        const auto bytes =
            controlDirectory_->read(ShutdownDiagnostic::fileName, ShutdownDiagnostic::maximumBytes, false);
        if (bytes && ShutdownDiagnostic::decode(*bytes).schemaVersion != ShutdownDiagnostic::currentSchemaVersion)
            shutdownDiagnosticError_ = "shutdown_diagnostic_unreadable";
    } catch (...) {
        shutdownDiagnosticError_ = "shutdown_diagnostic_unreadable";
    }

    auto recovered = boundaryMarker_->recover();
    pendingBoundary_ = std::move(recovered.record);
    boundaryUnrecoverable_ = recovered.unrecoverable;

    journal_ = std::make_unique<VazozerCore::VazozerJournal>(configuration_.storageURL);

    session_ = VazozerRuntime::VazozerSession::create(
        VazozerRuntime::VazozerSession::Environment{
            .queue = queue_,
            .background = background_,
            .accessibility = environment.accessibility,
            .workspace = environment.workspace,
            .bundleIdentifier = std::move(environment.bundleIdentifier),
        },
        VazozerRuntime::VazozerSession::Configuration{
            .reader = configuration_.reader,
            .storageURL = configuration_.storageURL,
            .defaults = configuration_.defaults,
            .automaticScheduling = configuration_.automaticScheduling,
            .now = configuration_.now,
            .permissionCheck = configuration_.permissionCheck,
            .onSuccessfulVazozer = {},
        });

    report_ = currentReport();

    if (!pipeline_.activity && configuration_.makeActivityWorker) {
        auto member = std::make_shared<LocalActivityHostMember>(queue_, session_, configuration_.makeActivityWorker);
        activityCoordinator_ = member->coordinator();
        pipeline_.activity = std::move(member);
    }
    if (pipeline_.activity) {
        std::weak_ptr<ObserverHostPipeline::LocalActivity> activity = pipeline_.activity;
        effects_->committedGeneration = [activity]() -> std::optional<Platform::UUID> {
            if (auto coordinator = activity.lock()) return coordinator->lastIndexCommitGeneration();
            return std::nullopt;
        };
    }
}

void ObserverHost::start() {
    session_->attach(shared_from_this(), report_);
    if (!pipeline_.hourly && activityCoordinator_) buildHourly(*hourlyBackground_);
    if (!runtime_->pendingEffect() && !configuration_.resumeEmbeddedMeetingRecorder && pipeline_.meetings)
        pipeline_.meetings->startSyncIfEnabled();
    if (configuration_.activateActivity && pipeline_.activity) pipeline_.activity->activate();
    if (configuration_.pollInterval) startPollTask();
}

ObserverHost::~ObserverHost() {
    if (workspace_ && wakeObservation_) workspace_->removeObserver(*wakeObservation_);
    cancelPollTask();
    if (automaticIdeasTask_) automaticIdeasTask_->handle.requestStop();
}

// ---- Registration -------------------------------------------------------------------------------

std::shared_ptr<ObserverHost> ObserverHost::current() { return currentHost().lock(); }

void ObserverHost::setCurrent(const std::shared_ptr<ObserverHost>& host) { currentHost() = host; }

VazozerOwnerReport ObserverHost::ownerUnavailableReport(const std::exception_ptr& error) {
    const std::string text = Platform::describeError(error);
    try {
        std::rethrow_exception(error);
    } catch (const ObserverHostError& failure) {
        if (failure.kind() == ObserverHostError::Case::ownerRefused) return VazozerOwnerReport::refused(text);
    } catch (...) {
    }
    return VazozerOwnerReport::unavailable(text);
}

// ---- Report -------------------------------------------------------------------------------------

VazozerOwnerReport ObserverHost::currentReport() const {
    VazozerOwnerReport report;
    report.availability = poisoned_
                              ? VazozerOwnerReport::Availability::unavailable(failure_.value_or("owner interrupted"))
                              : VazozerOwnerReport::Availability::available();
    report.capturing = !poisoned_ && !isStopped_ && runtime_->state() == ObserverOwnerState::capturing;
    report.stopped = isStopped_;
    if (const auto& pending = runtime_->pendingEffect()) report.pendingEffect = std::string(toString(pending->kind));
    report.boundaryPending = pendingBoundary_.has_value() || boundaryUnrecoverable_;
    report.epoch = runtime_->epoch();
    report.lastFailure = lastEffectFailure_ ? lastEffectFailure_ : failure_;
    return report;
}

void ObserverHost::publishReport() {
    report_ = currentReport();
    session_->receive(report_);
    if (!report_.pendingEffect && !isStopped_ && !poisoned_ && pipeline_.corrections)
        pipeline_.corrections->setIsAdmissionClosed(false);
    notifyChanged();
}

// ---- Observations -------------------------------------------------------------------------------

std::optional<VazozerObservationTicket> ObserverHost::admitObservation(const Platform::UUID& id) {
    if (isStopped_ || poisoned_) return std::nullopt;
    const auto admission = runtime_->admitUnit(id);
    if (!admission) return std::nullopt;
    std::optional<ObserverHostPipeline::MeetingAccountScope> scope;
    if (pipeline_.meetings) scope = pipeline_.meetings->identityAccountScope();
    if (scope) {
        meetingObservationScopes_[admission->id] = std::move(*scope);
    } else {
        meetingObservationScopes_.erase(admission->id);
    }
    return VazozerObservationTicket{admission->id, admission->epoch};
}

bool ObserverHost::commitObservation(const VazozerObservationTicket& ticket, const VazozerRecord& record,
                                     const std::string& encoded) {
    std::optional<ObserverHostPipeline::MeetingAccountScope> scope;
    if (const auto found = meetingObservationScopes_.find(ticket.id); found != meetingObservationScopes_.end()) {
        scope = std::move(found->second);
        meetingObservationScopes_.erase(found);
    }
    if (isStopped_ || poisoned_) return false;

    // A failed folder flush after the file is in place still fails the commit: the record's
    // durability is not confirmed.
    const bool written =
        runtime_->commit({ticket.id, ticket.epoch}, [&] { journal_->appendEncoded(encoded, record.id); });
    if (!written) return false;
    if (!scope || !pipeline_.meetings) return true;

    std::optional<VazozerCore::VazozerSource> source;
    if (record.snapshot) {
        source = record.snapshot->source;
    } else if (record.status == VazozerStatus::unchanged && record.referenceID) {
        try {
            if (auto referenced = journal_->read(*record.referenceID).snapshot) source = referenced->source;
        } catch (...) {
        }
    }
    const bool identifies = record.status == VazozerStatus::captured || record.status == VazozerStatus::unchanged;
    if (source && source->bundleID && identifies) {
        pipeline_.meetings->updateMeetingIdentityContext(ObserverHostPipeline::MeetingIdentityContext{
            .recordID = record.id,
            .accountNamespace = scope->accountNamespace,
            .accountRevision = scope->accountRevision,
            .observerEpoch = ticket.epoch,
            .processID = source->processID,
            .bundleID = *source->bundleID,
            .windowID = source->windowID,
            .documentURL = source->documentURL,
            .observedAt = record.snapshot ? record.snapshot->startedAt : record.timestamp,
        });
    } else {
        withdrawMeetingIdentity();
    }
    return true;
}

void ObserverHost::discardObservation(const VazozerObservationTicket& ticket) {
    meetingObservationScopes_.erase(ticket.id);
    if (isStopped_ || poisoned_) return;
    runtime_->discard({ticket.id, ticket.epoch});
}

VazozerRecord ObserverHost::readRecord(const Platform::UUID& id) { return journal_->read(id); }

void ObserverHost::revokeMeetingIdentity() {
    meetingObservationScopes_.clear();
    withdrawMeetingIdentity();
}

void ObserverHost::withdrawMeetingIdentity() {
    if (pipeline_.meetingEngine) pipeline_.meetingEngine->invalidateMeetingIdentity();
}

} // namespace TarvoVuvoApp
