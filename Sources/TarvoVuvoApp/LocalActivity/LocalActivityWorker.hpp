#pragma once

#include <chrono>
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

#include "TarvoVuvoApp/LocalActivity/LocalActivityExecutor.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityFilteringState.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityJournal.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityWorking.hpp"
#include "UnderstandingEngine/SensitiveEvidenceFilter.hpp"

namespace UnderstandingEngine {
class LocalVazozerIndex;
}

namespace Platform {
class Keychain;
}

namespace TarvoVuvoApp {

// Keeps one generation of the capture index in step with the capture journal. The index holds,
// next to its content, the journal entries it reflects, written in the same transaction as each
// change, so a later launch (or a restart after a crash) resumes without re-indexing and never
// holds a record twice.
//
// Mutations (bootstrap, ingest) yield the executor between batches and at each publication, so
// reads run while a mutation waits; reads wait while the index cannot be vouched for.
class LocalActivityWorker final : public LocalActivityWorking {
public:
    struct ResumeStatistics {
        std::string mode = "unchanged";
        std::int64_t journalDiskReads = 0;
        std::int64_t indexedEvents = 0;
        std::int64_t committedBatches = 0;
        double seconds = 0;
    };

    // The keychain holds the key of the filtering fingerprints; it is read (and the key made on
    // first use) by the first bootstrap, which fails while the keychain cannot be used or has not
    // answered yet; a later bootstrap asks again.
    // Without `questions`, the question operations fail with LocalActivityQuestionsUnavailable.
    LocalActivityWorker(std::filesystem::path journalURL, const std::filesystem::path& generationDirectory, std::int64_t batchLimit,
                        std::shared_ptr<const Platform::Keychain> keychain,
                        std::shared_ptr<const LocalActivityQuestionRetrieval> questions = nullptr);
    // Stops a running mutation at its next check (between two records or batches), then waits for it.
    ~LocalActivityWorker() override;

    bool setCompletionNotifier(std::function<void()> notifier) override;
    std::future<void> setCommitObserver(CommitObserver observer) override;
    std::future<void> bootstrap() override;
    std::future<void> ingest(std::vector<VazozerCore::VazozerRecord> records) override;
    std::future<LocalActivityOverview> overview(std::string query) override;
    std::future<std::optional<UnderstandingEngine::LocalVazozerDetail>> detail(Platform::UUID id) override;
    std::future<VazozerCore::VazozerRecord> source(Platform::UUID id) override;
    std::future<std::optional<LocalActivityIndexCommit>> latestCommit() override;
    std::future<LocalActivityHourlyInput> hourlyInput(Platform::Date hourStart) override;
    std::future<UnderstandingEngine::LocalVazozerReadRevision> observationRevision(Platform::Date hourStart) override;
    std::future<std::vector<Platform::Date>> hourStarts(Platform::Date before, std::int64_t limit) override;
    std::future<LocalActivityQuestionInput> questionInput(LocalActivityQuestionRequest request) override;
    std::future<void> revalidateQuestion(LocalActivityQuestionInput input, std::vector<UnderstandingEngine::HourlyMemoryRecord> hourlyRecords,
                                         std::vector<UnderstandingEngine::LocalMemoryCorrection> corrections) override;

    // Code of the overview's notice while additions still owe entries to some hours.
    static constexpr const char* catchupPendingCode = "index.catchupPending";

    // Read on the worker's executor only; tests read it after a mutation's future is ready.
    const ResumeStatistics& resumeStatistics() const noexcept { return statistics_; }

private:
    enum class Gate { open, wait, refuse };

    void runBootstrap();
    void runIngest(const std::vector<Platform::UUID>& ids);
    void synchronize(const LocalActivityJournal::Entries& scanned);
    void addIncrementally(const LocalActivityJournal::Entries& scanned, const std::unordered_set<Platform::UUID>& added);
    // A batch's index form and the observations it adds, in context order.
    struct PreparedAddition {
        UnderstandingCore::SessionContext prepared;
        std::vector<Platform::UUID> ids;
        std::vector<Platform::Date> timestamps;
        static PreparedAddition of(const UnderstandingCore::SessionContext& context, UnderstandingCore::SessionContext prepared);
    };
    void commitAddition(const LocalActivityJournal::Entries& scanned, PreparedAddition addition, LocalActivityFilteringState working);
    void reconcileGlobally(const LocalActivityJournal::Entries& scanned, const std::string& reason);
    void publish(const std::optional<LocalActivityIndexCommit>& commit);
    // The journal's contexts, one batch at a time on this thread, stopping when the worker is released.
    void forEachContext(const LocalActivityJournal::Entries& entries, const std::optional<std::unordered_set<Platform::UUID>>& selecting,
                        const std::function<void(const UnderstandingCore::SessionContext&)>& body);
    void openIndex();
    LocalActivityJournal& activeGeneration();
    struct Restored {
        LocalActivityJournal::Entries entries;
        LocalActivityFilteringState filtering;
        bool fromRows = false; // the index's resume rows hold exactly these
    };
    std::string resumeHeader(const LocalActivityJournal::Entries& entries, const LocalActivityFilteringState& filtering) const;
    std::optional<Restored> acceptedResumeState(const std::string& bytes) const;
    std::string keyCheck() const;
    const std::string& fingerprintKey();
    Gate readGate(std::optional<Platform::Date> hour) const;
    void validateJournalSources(const std::unordered_set<Platform::UUID>& ids);
    void validateJournalSources(const UnderstandingEngine::LocalMemoryQuestionPacket& packet);
    template <typename T, typename Body>
    std::future<T> query(std::optional<Platform::Date> hour, Body body);
    template <typename Body>
    std::future<void> mutation(Body body);
    void post(LocalActivityExecutor::Job job);

    const std::filesystem::path journalURL_;
    const std::filesystem::path indexURL_;
    const std::int64_t batchLimit_;
    std::mutex notifierMutex_;
    std::function<void()> completionNotifier_; // called after each future is made ready
    std::unique_ptr<UnderstandingEngine::LocalVazozerIndex> index_;
    LocalActivityJournal::Entries entries_;
    // Whether the index's resume rows are those of `entries_` and `filteringState_`, so that a
    // change need only write what it touches.
    bool rowsInStep_ = false;
    std::unique_ptr<LocalActivityJournal> generation_;
    std::unique_ptr<LocalActivityJournal> journal_;
    std::vector<VazozerCore::VazozerDiagnostic> diagnostics_;
    std::optional<LocalActivityIndexCommit> commit_;
    bool reconciliationPreflight_ = false;
    ResumeStatistics statistics_;
    bool mutationInProgress_ = false;
    std::chrono::steady_clock::time_point lastMemoryReturn_{};
    std::map<double, std::int64_t> pendingHours_;
    CommitObserver commitObserver_;
    // Reads the key off the executor: a keyring may hold a call for as long as its unlock prompt shows.
    struct KeyRead;
    std::shared_ptr<KeyRead> keyRead_;
    std::optional<std::string> key_;
    std::optional<LocalActivityFilteringState> filteringState_; // made once the key is known
    const std::shared_ptr<const LocalActivityQuestionRetrieval> questions_;
    std::stop_source stop_; // requested when the worker is released
    // Last: destroyed first, so no job outlives the state it uses.
    LocalActivityExecutor executor_;
};

} // namespace TarvoVuvoApp
