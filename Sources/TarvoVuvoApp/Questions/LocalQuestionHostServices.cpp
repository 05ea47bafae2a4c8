#include "TarvoVuvoApp/Questions/LocalQuestionHostServices.hpp"

#include "TarvoVuvoApp/LocalActivity/LocalActivityCoordinator.hpp"
#include "TarvoVuvoApp/Questions/WritingChatContext.hpp"
#include "TarvoVuvoApp/Spend/TarvoGoalModelBudget.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

namespace TarvoVuvoApp {

struct WorkspaceQuestions::ConversationContext {
    UnderstandingEngine::LocalMemoryConversationContext value;
};

LocalQuestionActivitySource::LocalQuestionActivitySource(std::shared_ptr<LocalActivityCoordinator> activity)
    : activity_(std::move(activity)) {}

Platform::Task<LocalActivityQuestionInput> LocalQuestionActivitySource::questionInput(LocalActivityQuestionRequest request) {
    co_return co_await activity_->questionInput(std::move(request));
}

Platform::Task<void> LocalQuestionActivitySource::revalidateQuestion(
    LocalActivityQuestionInput input, std::vector<UnderstandingEngine::HourlyMemoryRecord> hourlyRecords,
    std::vector<UnderstandingEngine::LocalMemoryCorrection> corrections) {
    co_await activity_->revalidateQuestion(std::move(input), std::move(hourlyRecords), std::move(corrections));
}

LocalQuestionCoordinator::MakeClient
makeLocalQuestionClientFactory(std::shared_ptr<const TarvoGoalModelBudget> budget,
                               std::function<Platform::Task<LocalQuestionModelAccess>()> modelAccess) {
    return [budget, modelAccess](std::shared_ptr<LocalQuestionRequestBudget> questionBudget)
               -> Platform::Task<std::shared_ptr<UnderstandingEngine::UnderstandingModelClient>> {
        using UnderstandingEngine::UnderstandingModelError;
        const auto access = co_await modelAccess();
        if (!access.hasModelAccess) {
            throw UnderstandingModelError(access.managedAccessReady ? UnderstandingModelError::Case::tarvoConnectionRequired
                                                                    : UnderstandingModelError::Case::missingAPIKey);
        }
        TarvoGoalModelBudget::ClientOptions options;
        options.spendAuthority = access.managedRequestSender ? TarvoGoalModelBudget::SpendAuthority::managedAccount
                                                             : TarvoGoalModelBudget::SpendAuthority::legacyGoal;
        options.managedRequestSender = access.managedRequestSender;
        options.managedAccessReady = access.managedAccessReady;
        options.apiKey = access.apiKey;
        options.model = "gpt-5.6-luna";
        options.reasoningEffort = "low";
        options.maximumOutputTokens = 2'000;
        options.decorateGate = [questionBudget](std::shared_ptr<UnderstandingEngine::ModelSpendAdmissionGate> inner) {
            return questionBudget->admissionGate(std::move(inner));
        };
        co_return budget->client(std::move(options));
    };
}

LocalQuestionCoordinator::PacketProvider localQuestionPacketProvider(std::shared_ptr<LocalQuestionContext> context) {
    return [context](std::string text, Platform::Date date, LocalQuestionSearchLevel level,
                     UnderstandingEngine::LocalMemoryRetrievalLimits limits,
                     std::optional<LocalQuestionEvidenceScope> scope) -> Platform::Task<UnderstandingEngine::LocalMemoryQuestionPacket> {
        co_return co_await context->prepare(std::move(text), date, level, limits, std::move(scope));
    };
}

LocalQuestionCoordinator::Revalidate localQuestionRevalidation(std::shared_ptr<LocalQuestionContext> context) {
    return [context](UnderstandingEngine::LocalMemoryQuestionPacket packet) -> Platform::Task<void> {
        co_await context->revalidate(std::move(packet));
    };
}

LocalQuestionPipelineMember::LocalQuestionPipelineMember(std::shared_ptr<LocalQuestionCoordinator> coordinator)
    : coordinator_(std::move(coordinator)) {}

void LocalQuestionPipelineMember::purgeHistoryBeforeSourceDeletion() { coordinator_->purgeHistoryBeforeSourceDeletion(); }

Platform::Task<void> LocalQuestionPipelineMember::closeAdmission() { co_await coordinator_->closeAdmission(); }

std::vector<LocalQuestionRecord> generalConversationHistory(const std::vector<LocalQuestionRecord>& questions) {
    std::vector<LocalQuestionRecord> history;
    for (auto record = questions.rbegin(); record != questions.rend(); ++record) {
        if (record->conversationID == LocalQuestionCoordinator::generalConversationID) history.push_back(*record);
    }
    return history;
}

LocalQuestionWorkspaceMember::LocalQuestionWorkspaceMember(std::shared_ptr<LocalQuestionCoordinator> coordinator)
    : coordinator_(std::move(coordinator)) {}

bool LocalQuestionWorkspaceMember::isAsking() const { return coordinator_->isAsking(); }
bool LocalQuestionWorkspaceMember::isAdmissionClosed() const { return coordinator_->isAdmissionClosed(); }
std::uint64_t LocalQuestionWorkspaceMember::contentRevision() const { return coordinator_->contentRevision(); }
std::optional<std::string> LocalQuestionWorkspaceMember::error() const { return coordinator_->error(); }

std::shared_ptr<const WorkspaceQuestions::ConversationContext> LocalQuestionWorkspaceMember::generalConversationContext() const {
    auto selection = WritingChatContext::select(generalConversationHistory(coordinator_->questions()), "");
    return std::make_shared<const ConversationContext>(ConversationContext{std::move(selection.context)});
}

Platform::Task<void> LocalQuestionWorkspaceMember::ask(AskRequest request) {
    auto context = request.conversationContext ? request.conversationContext->value
                                               : UnderstandingEngine::LocalMemoryConversationContext{};
    co_await coordinator_->ask(std::move(request.question), std::move(context), std::move(request.conversationID),
                               std::move(request.retrievalQuestion), std::nullopt, request.preserveQuestionText);
}

Platform::Subscription LocalQuestionWorkspaceMember::subscribe(std::function<void()> callback) {
    return coordinator_->subscribe(std::move(callback));
}

} // namespace TarvoVuvoApp
