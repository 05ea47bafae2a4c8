#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/Spawn.hpp"
#include "Platform/Task.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/HourlyMemoryAttemptAudit.hpp"
#include "UnderstandingEngine/HourlyMemoryRunnerAudit.hpp"
#include "UnderstandingEngine/HourlyMemoryRunnerConfiguration.hpp"
#include "UnderstandingEngine/HourlyMemoryRunnerError.hpp"

namespace Platform {
class Background;
class Clock;
class MainQueue;
} // namespace Platform

namespace UnderstandingEngine {

class HourlyMemoryStore;
class HourlyRunnerAuditBox;
class HourlyRunnerAuditJournal;
class UnderstandingModelClient;
struct HourlyMemoryReport;
struct HourlyMemoryUpdateTicket;

// Decides which closed UTC hour becomes an hourly chronicle, and when: 30 s after every hour
// boundary, and every second while older hours or changed hours remain. A pass takes the latest
// closed hour, then the hours the user asked to retry, then changed hours, then the backlog of
// older hours page by page, newest first. Every fresh run of an hour is audited in the journal
// before any model request goes out.
//
// Where it lives: every operation but `latestAudit` runs on the runner's own serial queue (the
// queue of the Background it is given). The synchronous ones (`snapshot`, `start`, `stop`,
// `markCommitted`) must be called there; the async commands first move there when awaited from
// elsewhere, and the awaiting coroutine continues on the runner's queue afterwards. The store, the
// providers and the analysis are waited for off the queue, and those waits are the only points
// where a pass and the commands interleave. `onChange` is called on the runner's queue.
//
// Late work is dropped by one rule: `epoch_` rises with every command that makes work in flight
// obsolete (stop, start, a generation switch, a paused retry), and every wait is followed by a
// check that the runner is still active, not transitioning, in the same epoch and not cancelled.
// A pass clears its own bookkeeping only while `workID_` still names it, and an hour's dirty mark
// goes only while its commit counter is the one read when the hour was chosen.
class HourlyMemoryRunner : public std::enable_shared_from_this<HourlyMemoryRunner> {
public:
    // Reads the hour that starts at the given time from the capture index; the task must finish on
    // the runner's queue.
    using InputProvider = std::function<Platform::Task<HourlyMemoryProvidedInput>(Platform::Date hour)>;
    // Up to `limit` hour starts strictly before `start` worth processing, newest first; the task
    // must finish on the runner's queue.
    using BacklogProvider = std::function<Platform::Task<std::vector<Platform::Date>>(Platform::Date start, std::int64_t limit)>;
    // A new model client for one fresh run.
    using ClientFactory = std::function<std::shared_ptr<UnderstandingModelClient>()>;
    using WallClock = std::function<Platform::Date()>;
    using ChangeCallback = std::function<void(const HourlyMemoryRunnerSnapshot&)>;

    // What one hour's analysis is given besides its input and client.
    struct AnalysisLimits {
        double maximumCostUSD = 0;
        bool allowRepair = false;
        double maximumRepairCostUSD = 0;
        std::int64_t maximumInputBytes = 0;
        std::int64_t maximumClientOutputTokens = 0;
    };
    // The hour analysis: called off the runner's queue, synchronously, honouring `stop`.
    using Analyzer = std::function<HourlyMemoryRun(const HourlyMemoryInput& input, UnderstandingModelClient& client,
                                                   const AnalysisLimits& limits,
                                                   const HourlyMemoryAuditCallback& onAuditChange, std::stop_token stop)>;

    struct Collaborators {
        // Runs the store's calls and the analysis; its queue is the runner's queue.
        Platform::Background& background;
        std::shared_ptr<HourlyMemoryStore> store;
        std::filesystem::path auditDirectory;
        InputProvider inputProvider;
        BacklogProvider backlogProvider;
        ClientFactory makeClient;
        // Absent: the hourly service, timing its runs on the runner's queue's clock.
        Analyzer analyze;
        WallClock clock;
    };

    // The hourly service as the runner's analysis.
    static Analyzer serviceAnalyzer(const Platform::Clock& clock);

    static constexpr std::size_t maximumDirtyHours = 4096;
    static constexpr std::int64_t maximumClientOutputTokens = 4000;
    static constexpr std::int64_t historyVersions = 168;
    // The timer re-reads the continuous clock at least this often, so a wait that the computer
    // slept through ends soon after it wakes.
    static constexpr double suspendCheckSeconds = 10;

    // Throws invalidConfiguration before anything is created, or what opening the journal throws.
    // A new runner is stopped and has published nothing.
    static std::shared_ptr<HourlyMemoryRunner> make(Collaborators collaborators,
                                                    HourlyMemoryRunnerConfiguration configuration,
                                                    ChangeCallback onChange = {});
    ~HourlyMemoryRunner();

