#pragma once

#include <memory>

#include "TarvoVuvoApp/Workspace/MemoryRootModel.hpp"

class QWidget;

namespace Platform {
class MainQueue;
}

namespace TarvoVuvoApp {
class LocalQuestionCoordinator;
class QuitSheetRouter;
} // namespace TarvoVuvoApp

namespace TarvoVuvoApp::UI {

class InterfaceLanguage;

// What the workspace's questions page is built from.
struct QuestionsPageContext {
    std::weak_ptr<MemoryRootModel> workspace;
    std::shared_ptr<LocalQuestionCoordinator> coordinator;
    InterfaceLanguage& language;
    Platform::MainQueue& queue;
    QuitSheetRouter& router;
};

// The assistant conversation for the questions section, its composer, pending message, sending and
// source opening bound to the workspace; null for any other page or without a coordinator.
QWidget* makeQuestionsPage(const WorkspaceDestination& destination, const QuestionsPageContext& context, QWidget* parent);

} // namespace TarvoVuvoApp::UI
