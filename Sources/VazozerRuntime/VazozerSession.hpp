#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/ObservableObject.hpp"
#include "Platform/Spawn.hpp"
#include "Platform/Task.hpp"
#include "VazozerCore/ReadResult.hpp"
#include "VazozerCore/VazozerDiagnostic.hpp"
#include "VazozerCore/VazozerLedger.hpp"
#include "VazozerCore/VazozerPolicy.hpp"
#include "VazozerCore/VazozerRecord.hpp"
#include "VazozerCore/VazozerSnapshot.hpp"
#include "VazozerCore/VazozerStatus.hpp"
#include "VazozerRuntime/VazozerCommandOutcome.hpp"
#include "VazozerRuntime/VazozerObservationTicket.hpp"
#include "VazozerRuntime/VazozerOwnerReport.hpp"
#include "VazozerRuntime/VazozerStorageControl.hpp"

namespace Platform {
class Accessibility;
class Background;
class MainQueue;
class UserDefaults;
class Workspace;
} // namespace Platform

namespace VazozerCore {
class VazozerReading;
}

namespace AXVazozer {
class AXActivityMonitor;
}

namespace VazozerRuntime {

// The capture session: schedules reads of the frontmost window, turns their results into records,
// hands each record to the capture owner and publishes what happened; relays the user's start,
// pause, clear and exclusion edits to that owner.
//
// Where it lives: on the main queue. It is created, used and destroyed there; every operation,
// every notification and every continuation of its coroutines runs there. Only the reader call and
// the record encoding run on the Background pool, on copies. Shared-owned (create() only): the
// tasks it starts hold it weakly between steps and strongly while they await, so an in-flight read
// or command finishes against a live session.
//
// What it guarantees:
// - Nothing throws to the caller: every outcome is published (lastStatus, diagnostics, lastError).
// - At most one read at a time; triggers arriving during a read are dropped (the 0.5 s ticker asks
//   again). A read made stale by an exclusion update, a permission loss or a failure is dropped by
//   the policy epoch, re-checked after each wait.
// - The running state follows the owner's reports only: start, pause and clear change nothing
//   locally until the owner's next report. At most one user command awaits the owner at a time.
// - A record enters `records` (newest first, at most 300) only after the owner committed it.
//
// Observers: subscribe() (ObservableObject) is called after each change of the published state
// below; read the accessors from the callback.
class VazozerSession final : public Platform::ObservableObject, public std::enable_shared_from_this<VazozerSession> {
public:
    static constexpr std::string_view resumeAtLaunchKey = "resumeVazozerAtLaunch";
    static constexpr std::string_view excludedBundleIDsKey = "excludedBundleIDs";
    static constexpr std::string_view excludedDomainsKey = "excludedDomains";
    static constexpr std::string_view fallbackBundleID = "sh.tarvo.vuvo.vazozer";
    static constexpr std::size_t maximumRecords = 300;
    static constexpr double tickerInterval = 0.5;      // seconds, on the queue's monotonic clock
    static constexpr double repetitionInterval = 15;   // seconds between two commits of one state
    static constexpr double samplingGapThreshold = 1.0; // seconds between two read starts

    // What the session runs on.
    struct Environment {
        Platform::MainQueue& queue;
        Platform::Background& background; // the reader call and the record encoding
        // Given together, they let the session start an activity monitor while it reads and ask for
        // the Accessibility permission; without them only the ticker triggers reads.
        Platform::Accessibility* accessibility = nullptr;
        Platform::Workspace* workspace = nullptr;
        // The main bundle's identifier, the policy's own bundle id (fallbackBundleID when absent).
        std::optional<std::string> bundleIdentifier;
    };

    struct Configuration {
        std::shared_ptr<VazozerCore::VazozerReading> reader;
        std::filesystem::path storageURL;             // the folder of the capture's local data
        std::shared_ptr<Platform::UserDefaults> defaults; // exclusions and the resume choice; may be null
        bool automaticScheduling = true;              // start the activity monitor and the ticker
        std::function<Platform::Date()> now;          // empty: the queue clock's wall time
        // Empty: the Accessibility trust of the environment, or false without one.
        std::function<bool()> permissionCheck;
        std::function<void(Platform::Date)> onSuccessfulVazozer; // timestamp of each committed capture
    };

