#include "VazozerRuntime/VazozerSession.hpp"

#include <stdexcept>
#include <utility>

#include "AXVazozer/AXActivityMonitor.hpp"
#include "AXVazozer/AccessibilityPermission.hpp"
#include "Platform/Clock.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/Text.hpp"
#include "Platform/UUID.hpp"
#include "Platform/UserDefaults.hpp"
#include "VazozerCore/VazozerReading.hpp"
#include "VazozerRuntime/VazozerSessionTexts.hpp"

namespace VazozerRuntime {

using VazozerCore::VazozerDiagnostic;
using VazozerCore::VazozerPolicy;
using VazozerCore::VazozerRecord;
using VazozerCore::VazozerStatus;

namespace {

constexpr std::int64_t policyMaxNodes = 8000;
constexpr std::int64_t policyMaxDepth = 80;
constexpr std::int64_t policyMaxCharacters = 2'000'000;
constexpr double policyMaxDuration = 1.2;

std::vector<std::string> sortedTexts(const std::set<std::string>& texts) { return {texts.begin(), texts.end()}; }

} // namespace

class VazozerSession::EventStream final : public Platform::ObservableObject {
public:
    void send() { notifyChanged(); }
};

// ---- Construction -------------------------------------------------------------------------------

std::shared_ptr<VazozerSession> VazozerSession::create(Environment environment, Configuration configuration) {
    if (!configuration.reader) throw std::invalid_argument("VazozerSession needs a reader.");
    return std::make_shared<VazozerSession>(Passkey{}, std::move(environment), std::move(configuration));
}

VazozerSession::VazozerSession(Passkey, Environment environment, Configuration configuration)
    : queue_(environment.queue),
      background_(environment.background),
      accessibility_(environment.accessibility),
      workspace_(environment.workspace),
      reader_(std::move(configuration.reader)),
      storageURL_(std::move(configuration.storageURL)),
      defaults_(std::move(configuration.defaults)),
      automaticScheduling_(configuration.automaticScheduling),
      now_(std::move(configuration.now)),
      permissionCheck_(std::move(configuration.permissionCheck)),
      onSuccessfulVazozer_(std::move(configuration.onSuccessfulVazozer)),
      historyWillClear_(std::make_unique<EventStream>()),
      owner_(VazozerOwnerReport::unavailable(std::string(SessionTexts::noOwner))) {
    if (!now_) now_ = [&queue = queue_] { return queue.clock().now(); };
    if (!permissionCheck_) {
        if (accessibility_ != nullptr && workspace_ != nullptr) {
            permissionCheck_ = [accessibility = accessibility_, workspace = workspace_] {
                return AXVazozer::AccessibilityPermission(*accessibility, *workspace).isGranted();
            };
        } else {
            permissionCheck_ = [] { return false; };
        }
    }
    if (!onSuccessfulVazozer_) onSuccessfulVazozer_ = [](Platform::Date) {};

    const auto& bundleID = environment.bundleIdentifier;
    policy_.ownBundleID = bundleID && !bundleID->empty() ? *bundleID : std::string(fallbackBundleID);
    policy_.maxNodes = policyMaxNodes;
    policy_.maxDepth = policyMaxDepth;
    policy_.maxCharacters = policyMaxCharacters;
    policy_.maxDuration = policyMaxDuration;

    if (defaults_) {
        if (auto stored = defaults_->stringArray(excludedBundleIDsKey)) {
            policy_.excludedBundleIDs = std::set<std::string>(stored->begin(), stored->end());
        }
        if (auto stored = defaults_->stringArray(excludedDomainsKey)) {
            // A stored domain that no longer normalizes (hand-edited file, older rules) is dropped
            // rather than refusing the whole list.
            std::set<std::string> domains;
            for (const auto& text : *stored) {
                if (auto domain = VazozerPolicy::normalizeDomain(text)) domains.insert(std::move(*domain));
            }
            policy_.excludedDomains = std::move(domains);
        }
        resumeAtLaunch_ = defaults_->boolean(resumeAtLaunchKey).value_or(false);
    }

    permissionGranted_ = permissionCheck_();
}

VazozerSession::~VazozerSession() {
    // The ticker holds the session weakly and would otherwise go on ticking for nothing.
    if (timer_) timer_->requestStop();
    if (monitor_) monitor_->stop();
    readStop_.request_stop();
}

// ---- Published state ------------------------------------------------------------------------------

void VazozerSession::setResumeAtLaunch(bool value) {
    resumeAtLaunch_ = value;
    if (defaults_) {
        try {
            defaults_->setBoolean(resumeAtLaunchKey, value);
        } catch (...) {
            // The choice stays in force for this run; the store has nobody to report to.
        }
    }
    notifyChanged();
}

Platform::Subscription VazozerSession::subscribeHistoryWillClear(std::function<void()> callback) {
    return historyWillClear_->subscribe(std::move(callback));
}

void VazozerSession::writeDefaults(std::string_view key, const std::vector<std::string>& texts) {
    try {
        defaults_->setStringArray(key, texts);
    } catch (...) {
        // The policy in memory is already the new one; the store has nobody to report to.
    }
}

void VazozerSession::insertRecord(VazozerRecord record) {
    records_.insert(records_.begin(), std::move(record));
    if (records_.size() > maximumRecords) records_.erase(records_.begin() + maximumRecords, records_.end());
}

// ---- Following the owner ------------------------------------------------------------------------

void VazozerSession::attach(const std::shared_ptr<VazozerStorageControl>& storage, VazozerOwnerReport report) {
    storage_ = storage;
    receive(std::move(report));
}

void VazozerSession::receive(VazozerOwnerReport report) {
    owner_ = std::move(report);
    if (owner_.capturing) {
        if (!isRunning_ && !storage_.expired()) beginReading();
    } else if (isRunning_) {
        endReading();
    }
    notifyChanged();
}

void VazozerSession::markOwnerUnavailable(VazozerOwnerReport report) {
    storage_.reset();
    endReading();
    owner_ = std::move(report);
    if (!owner_.availability.isAvailable()) lastError_ = owner_.availability.reason();
    notifyChanged();
}

void VazozerSession::suspendReading() {
    // A read in progress is stopped and its result dropped.
    ++policyEpoch_;
    readStop_.request_stop();
    readStop_ = std::stop_source();
    endReading();
    notifyChanged();
}

// ---- Pause boundary and history clear -----------------------------------------------------------

VazozerRecord VazozerSession::makePauseBoundary() const {
    return VazozerRecord{
        .id = Platform::UUID::random(),
        .timestamp = now_(),
        .status = VazozerStatus::unavailable,
        .snapshot = std::nullopt,
        .diagnostics = {SessionTexts::paused()},
        .referenceID = std::nullopt,
    };
}

void VazozerSession::boundaryDidPersist(const VazozerRecord& record) {
    lastPersisted_ = record;
    lastFingerprint_.reset();
    insertRecord(record);
    lastStatus_ = record.status;
    diagnostics_ = record.diagnostics;
    notifyChanged();
}

void VazozerSession::boundaryDidFail() {
    lastStatus_ = VazozerStatus::error;
    lastError_ = std::string(SessionTexts::boundaryUnrecorded);
    diagnostics_ = {SessionTexts::boundaryWriteFailed()};
    notifyChanged();
}

void VazozerSession::historyClearWillBegin() { historyWillClear_->send(); }

void VazozerSession::historyDidClear() {
    records_.clear();
    totalObservations_ = 0;
    ledger_ = VazozerCore::VazozerLedger();
    lastPersisted_.reset();
    lastFingerprint_.reset();
    lastError_.reset();
    diagnostics_ = {SessionTexts::historyCleared()};
    ++historyRevision_;
    notifyChanged();
}

void VazozerSession::historyClearDidFail(const std::string& message) {
    lastError_ = message;
    notifyChanged();
}

// ---- Permission ---------------------------------------------------------------------------------

void VazozerSession::requestPermission() {
    if (accessibility_ != nullptr && workspace_ != nullptr) {
        AXVazozer::AccessibilityPermission(*accessibility_, *workspace_).request();
    }
    refreshPermission();
}

void VazozerSession::openPermissionSettings() {
    if (accessibility_ != nullptr && workspace_ != nullptr) {
        AXVazozer::AccessibilityPermission(*accessibility_, *workspace_).openSettings();
    }
    refreshPermission();
}

bool VazozerSession::recheckPermission() {
    const bool wasGranted = permissionGranted_;
    permissionGranted_ = permissionCheck_();
    return permissionGranted_ != wasGranted;
}

void VazozerSession::refreshPermission() {
    const bool changed = recheckPermission();
    if (permissionGranted_ || !isRunning_) {
        if (changed) notifyChanged();
        return;
    }
    // Trust lost while capturing.
    ++policyEpoch_;
    endReading();
    lastStatus_ = VazozerStatus::unavailable;
    diagnostics_ = {SessionTexts::permissionRevoked()};
    notifyChanged();
    std::weak_ptr<VazozerSession> weak = weak_from_this();
    Platform::spawn(queue_, [weak](std::stop_token) -> Platform::Task<void> {
        auto self = weak.lock();
        if (!self) co_return;
        co_await self->pauseOwner();
    });
}

// ---- Exclusions ---------------------------------------------------------------------------------

Platform::Task<void> VazozerSession::updateExclusions(std::set<std::string> bundleIDs, std::set<std::string> domains) {
    return runUpdateExclusions(shared_from_this(), std::move(bundleIDs), std::move(domains));
}

Platform::Task<void> VazozerSession::runUpdateExclusions(std::shared_ptr<VazozerSession> self,
                                                         std::set<std::string> bundleIDs,
                                                         std::set<std::string> domains) {
    std::set<std::string> normalized;
    std::size_t validCount = 0;
    for (const auto& text : domains) {
        auto domain = VazozerPolicy::normalizeDomain(text);
        if (!domain) continue;
        ++validCount;
        normalized.insert(std::move(*domain));
    }
    ++self->policyEpoch_;

    if (validCount == domains.size()) {
        self->hasInvalidExclusions_ = false;
        std::set<std::string> identifiers;
        for (const auto& text : bundleIDs) {
            auto identifier = Platform::Text::trimmed(text);
            if (!identifier.empty()) identifiers.insert(std::move(identifier));
        }
        self->policy_.excludedBundleIDs = std::move(identifiers);
        self->policy_.excludedDomains = std::move(normalized);
        if (self->defaults_) {
            self->writeDefaults(excludedBundleIDsKey, sortedTexts(self->policy_.excludedBundleIDs));
            self->writeDefaults(excludedDomainsKey, sortedTexts(self->policy_.excludedDomains));
        }
        self->lastError_.reset();
        if (self->isRunning_) self->scheduleRead();
        self->notifyChanged();
        co_return;
    }

    // The previous lists stay in force (and stored); capture stops until a valid update.
    self->hasInvalidExclusions_ = true;
    const bool wasRunning = self->isRunning_;
    self->endReading();
    self->lastError_ = std::string(SessionTexts::invalidDomain);
    self->notifyChanged();
    if (wasRunning) co_await self->pauseOwner();
}

// ---- Commands -----------------------------------------------------------------------------------

Platform::Task<VazozerCommandOutcome> VazozerSession::ask(std::shared_ptr<VazozerStorageControl> owner,
                                                          OwnerRequest request) {
    std::optional<VazozerCommandOutcome> outcome;
    try {
        outcome = co_await (owner.get()->*request)();
    } catch (...) {
    }
    co_return outcome.value_or(VazozerCommandOutcome::interrupted());
}

Platform::Task<void> VazozerSession::pauseOwner() {
    auto owner = storage_.lock();
    if (!owner) co_return;
    const auto outcome = co_await ask(std::move(owner), &VazozerStorageControl::requestPause);
    apply(outcome, "pause");
    notifyChanged();
}

Platform::Task<void> VazozerSession::start(bool rememberIntent) { return runStart(shared_from_this(), rememberIntent); }

Platform::Task<void> VazozerSession::runStart(std::shared_ptr<VazozerSession> self, bool rememberIntent) {
    self->refreshPermission();
    if (self->hasInvalidExclusions_) {
        self->lastError_ = std::string(SessionTexts::invalidExclusions);
        self->notifyChanged();
        co_return;
    }
    if (!self->permissionGranted_) {
        self->lastStatus_ = VazozerStatus::unavailable;
        self->diagnostics_ = {SessionTexts::permissionNeededToStart()};
        self->notifyChanged();
        co_return;
    }
    auto owner = self->storage_.lock();
    if (!owner || !self->owner_.availability.isAvailable()) {
        self->showAvailability();
        self->notifyChanged();
        co_return;
    }
    if (self->isRunning_ || self->commandInFlight_) co_return;

    self->commandInFlight_ = true;
    const auto outcome = co_await ask(std::move(owner), &VazozerStorageControl::requestResume);
    self->apply(outcome, "resume");
    if (rememberIntent && outcome.isSuccess()) self->setResumeAtLaunch(true);
    self->commandInFlight_ = false;
    self->notifyChanged();
}

Platform::Task<void> VazozerSession::pause() { return runPause(shared_from_this()); }

Platform::Task<void> VazozerSession::runPause(std::shared_ptr<VazozerSession> self) {
    auto owner = self->storage_.lock();
    if (!self->isRunning_ || !owner || self->commandInFlight_) co_return;

    self->commandInFlight_ = true;
    const auto outcome = co_await ask(std::move(owner), &VazozerStorageControl::requestPause);
    self->apply(outcome, "pause");
    if (outcome.isSuccess()) self->setResumeAtLaunch(false);
    self->commandInFlight_ = false;
    self->notifyChanged();
}

Platform::Task<bool> VazozerSession::clearHistory() { return runClearHistory(shared_from_this()); }

Platform::Task<bool> VazozerSession::runClearHistory(std::shared_ptr<VazozerSession> self) {
    auto owner = self->storage_.lock();
    if (!owner || !self->owner_.availability.isAvailable()) {
        self->showAvailability();
        self->notifyChanged();
        co_return false;
    }
    if (self->commandInFlight_) co_return false;

    self->commandInFlight_ = true;
    const auto outcome = co_await ask(std::move(owner), &VazozerStorageControl::requestClear);
    self->apply(outcome, "clear");
    self->commandInFlight_ = false;
    self->notifyChanged();
    co_return outcome.kind() == VazozerCommandOutcome::Case::applied;
}

void VazozerSession::showAvailability() { lastError_ = owner_.availability.text(); }

void VazozerSession::apply(const VazozerCommandOutcome& outcome, std::string_view command) {
    const std::string name(command);
    switch (outcome.kind()) {
    case VazozerCommandOutcome::Case::refused:
        lastError_ = refusalMessage(command, outcome.payload());
        return;
    case VazozerCommandOutcome::Case::interrupted:
        // A pause whose boundary is still being recorded: the owner reports it on its own.
        if (outcome.payload() == "pause_boundary_unpersisted") return;
        lastError_ = "The " + name +
                     " was interrupted: the outcome of its effect is unknown. A new explicit clear can resolve this state.";
        return;
    case VazozerCommandOutcome::Case::unacknowledged:
        lastError_ = "No acknowledgement from the owner for the " + name + " command (" + outcome.payload().value_or("") +
                     "). It is not considered applied.";
        return;
    case VazozerCommandOutcome::Case::applied:
    case VazozerCommandOutcome::Case::alreadyApplied:
        return;
    }
}

std::string VazozerSession::refusalMessage(std::string_view command, const std::optional<std::string>& reason) {
    if (reason) {
        const std::string_view text = *reason;
        if (text == "pause_boundary_unpersisted") return std::string(SessionTexts::boundaryUnrecorded);
        if (text == "pause_boundary_unrecoverable") {
            return "The pause boundary kept before the restart is unreadable. Resume stays refused; clear the history "
                   "to start again without counting paused time.";
        }
        if (text == "accessibility_denied") return "Allow Accessibility before starting.";
        if (text == "vazozer_setup_required") {
            return "Open Tarvo to confirm your profile, choose local capture, and activate this computer.";
        }
        if (text == "invalid_exclusions") return std::string(SessionTexts::invalidExclusions);
        if (text.starts_with("pending_effect")) {
            return "A clear remained incomplete. Run the history clear again to resolve it before resuming.";
        }
        if (text.starts_with("purge_refused")) return "The clear was refused before any deletion; the sources are kept.";
        if (text == "issued_before_restart") return "The owner restarted; read its state again before trying again.";
    }
    std::string message = "The " + std::string(command) + " command was refused by the owner";
    if (reason) message += " (" + *reason + ")";
    return message + ".";
}

// ---- Snapshot of a record -----------------------------------------------------------------------

std::optional<VazozerCore::VazozerSnapshot> VazozerSession::resolve(const VazozerRecord& record) const {
    if (record.snapshot) return record.snapshot;
    if (!record.referenceID) return std::nullopt;
    auto owner = storage_.lock();
    if (!owner) return std::nullopt;
    try {
        return owner->readRecord(*record.referenceID).snapshot;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace VazozerRuntime
