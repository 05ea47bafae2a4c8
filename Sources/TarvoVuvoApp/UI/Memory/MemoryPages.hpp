#pragma once

#include <memory>

#include "TarvoVuvoApp/Workspace/MemoryRootModel.hpp"

class QWidget;

namespace Platform {
class Background;
class MainQueue;
} // namespace Platform

namespace VazozerRuntime {
class VazozerSession;
}

namespace TarvoVuvoApp {
class HourlyMemoryCoordinating;
}

namespace TarvoVuvoApp::UI {

class InterfaceLanguage;

// What the workspace's memory pages are built from.
struct MemoryPagesContext {
    std::weak_ptr<MemoryRootModel> workspace;
    std::shared_ptr<HourlyMemoryCoordinating> hourly;
    std::shared_ptr<VazozerRuntime::VazozerSession> session; // may be null
    InterfaceLanguage& language;
    Platform::MainQueue& queue;
    Platform::Background& background;
};

// The memory home for the `days` section and the entity browser for `entities`, each with a new
// model or loader (page size 100) and the workspace's callbacks; null for any other page.
QWidget* makeMemoryPage(const WorkspaceDestination& destination, const MemoryPagesContext& context, QWidget* parent);

} // namespace TarvoVuvoApp::UI
