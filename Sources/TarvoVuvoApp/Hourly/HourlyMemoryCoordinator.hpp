#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/Spawn.hpp"
#include "Platform/Task.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Host/ObserverHostPipeline.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityWorking.hpp"
#include "TarvoVuvoApp/MemoryBrowsing/HourlyMemoryCoordinating.hpp"
#include "UnderstandingEngine/HourlyMemoryRunner.hpp"
#include "UnderstandingEngine/ModelSpendLedger.hpp"

namespace Platform {
class Background;
class MainQueue;
class UserDefaults;
} // namespace Platform

namespace UnderstandingEngine {
class HourlyMemoryStore;
class UnderstandingModelClient;
} // namespace UnderstandingEngine

namespace TarvoVuvoApp {

class MainQueueLatch;

// The user's lasting wish to have the chronicles on. Both functions may be called from any thread.
struct HourlyChroniclesPreference {
    static constexpr std::string_view key = "tarvo.hourly.chroniclesEnabled";

    std::function<bool()> read;
    std::function<void(bool)> write;

    // On when nothing is stored under `key`.
    static HourlyChroniclesPreference userDefaults(std::shared_ptr<Platform::UserDefaults> defaults);
    static HourlyChroniclesPreference inMemory(bool initial);
};

// The key the runner's model clients read: written on the main queue by a start, read on the
// runner's queue when a client is made.
class HourlyMemoryKey {
public:
    void set(std::string key) {
        const std::lock_guard lock(mutex_);
        key_ = std::move(key);
    }
    std::optional<std::string> get() const {
        const std::lock_guard lock(mutex_);
        return key_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> key_;
};

// The application's owner of the hourly memory: opens the store, builds the runner over it and
// publishes what the chronicles pages show. Follows every index commit, starts when wanted and
// model access exists, runs what is due after a wake, pauses for corrections and erases the
// history on request.
//
// Where it lives: on the main queue, like every field here. The runner lives on its own serial
// queue (the runner background's queue); the coordinator reaches it only by hopping there, and
// its snapshots come back through one posted closure each. Store reads run on the main
// background. Late results are dropped by four counters, each only growing on the main queue:
// `lifecycle` (starts), `dataRevision` (commit admissions), `reloadRevision` (refreshes) and
// `snapshotRevision` (runner snapshots).
class HourlyMemoryCoordinator final : public HourlyMemoryCoordinating,
                                      public ObserverHostPipeline::HourlyMemory,
                                      public std::enable_shared_from_this<HourlyMemoryCoordinator> {
public:
    using HistoryPurgeOutcome = ObserverHostPipeline::HourlyMemory::PurgeOutcome;
    enum class IndexAdmissionState { preparing, ready, failed };

    static constexpr std::int64_t pageSize = 48;
    static constexpr std::int64_t maximumArchiveBytes = 268'435'456;
    static constexpr double freshnessTargetSeconds = 360;

    struct Environment {
        Platform::MainQueue& queue;
        // Store reads of the pages; resumes on `queue`.
        Platform::Background& background;
        // The runner's own serial queue is this background's queue.
        Platform::Background& runnerBackground;
    };

    struct Arguments {
        std::filesystem::path directory;
        // Main queue: one closed hour's input from the local index.
        std::function<Platform::Task<UnderstandingEngine::HourlyMemoryProvidedInput>(Platform::Date)> inputProvider;
        // Main queue: hour starts with captured activity before the date, newest first, at most count.
        std::function<Platform::Task<std::vector<Platform::Date>>(Platform::Date, std::int64_t)> hourProvider;
        std::function<void()> pauseVazozer;
        std::function<Platform::Task<void>()> clearSources;
        // Any thread: the model client for a key (empty for the managed route).
        std::function<std::shared_ptr<UnderstandingEngine::UnderstandingModelClient>(const std::string&)> makeClient;
        std::function<UnderstandingEngine::ModelSpendLedgerSnapshot()> budgetSnapshot; // may be empty
        std::string apiKey;
        std::function<bool()> managedAccessReady; // may be empty
        std::function<Platform::Date()> clock;
        UnderstandingEngine::HourlyMemoryRunnerConfiguration configuration;
        bool autoStart = false;
        HourlyChroniclesPreference preference;
        // Empty: the hourly service.
        UnderstandingEngine::HourlyMemoryRunner::Analyzer analyze;
    };

    // Opens the store and builds the runner; a failure of either leaves them absent and shows
    // its message in `error`.
    static std::shared_ptr<HourlyMemoryCoordinator> make(Environment environment, Arguments arguments);
    // Use make().
    HourlyMemoryCoordinator(Environment environment, const Arguments& arguments);
    ~HourlyMemoryCoordinator() override;

    // ---- What the memory pages and the host read ----

    std::shared_ptr<UnderstandingEngine::HourlyMemoryReading> store() const override { return reading_; }
    bool isIndexReady() const override { return isIndexReady_; }
    bool isClearing() const override { return isClearing_; }
    const std::vector<UnderstandingEngine::HourlyMemoryRecord>& records() const override { return records_; }
    const Corrections& humanCorrections() const override { return humanCorrections_; }
    bool correctionPending() const override { return correctionPending_; }
    std::optional<std::string> error() const override { return error_; }
    std::optional<Platform::Date> vuvoRunAt() const override { return vuvoRunAt_; }
    bool isActive() const override { return isActive_; }
    bool isWorking() const override { return isWorking_; }

    const std::map<std::string, UnderstandingEngine::HourlyMemoryRunnerAudit>& audits() const { return audits_; }
    const std::optional<std::string>& notice() const { return notice_; }
    const std::optional<UnderstandingEngine::ModelSpendLedgerSnapshot>& spending() const { return spending_; }
    IndexAdmissionState indexAdmissionState() const { return indexAdmissionState_; }
    bool hasOlder() const { return hasOlder_; }
    bool isOlderPage() const { return isOlderPage_; }
    const std::shared_ptr<UnderstandingEngine::HourlyMemoryStore>& hourlyStore() const { return store_; }
    const std::shared_ptr<UnderstandingEngine::HourlyMemoryRunner>& runner() const { return runner_; }
    const HourlyChroniclesPreference& preference() const { return preference_; }

    // Written from outside: the key sheet, the host.
    const std::string& apiKey() const { return apiKey_; }
    void setAPIKey(std::string key);
    const std::optional<std::string>& credentialLoadWarning() const { return credentialLoadWarning_; }
    void setCredentialLoadWarning(std::optional<std::string> warning);
    std::int64_t correctionWriteCount() const { return correctionWriteCount_; }
    void setCorrectionWriteCount(std::int64_t count);

    // Hooks the host installs after construction.
    std::function<void()> beforeClear;
    std::function<Platform::Task<void>()> beforeSourceDeletion;
    std::function<Platform::Task<void>()> beforeIndexAdmission;

    bool hasModelAccess() const;
    // Main queue: whether the managed account may make model calls now; empty without an account.
    const std::function<bool()>& managedAccessReady() const { return managedAccessReady_; }
    bool canStart() const;

    // ---- Page and snapshots ----

    Platform::Task<void> refresh(std::stop_token stop = {});
    // The user text of an error: model errors, budget refusals, else the general unavailability.
    static std::string message(const std::exception_ptr& error);
    // The text of a failed audit's code.
    static std::string failureMessage(const std::optional<std::string>& code);
    static std::optional<std::string> modelFailureMessage(const std::string& code);
    static std::string noticeMessage(const std::string& code);
    // The error a page's audits call for: the cost and budget codes first, else the failed audit
    // that started last; without failed audits an audit failure text goes and any other stays.
    static std::optional<std::string>
    pageError(const std::map<std::string, UnderstandingEngine::HourlyMemoryRunnerAudit>& audits,
              const std::optional<std::string>& current);

    // The runner's backlog: the hours the index lists and those the store holds, each once,
    // newest first, at most `limit`.
    static std::vector<Platform::Date> mergeBacklog(const std::vector<Platform::Date>& provided,
                                                    const std::vector<Platform::Date>& stored, std::int64_t limit);

    // ---- Lifecycle ----

    Platform::Task<void> start();
    Platform::Task<void> startIfWanted();
    Platform::Task<void> stop();
    Platform::Task<void> retire() override;
    Platform::Task<void> wake();
    Platform::Task<void> retry(Platform::Date hour);
    Platform::Task<std::optional<UnderstandingEngine::HourlyMemoryRunnerAudit>> retryOnly(Platform::Date hour);
    Platform::Task<void> showOlder();
    Platform::Task<void> showRecent();

    // ---- Index commits and corrections ----

    // Queues the admission of `commit` (absent: forget the index). Returns the task to await, or
    // none when nothing may be queued.
    std::shared_ptr<MainQueueLatch> enqueueCommit(const std::optional<LocalActivityIndexCommit>& commit,
                                                  bool allowAutoStart);
    Platform::Task<void> receiveCommit(LocalActivityIndexCommit commit);
    Platform::Task<void> retryIndexAdmission();
    Platform::Task<void> invalidateCorrectedSources(std::unordered_set<Platform::UUID> sources,
                                                    std::optional<Platform::UUID> correctionID);

    // ---- Purge and key ----

    Platform::Task<HistoryPurgeOutcome> purgeHistory() override;
    Platform::Task<void> loadKey(std::filesystem::path file);

private:
    friend struct HourlyMemoryCoordinatorTestAccess;

    struct Running {
        Platform::TaskHandle handle;
        std::shared_ptr<MainQueueLatch> done;
    };

    void build(Arguments arguments);
    void receive(const UnderstandingEngine::HourlyMemoryRunnerSnapshot& snapshot);
    void scheduleReload();
    Running spawnTracked(std::function<Platform::Task<void>(std::stop_token)> body);
    Platform::Task<void> readSnapshot();
    Platform::Task<void> awaitReload();
    Platform::Task<void> onRunner(std::function<void(UnderstandingEngine::HourlyMemoryRunner&)> call);
    Platform::Task<void> runnerCommand(
        std::function<Platform::Task<void>(UnderstandingEngine::HourlyMemoryRunner&)> command);
    Platform::Task<void> applyCommit(LocalActivityIndexCommit commit, std::uint64_t revision, bool allowAutoStart,
                                     std::stop_token stop);
    void failAdmission(const LocalActivityIndexCommit& commit, const std::exception_ptr& error);
    Platform::Task<void> eraseWithoutRunner();
    void clearPage();
    void changed() { notifyChanged(); }

    Platform::MainQueue& queue_;
    Platform::Background& background_;
    Platform::Background& runnerBackground_;
    std::filesystem::path directory_;

    // Components.
    std::shared_ptr<UnderstandingEngine::HourlyMemoryStore> store_;
    std::shared_ptr<UnderstandingEngine::HourlyMemoryReading> reading_;
    std::shared_ptr<UnderstandingEngine::HourlyMemoryRunner> runner_;
    std::function<void()> pauseVazozer_;
    std::function<Platform::Task<void>()> clearSources_;
    std::function<bool()> managedAccessReady_;
    std::function<UnderstandingEngine::ModelSpendLedgerSnapshot()> budgetSnapshot_;
    bool autoStart_;
    HourlyChroniclesPreference preference_;
    std::shared_ptr<HourlyMemoryKey> key_ = std::make_shared<HourlyMemoryKey>();

    // Published.
    std::string apiKey_;
    std::optional<std::string> credentialLoadWarning_;
    std::vector<UnderstandingEngine::HourlyMemoryRecord> records_;
    std::map<std::string, UnderstandingEngine::HourlyMemoryRunnerAudit> audits_;
    bool isActive_ = false;
    bool isWorking_ = false;
    bool isClearing_ = false;
    bool isIndexReady_ = false;
    IndexAdmissionState indexAdmissionState_ = IndexAdmissionState::preparing;
    bool hasOlder_ = false;
    bool isOlderPage_ = false;
    bool correctionPending_ = false;
    std::int64_t correctionWriteCount_ = 0;
    Corrections humanCorrections_;
    std::optional<Platform::Date> vuvoRunAt_;
    std::optional<std::string> error_;
    std::optional<std::string> notice_;
    std::optional<UnderstandingEngine::ModelSpendLedgerSnapshot> spending_;

    // Bookkeeping.
    std::optional<Running> commitTask_;
    std::optional<Running> reloadTask_;
    bool requestedActive_ = false;
    bool isRetired_ = false;
    std::uint64_t lifecycle_ = 0;
    std::uint64_t dataRevision_ = 0;
    std::uint64_t reloadRevision_ = 0;
    std::uint64_t snapshotRevision_ = 0;
    std::optional<Platform::UUID> appliedGeneration_;
    std::optional<Platform::UUID> requestedGeneration_;
    std::optional<Platform::UUID> lastCommitID_;
    std::optional<LocalActivityIndexCommit> failedIndexAdmissionCommit_;
    Platform::Date pageBefore_;
    std::optional<std::string> lastAuditIdentity_;
};

} // namespace TarvoVuvoApp
