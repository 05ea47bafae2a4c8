#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Task.hpp"
#include "TarvoVuvoApp/Host/ObserverHostPipeline.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionContext.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionCoordinator.hpp"
#include "TarvoVuvoApp/Workspace/WorkspaceMembers.hpp"
#include "UnderstandingEngine/OpenAIUnderstandingClient.hpp"

namespace TarvoVuvoApp {

class LocalActivityCoordinator;
class TarvoGoalModelBudget;

// The capture index's question services, from the local activity coordinator.
class LocalQuestionActivitySource final : public LocalQuestionContext::Activity {
public:
    explicit LocalQuestionActivitySource(std::shared_ptr<LocalActivityCoordinator> activity);
    Platform::Task<LocalActivityQuestionInput> questionInput(LocalActivityQuestionRequest request) override;
    Platform::Task<void> revalidateQuestion(LocalActivityQuestionInput input,
                                            std::vector<UnderstandingEngine::HourlyMemoryRecord> hourlyRecords,
                                            std::vector<UnderstandingEngine::LocalMemoryCorrection> corrections) override;

private:
    std::shared_ptr<LocalActivityCoordinator> activity_;
};

// Whether the user can reach a model, as the hourly memory owner knows it when a client is made.
struct LocalQuestionModelAccess {
    bool hasModelAccess = false;
    std::string apiKey; // the user's own key; blank when none
    // The managed account's relay; empty: calls go to the service with the user's key.
    UnderstandingEngine::UnderstandingManagedSender managedRequestSender;
    // Main queue: whether the managed account may make model calls now; empty without an account.
    std::function<bool()> managedAccessReady;
};

// The question model client factory: a client of the goal model budget whose spend gate sits
// behind the question's own budget, paid by the managed account when a relay is given and by the
// user's goal budget otherwise. Without model access it fails with UnderstandingModelError
// tarvoConnectionRequired when an account is configured, missingAPIKey otherwise.
LocalQuestionCoordinator::MakeClient
makeLocalQuestionClientFactory(std::shared_ptr<const TarvoGoalModelBudget> budget,
                               std::function<Platform::Task<LocalQuestionModelAccess>()> modelAccess);

// The host's packet provider and revalidation bound to the question context.
LocalQuestionCoordinator::PacketProvider localQuestionPacketProvider(std::shared_ptr<LocalQuestionContext> context);
LocalQuestionCoordinator::Revalidate localQuestionRevalidation(std::shared_ptr<LocalQuestionContext> context);

// The coordinator as the host's shutdown and purge see it.
class LocalQuestionPipelineMember final : public ObserverHostPipeline::Questions {
public:
    explicit LocalQuestionPipelineMember(std::shared_ptr<LocalQuestionCoordinator> coordinator);
    void purgeHistoryBeforeSourceDeletion() override;
    Platform::Task<void> closeAdmission() override;

private:
    std::shared_ptr<LocalQuestionCoordinator> coordinator_;
};

// The coordinator as the workspace's questions page and its ask see it.
class LocalQuestionWorkspaceMember final : public WorkspaceQuestions {
public:
    explicit LocalQuestionWorkspaceMember(std::shared_ptr<LocalQuestionCoordinator> coordinator);
    bool isAsking() const override;
    bool isAdmissionClosed() const override;
    std::uint64_t contentRevision() const override;
    std::optional<std::string> error() const override;
    std::shared_ptr<const ConversationContext> generalConversationContext() const override;
    Platform::Task<void> ask(AskRequest request) override;
    Platform::Subscription subscribe(std::function<void()> callback) override;

private:
    std::shared_ptr<LocalQuestionCoordinator> coordinator_;
};

// The records of the general conversation, oldest first.
std::vector<LocalQuestionRecord> generalConversationHistory(const std::vector<LocalQuestionRecord>& questions);

} // namespace TarvoVuvoApp
