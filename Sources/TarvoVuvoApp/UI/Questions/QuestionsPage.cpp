#include "TarvoVuvoApp/UI/Questions/QuestionsPage.hpp"

#include "TarvoVuvoApp/UI/Questions/TarvoConversationView.hpp"

namespace TarvoVuvoApp::UI {

QWidget* makeQuestionsPage(const WorkspaceDestination& destination, const QuestionsPageContext& context, QWidget* parent) {
    if (destination.page != WorkspacePage::conversation || !context.coordinator) return nullptr;
    const auto workspace = context.workspace;
    TarvoConversationInputs inputs;
    inputs.message = [workspace] {
        const auto held = workspace.lock();
        return held ? held->conversationMessage() : std::string();
    };
    inputs.setMessage = [workspace](std::string text) {
        if (const auto held = workspace.lock()) held->setConversationMessage(std::move(text));
    };
    inputs.pendingMessage = [workspace]() -> std::optional<std::string> {
        const auto held = workspace.lock();
        return held ? held->pendingConversationQuestion() : std::nullopt;
    };
    inputs.send = [workspace](const std::string& text) {
        if (const auto held = workspace.lock()) held->askTarvo(text);
    };
    inputs.openSource = [workspace](const LocalQuestionSourceSelection& selection) {
        if (const auto held = workspace.lock()) held->openQuestionSource(selection);
    };
    inputs.subscribe = [workspace](std::function<void()> changed) {
        const auto held = workspace.lock();
        return held ? held->subscribe(std::move(changed)) : Platform::Subscription();
    };
    return new TarvoConversationView(context.coordinator, std::move(inputs), context.language, context.queue, context.router,
                                     parent);
}

} // namespace TarvoVuvoApp::UI