    // Builds the session on the queue's thread: policy from the defaults, resumeAtLaunch from the
    // defaults, permission checked once. No owner is attached and nothing is read. A reader is
    // required (std::invalid_argument otherwise).
    static std::shared_ptr<VazozerSession> create(Environment environment, Configuration configuration);

    ~VazozerSession() override;
    VazozerSession(const VazozerSession&) = delete;
    VazozerSession& operator=(const VazozerSession&) = delete;

    // ---- Published state ----

    bool isRunning() const noexcept { return isRunning_; }
    bool permissionGranted() const noexcept { return permissionGranted_; }
    // Committed records, newest first, at most maximumRecords.
    const std::vector<VazozerCore::VazozerRecord>& records() const noexcept { return records_; }
    VazozerCore::VazozerStatus lastStatus() const noexcept { return lastStatus_; }
    const std::vector<VazozerCore::VazozerDiagnostic>& diagnostics() const noexcept { return diagnostics_; }
    const std::optional<std::string>& lastError() const noexcept { return lastError_; }
    const VazozerCore::VazozerPolicy& policy() const noexcept { return policy_; }
    // Committed records of status `captured` since construction or the last history clear.
    std::int64_t totalObservations() const noexcept { return totalObservations_; }
    // Grows by one after each completed history clear.
    std::uint64_t historyRevision() const noexcept { return historyRevision_; }
    const VazozerOwnerReport& owner() const noexcept { return owner_; }
    bool resumeAtLaunch() const noexcept { return resumeAtLaunch_; }
    // Written at once to the user default resumeAtLaunchKey (write failures are not reported).
    void setResumeAtLaunch(bool value);

    // ---- Other state ----

    const std::filesystem::path& storageURL() const noexcept { return storageURL_; }
    // The last exclusion update held an invalid domain; starts are refused until a valid one.
    bool hasInvalidExclusions() const noexcept { return hasInvalidExclusions_; }
    // Called once just before the owner deletes the local history (history clear).
    Platform::Subscription subscribeHistoryWillClear(std::function<void()> callback);

    // ---- The owner's side ----

    // Keeps `storage` weakly, then handles `report` as receive() does.
    void attach(const std::shared_ptr<VazozerStorageControl>& storage, VazozerOwnerReport report);
    // The owner's new state; reading begins or ends with its `capturing`.
    void receive(VazozerOwnerReport report);
    // Detaches the owner and ends reading; shows a refused or unavailable report's text as lastError.
    void markOwnerUnavailable(VazozerOwnerReport report);
    // Ends reading without telling the owner.
    void suspendReading();
    // The pause boundary record for the owner to write; changes nothing here.
    VazozerCore::VazozerRecord makePauseBoundary() const;
    void boundaryDidPersist(const VazozerCore::VazozerRecord& record);
    void boundaryDidFail();
    void historyClearWillBegin();
    void historyDidClear();
    void historyClearDidFail(const std::string& message);

    // ---- The user's side (views start the Tasks with Platform::spawn and read the outcome from the
    // published state; each Task keeps the session alive until it ends) ----

    void requestPermission();
    void openPermissionSettings();
    void refreshPermission();
    Platform::Task<void> updateExclusions(std::set<std::string> bundleIDs, std::set<std::string> domains);
    Platform::Task<void> start(bool rememberIntent);
    Platform::Task<void> pause();
    // True only when the owner applied the clear.
    Platform::Task<bool> clearHistory();

    // The snapshot a record shows: its own, else (one level) that of the record it refers to, read
    // through the owner; absent when there is none or the read fails.
    std::optional<VazozerCore::VazozerSnapshot> resolve(const VazozerCore::VazozerRecord& record) const;

