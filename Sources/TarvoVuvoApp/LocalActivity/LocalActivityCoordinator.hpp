#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "Platform/MainQueue.hpp"
#include "Platform/ObservableObject.hpp"
#include "Platform/Task.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityWorking.hpp"
#include "TarvoVuvoApp/Workspace/WorkspaceMembers.hpp"

namespace TarvoVuvoApp {

// What opening a question's cited source led to.
enum class LocalQuestionSourceOpenResult {
    opened,      // the observation is selected and its detail shown
    unavailable, // gone or changed; `error` says so
    superseded,  // cancelled, invalidated, or another selection came first; nothing changed
};

// The one door to the activity index for the rest of the application, on the main thread. Takes
// the capture session's records, hands new ones to the worker in drain passes (0.15 s after they
// find it idle), publishes each commit and keeps the activity list in step with the index.
// Every result is checked against `generation`, which each invalidation advances, and dropped
// when it is stale.
class LocalActivityCoordinator final : public Platform::ObservableObject,
                                       public std::enable_shared_from_this<LocalActivityCoordinator> {
public:
    using MakeWorker = std::function<std::shared_ptr<LocalActivityWorking>(const std::filesystem::path& journal,
                                                                           const std::filesystem::path& generation)>;

    static constexpr double drainDelay = 0.15;
    static constexpr double pollInterval = 0.005; // how often a pass looks whether the worker answered
    static constexpr const char* refreshFailure =
        "The local activity could not be refreshed. The journal is kept; Refresh lets you try again.";
    static constexpr const char* searchFailure =
        "The local search did not succeed. Try a few shorter words or refresh the activity.";
    static constexpr const char* detailFailure = "This observation could not be opened. Refresh the activity.";
    static constexpr const char* questionSourceFailure = "This source is no longer available. Ask the question again.";
    static constexpr const char* questionSourceChanged = "This source changed or is no longer available. Ask the question again.";

    // With `autoStart`, new records start passes by themselves and a first pass is scheduled.
    static std::shared_ptr<LocalActivityCoordinator> make(Platform::MainQueue& queue, std::filesystem::path journalFolder,
                                                          bool autoStart, MakeWorker makeWorker);
    LocalActivityCoordinator(Platform::MainQueue& queue, std::filesystem::path journalFolder, bool autoStart, MakeWorker makeWorker);

    // Published state.
    const std::vector<UnderstandingEngine::LocalVazozerEntry>& entries() const noexcept { return entries_; }
    const std::optional<UnderstandingEngine::LocalVazozerIndexSummary>& summary() const noexcept { return summary_; }
    const std::vector<UnderstandingEngine::LocalTimeEntry>& time() const noexcept { return time_; }
    const std::vector<VazozerCore::VazozerDiagnostic>& diagnostics() const noexcept { return diagnostics_; }
    bool isRefreshing() const noexcept { return isRefreshing_; }
    const std::optional<std::string>& error() const noexcept { return error_; }
    const std::optional<LocalActivityIndexCommit>& lastIndexCommit() const noexcept { return lastIndexCommit_; }
    const std::optional<UnderstandingEngine::LocalVazozerDetail>& selectedDetail() const noexcept { return selectedDetail_; }
    const std::optional<VazozerCore::VazozerRecord>& sourceRecord() const noexcept { return sourceRecord_; }
    const std::string& query() const noexcept { return query_; }
    const std::optional<Platform::UUID>& selectedID() const noexcept { return selectedID_; }
    std::uint64_t generation() const noexcept { return generation_; }

    // The search text; asks the worker for a new list.
    void setQuery(std::string query);
    // The shown observation; asks for its detail and raw record.
    void setSelectedID(std::optional<Platform::UUID> id);

    // The session's records, newest first; each id is taken once for the coordinator's life.
    void receive(const std::vector<VazozerCore::VazozerRecord>& records);
    void activate();
    void invalidate();
    Platform::Task<void> refresh();
    Platform::Task<void> retire(std::function<void()> afterInvalidation);
    void resumeAfterClear();

    // Services of the index for the hourly memory, local questions, corrections and tools. Each
    // forwards to the current worker's operation of the same name and leaves the published state
    // alone. Without a worker (before the first pass, after an invalidation) they fail with
    // LocalVazozerIndexError.invalidContext; the worker's errors come through unchanged; an answer
    // that an invalidation or a stop of `stop` overtook is dropped for a CancellationError.
    Platform::Task<LocalActivityHourlyInput> hourlyInput(Platform::Date hourStart, std::stop_token stop = {});
    Platform::Task<UnderstandingEngine::LocalVazozerReadRevision> observationRevision(Platform::Date hourStart,
                                                                                     std::stop_token stop = {});
    Platform::Task<std::vector<Platform::Date>> hourStarts(Platform::Date before, std::int64_t limit, std::stop_token stop = {});
    // One observation by event id, without touching the selection.
    Platform::Task<std::optional<UnderstandingEngine::LocalVazozerDetail>> referenceDetail(Platform::UUID id,
                                                                                          std::stop_token stop = {});
    // The request's time zone is the computer's current one; an empty list of required citations
    // asks for none.
    Platform::Task<LocalActivityQuestionInput> questionInput(LocalActivityQuestionRequest request, std::stop_token stop = {});
    Platform::Task<void> revalidateQuestion(LocalActivityQuestionInput input, std::vector<UnderstandingEngine::HourlyMemoryRecord> hourlyRecords,
                                            std::vector<UnderstandingEngine::LocalMemoryCorrection> corrections,
                                            std::stop_token stop = {});
    // Selects a question's cited observation when the index still holds it exactly as cited.
    Platform::Task<LocalQuestionSourceOpenResult> openQuestionSource(LocalQuestionSourceTarget target, std::stop_token stop = {});

    // The folder of the current index generation under `.local-activity`, made on first use.
    // Throws LocalVazozerIndexError.unsafePath for a link or a wrong kind of file on the way.
    static std::filesystem::path generationDirectory(const std::filesystem::path& journalFolder);

private:
    void schedule();
    void drain(std::uint64_t version);
    void loop(std::uint64_t version);
    void ingestStep(std::uint64_t version);
    void commitStep(std::uint64_t version);
    void fail(std::uint64_t version);
    void close(std::uint64_t version);
    void receiveWorkerCommit(const std::optional<LocalActivityIndexCommit>& commit, std::uint64_t version);
    void updateOverview(std::uint64_t version, std::function<void()> then);
    void requestDetail();
    template <typename T>
    void await(std::future<T> future, std::function<void(std::future<T>&)> then);
    std::function<void()> completionNotifier();
    void lookAtWaiting();
    template <typename T, typename Call>
    Platform::Task<T> service(Call call, std::stop_token stop);

    Platform::MainQueue& queue_;
    const std::filesystem::path journalFolder_;
    MakeWorker makeWorker_;

    std::vector<UnderstandingEngine::LocalVazozerEntry> entries_;
    std::optional<UnderstandingEngine::LocalVazozerIndexSummary> summary_;
    std::vector<UnderstandingEngine::LocalTimeEntry> time_;
    std::vector<VazozerCore::VazozerDiagnostic> diagnostics_;
    bool isRefreshing_ = false;
    std::optional<std::string> error_;
    std::optional<UnderstandingEngine::LocalVazozerDetail> selectedDetail_;
    std::optional<LocalActivityIndexCommit> lastIndexCommit_;
    std::optional<VazozerCore::VazozerRecord> sourceRecord_;
    std::string query_;
    std::optional<Platform::UUID> selectedID_;

    bool automaticUpdates_;
    bool suspended_ = false;
    std::shared_ptr<LocalActivityWorking> worker_;
    // A worker that tells when its answers are ready wakes the main queue once per batch of them;
    // answers awaited from it wait here. Other workers are looked at every pollInterval.
    struct CompletionHop {
        std::mutex mutex;
        bool pending = false;
    };
    const std::shared_ptr<CompletionHop> completionHop_ = std::make_shared<CompletionHop>();
    bool workerNotifies_ = false;
    std::vector<std::function<bool()>> waiting_;
    std::uint64_t generation_ = 0;
    std::uint64_t queryRevision_ = 0;
    std::uint64_t selectionRevision_ = 0;
    std::map<Platform::UUID, VazozerCore::VazozerRecord> pending_;
    std::unordered_set<Platform::UUID> receivedIDs_;
    bool needsBootstrap_ = true;
    bool processing_ = false;
    std::uint64_t passesRunning_ = 0; // passes begun and not yet closed, of any generation
    Platform::TimerHandle waitTimer_;
};

} // namespace TarvoVuvoApp