    HourlyMemoryRunnerSnapshot snapshot() const;

    // Commands; see the state table in HourlyMemoryRunner.cpp.
    void start();
    void stop();
    Platform::Task<void> quiesce();
    Platform::Task<void> clear();
    Platform::Task<void> replaceGeneration(Platform::UUID id);
    void markCommitted(const std::vector<Platform::Date>& timestamps);
    Platform::Task<void> retry(Platform::Date hour);
    Platform::Task<void> retryOnly(Platform::Date hour);
    Platform::Task<void> retryOnlyWhilePaused(Platform::Date hour);
    Platform::Task<void> runDue();

    // From any thread: the audit in the receipt of this hour and input, absent when there is none.
    std::optional<HourlyMemoryRunnerAudit> latestAudit(Platform::Date hour, const std::string& inputDigest);

    // Start of the hour that contains `t`, and the latest hour closed (30 s after its end) at `now`.
    static double hourStartOf(double t);
    static double latestClosedHour(double now);

private:
    friend struct HourlyMemoryRunnerTestAccess;
    struct PassCompletion;
    enum class Transition { none, clearing, clearFailed, replacing, replaceFailed };

    HourlyMemoryRunner(Collaborators collaborators, HourlyMemoryRunnerConfiguration configuration, ChangeCallback onChange);

    // Publishing and state checks.
    void publish();
    void checkJournal();
    bool transitioning() const noexcept { return transition_ != Transition::none; }
    bool stillCurrent(std::uint64_t epoch, const std::stop_token& stop) const;
    void ensureCurrent(std::uint64_t epoch, const std::stop_token& stop) const;
    double now() const;
    void resetBacklog();
    void validateRetryHour(Platform::Date hour) const;
    std::uint64_t hourRevision(double hour) const;

    // Passes (HourlyMemoryRunnerPass.cpp).
    Platform::Task<void> run(std::optional<double> only);
    Platform::Task<void> drain(std::uint64_t epoch, Platform::UUID workID, std::optional<double> only, std::stop_token stop);
    Platform::Task<std::optional<double>> vuvoHour(const std::set<double>& seen, std::uint64_t epoch, std::stop_token stop);
    void startTimer();
    std::optional<double> vuvoDelay();
    static Platform::Task<void> timerLoop(std::weak_ptr<HourlyMemoryRunner> weak, std::stop_token stop);

    // One hour (HourlyMemoryRunnerProcess.cpp).
    Platform::Task<bool> process(double hour, std::uint64_t revisionAtStart, std::uint64_t epoch, std::stop_token stop);
    Platform::Task<bool> fail(std::exception_ptr error, double hour, std::uint64_t revisionAtStart, std::uint64_t epoch,
                              const std::stop_token& stop, HourlyRunnerAuditBox& box);
    Platform::Task<void> finish(const HourlyMemoryReport& report, const HourlyMemoryProvidedInput& provided,
                                const HourlyMemoryUpdateTicket& ticket, const std::string& digest,
                                std::uint64_t hourRevision, std::uint64_t epoch, std::stop_token stop);
    Platform::Task<HourlyMemoryProvidedInput> provideInput(double hour, std::stop_token stop);
    void acknowledge(double hour, std::uint64_t revision);

    Platform::MainQueue& queue_;
    Platform::Background& background_;
    std::shared_ptr<HourlyMemoryStore> store_;
    std::shared_ptr<HourlyRunnerAuditJournal> journal_;
    InputProvider inputProvider_;
    BacklogProvider backlogProvider_;
    ClientFactory makeClient_;
    Analyzer analyze_;
    WallClock clock_;
    HourlyMemoryRunnerConfiguration configuration_;
    ChangeCallback onChange_;

    bool active_ = false;
    std::optional<double> pausedTarget_;
    Transition transition_ = Transition::none;
    // Raised by each clear or switch, so one that finishes after a newer one began leaves the
    // newer one's state alone.
    std::uint64_t transitionTicket_ = 0;
    std::uint64_t epoch_ = 0;
    std::uint64_t revision_ = 0;
    std::optional<Platform::UUID> generation_;
    std::optional<double> runningHour_;
    std::optional<HourlyMemoryRunnerAudit> lastAudit_;
    std::optional<std::string> notice_;
    std::optional<double> vuvoRun_;
    std::optional<Platform::TaskHandle> timer_;
    std::optional<Platform::TaskHandle> work_;
    std::shared_ptr<PassCompletion> workCompletion_;
    std::optional<Platform::UUID> workID_;
    std::set<double> dirty_;
    std::unordered_map<double, std::uint64_t> hourRevisions_;
    std::set<double> manualRetries_;
    std::deque<double> backlog_;
    std::optional<double> cursor_;
    bool backlogFinished_ = false;
};

} // namespace UnderstandingEngine