    // Asks for one read soon (no effect unless running and idle). The activity monitor and the
    // ticker call it; a host with automatic scheduling off may call it too.
    void scheduleRead();

private:
    struct Passkey {
        explicit Passkey() = default;
    };
    class EventStream;
    struct ReadAttempt;

public:
    VazozerSession(Passkey, Environment environment, Configuration configuration);

private:
    // Command outcomes and their texts.
    void apply(const VazozerCommandOutcome& outcome, std::string_view command);
    static std::string refusalMessage(std::string_view command, const std::optional<std::string>& reason);
    void showAvailability();
    // Reads the permission again; true when it changed.
    bool recheckPermission();
    void insertRecord(VazozerCore::VazozerRecord record);

    using OwnerRequest = Platform::Task<VazozerCommandOutcome> (VazozerStorageControl::*)();
    // Awaits one owner command; an owner that throws instead of answering counts as an interrupted
    // command, whose effect is unknown.
    static Platform::Task<VazozerCommandOutcome> ask(std::shared_ptr<VazozerStorageControl> owner, OwnerRequest request);
    // The session's own pause (permission lost, invalid exclusions, failed record), outside
    // commandInFlight_.
    Platform::Task<void> pauseOwner();

    static Platform::Task<void> runUpdateExclusions(std::shared_ptr<VazozerSession> self, std::set<std::string> bundleIDs,
                                                    std::set<std::string> domains);
    static Platform::Task<void> runStart(std::shared_ptr<VazozerSession> self, bool rememberIntent);
    static Platform::Task<void> runPause(std::shared_ptr<VazozerSession> self);
    static Platform::Task<bool> runClearHistory(std::shared_ptr<VazozerSession> self);

    // Read loop.
    void beginReading();
    void endReading();
    Platform::Task<void> vazozerOnce();
    Platform::Task<void> recordResult(ReadAttempt& attempt, VazozerCore::ReadResult result);
    Platform::Task<void> failRecord();
    void reportOwnerFailure(const std::exception_ptr& error);
    void discardIgnoringErrors(const VazozerObservationTicket& ticket);
    void discardOrThrow(const VazozerObservationTicket& ticket);
    static std::string fingerprint(const VazozerCore::VazozerRecord& record);

    void writeDefaults(std::string_view key, const std::vector<std::string>& texts);

    // Fixed.
    Platform::MainQueue& queue_;
    Platform::Background& background_;
    Platform::Accessibility* accessibility_;
    Platform::Workspace* workspace_;
    std::shared_ptr<VazozerCore::VazozerReading> reader_;
    std::filesystem::path storageURL_;
    std::shared_ptr<Platform::UserDefaults> defaults_;
    bool automaticScheduling_;
    std::function<Platform::Date()> now_;
    std::function<bool()> permissionCheck_;
    std::function<void(Platform::Date)> onSuccessfulVazozer_;
    std::unique_ptr<EventStream> historyWillClear_;

    // Published.
    bool isRunning_ = false;
    bool permissionGranted_ = false;
    std::vector<VazozerCore::VazozerRecord> records_;
    VazozerCore::VazozerStatus lastStatus_ = VazozerCore::VazozerStatus::unavailable;
    std::vector<VazozerCore::VazozerDiagnostic> diagnostics_;
    std::optional<std::string> lastError_;
    VazozerCore::VazozerPolicy policy_;
    std::int64_t totalObservations_ = 0;
    std::uint64_t historyRevision_ = 0;
    VazozerOwnerReport owner_;
    bool resumeAtLaunch_ = false;

    // Internal.
    std::weak_ptr<VazozerStorageControl> storage_;
    VazozerCore::VazozerLedger ledger_;
    std::uint64_t policyEpoch_ = 0; // raised by every event that makes a read in progress stale
    bool readInProgress_ = false;
    bool commandInFlight_ = false;
    std::optional<Platform::TaskHandle> timer_;
    // Stops the reader of a read in progress when reading is suspended or the session goes away: a
    // read that waits on the main queue must not outlive it.
    std::stop_source readStop_;
    std::unique_ptr<AXVazozer::AXActivityMonitor> monitor_;
    std::optional<Platform::Date> lastAttemptAt_;
    std::optional<VazozerCore::VazozerRecord> lastPersisted_;
    std::optional<std::string> lastFingerprint_;
    bool hasInvalidExclusions_ = false;
};

} // namespace VazozerRuntime
