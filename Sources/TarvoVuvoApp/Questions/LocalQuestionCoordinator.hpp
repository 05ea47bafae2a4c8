#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/Background.hpp"
#include "Platform/Date.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/ObservableObject.hpp"
#include "Platform/Task.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionRecord.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionRequestBudget.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionSearchPolicy.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryAnswer.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryConversationContext.hpp"
#include "UnderstandingEngine/UnderstandingModelClient.hpp"

namespace TarvoVuvoApp {

// The one door through which questions to the local memory are asked and kept, on the main queue.
// One question at a time, each within its cost cap and deadline; the records are kept newest first
// in "history.json". Every invalidation advances `epoch`, and a run whose epoch, active question or
// deadline no longer hold drops its result.
class LocalQuestionCoordinator final : public Platform::ObservableObject,
                                       public std::enable_shared_from_this<LocalQuestionCoordinator> {
public:
    using PacketProvider = std::function<Platform::Task<UnderstandingEngine::LocalMemoryQuestionPacket>(
        std::string searchText, Platform::Date date, LocalQuestionSearchLevel level,
        UnderstandingEngine::LocalMemoryRetrievalLimits limits, std::optional<LocalQuestionEvidenceScope> scope)>;
    using Revalidate = std::function<Platform::Task<void>(UnderstandingEngine::LocalMemoryQuestionPacket packet)>;
    using MakeClient = std::function<Platform::Task<std::shared_ptr<UnderstandingEngine::UnderstandingModelClient>>(
        std::shared_ptr<LocalQuestionRequestBudget> budget)>;

    enum class Stop { answered, partial, noSources, noNewEvidence, budget, deadline, expandedFailed, unknownUsage };

    struct Services {
        PacketProvider packetProvider;
        Revalidate revalidate;
        MakeClient makeClient;
        std::function<Platform::Date()> now;
        std::function<double()> uptime;
        // The stored interface language ("fr" answers in French, anything else in English).
        std::function<std::string()> interfaceLanguage;
    };

    static constexpr const char* generalConversationID = "tarvo-general-v1";
    static constexpr double pollInterval = 0.005; // how often closeAdmission looks whether the run ended
    static constexpr std::size_t maximumQuestionBytes = 4'096;
    static constexpr std::size_t maximumConversationIDBytes = 128;
    static constexpr std::size_t maximumSearchTerms = 32;

    static constexpr const char* historyLoaded = "Saved answers; opened sources must be verified in their current version.";
    static constexpr const char* questionTooLong = "The question is too long.";
    static constexpr const char* invalidContext =
        "The conversation context exceeds its limits or is invalid. No context was shortened and no question was sent.";
    static constexpr const char* clearedWhileAsking = "Cancelling. The questions have been cleared.";
    static constexpr const char* sourcesChanged = "The sources changed. Ask the question again for an updated answer.";
    static constexpr const char* conversationChanged = "The conversation changed. Ask again with its current context.";
    static constexpr const char* meetingChanged = "A meeting changed. Ask again to use its current transcript.";
    static constexpr const char* eraseFailure = "The questions file could not be erased.";
    static constexpr const char* invalidPolicy = "The search policy is invalid.";
    static constexpr const char* saveFailure = "The question history could not be saved.";
    static constexpr const char* auditFailure =
        "The cost audit could not be saved. No new call should be started before verification.";
    static constexpr const char* noAnswerMissing = "The selected sources do not allow answering this question.";

    // `background` runs the model calls; it must use worker threads (the call revalidation waits
    // for the main queue). Never fails: a history that cannot be loaded is reported in `error`.
    static std::shared_ptr<LocalQuestionCoordinator> make(Platform::MainQueue& queue, Platform::Background& background,
                                                          std::filesystem::path storageURL, Services services,
                                                          LocalQuestionSearchPolicy policy);
    LocalQuestionCoordinator(Platform::MainQueue& queue, Platform::Background& background, std::filesystem::path storageURL,
                             Services services, LocalQuestionSearchPolicy policy);
    ~LocalQuestionCoordinator() override;

    // Published state.
    const std::vector<LocalQuestionRecord>& questions() const noexcept { return questions_; }
    bool isAsking() const noexcept { return isAsking_; }
    const std::optional<std::string>& error() const noexcept { return error_; }
    const std::optional<std::string>& notice() const noexcept { return notice_; }
    std::int64_t omittedHistoryCount() const noexcept { return omittedHistoryCount_; }
    std::uint64_t contentRevision() const noexcept { return contentRevision_; }
    bool isAdmissionClosed() const noexcept { return isAdmissionClosed_; }
    bool isDrainingAfterDeadline() const noexcept { return isDrainingAfterDeadline_; }
    bool auditUnavailable() const noexcept { return auditUnavailable_; }
    const std::filesystem::path& folder() const noexcept { return folder_; }

    // Checks and admits one question and returns when its run has ended (at once when refused).
    // A stop of `stop` cancels the run.
    Platform::Task<void> ask(std::string question, UnderstandingEngine::LocalMemoryConversationContext conversationContext,
                             std::optional<std::string> conversationID = std::nullopt,
                             std::optional<std::string> retrievalQuestion = std::nullopt,
                             std::optional<LocalQuestionEvidenceScope> evidenceScope = std::nullopt,
                             bool preserveQuestionText = false, std::stop_token stop = {});

    void clear();
    void sourcesDidChange();
    // Throws LocalMemoryRetrievalError(staleSource) once admission is closed; a failed durable save
    // is passed on.
    void meetingSourcesDidChange(const Platform::UUID& sessionID);
    void conversationDidChange(const std::optional<std::string>& conversationID);
    // Removes "history.json" durably before the source history is erased; failures are passed on.
    void purgeHistoryBeforeSourceDeletion();
    // Refuses every later question, cancels the running one and waits until its run has ended.
    Platform::Task<void> closeAdmission();

    static std::string_view toString(Stop stop) noexcept;

private:
    // What ask hands to the run.
    struct RunInput {
        std::string question;
        UnderstandingEngine::LocalMemoryConversationContext conversationContext;
        std::optional<std::string> conversationID;
        std::optional<std::string> retrievalQuestion;
        std::optional<LocalQuestionEvidenceScope> evidenceScope;
        UnderstandingEngine::LocalMemoryConversationLanguage conversationLanguage{};
        Platform::UUID id;
        Platform::Date date;
        std::uint64_t revision = 0;
        LocalQuestionDeadline deadline;
    };
    class Run;
    friend class Run;

    void bump();
    void cancelActive();
    void removeHistoryFile();
    void saveHistory();
    void requireCurrent(const Platform::UUID& id, std::uint64_t revision, const std::optional<LocalQuestionDeadline>& deadline,
                        const std::stop_token& stop) const;
    std::string classify(const std::exception_ptr& error, const Platform::UUID& id) const;
    Platform::Task<void> perform(std::shared_ptr<RunInput> input, std::stop_token stop);
    void endRun(const Platform::UUID& id);
    void watchDeadline(const Platform::UUID& id, std::uint64_t revision, double expiresAt);

    Platform::MainQueue& queue_;
    Platform::Background& background_;
    const std::filesystem::path folder_;
    const std::filesystem::path auditURL_;
    const Services services_;
    const LocalQuestionSearchPolicy policy_;

    std::vector<LocalQuestionRecord> questions_;
    bool isAsking_ = false;
    std::optional<std::string> error_;
    std::optional<std::string> notice_;
    std::int64_t omittedHistoryCount_ = 0;
    std::uint64_t contentRevision_ = 0;
    bool isAdmissionClosed_ = false;
    bool isDrainingAfterDeadline_ = false;

    std::uint64_t epoch_ = 0;
    std::optional<Platform::UUID> activeID_;
    std::optional<std::string> activeConversationID_;
    std::shared_ptr<std::stop_source> activeStop_;
    Platform::ScopedTimer deadlineTimer_;
    std::optional<Platform::UUID> timedOutID_;
    bool auditUnavailable_ = false;
};

} // namespace TarvoVuvoApp
