#pragma once

#include <memory>

#include "TarvoVuvoApp/Workspace/MemoryRootModel.hpp"

class QWidget;

namespace Platform {
class MainQueue;
class UserDefaults;
} // namespace Platform

namespace TarvoVuvoApp {
class ObserverHost;
}

namespace TarvoVuvoApp::UI {

// The chronicles panel for the workspace's `chronicles` section, over the host's hourly and
// corrections coordinators, opening cited sources through the workspace; null for any other page
// or without an hourly coordinator.
QWidget* makeChroniclesPage(const WorkspaceDestination& destination, const ObserverHost& host,
                            std::weak_ptr<MemoryRootModel> workspace, std::shared_ptr<Platform::UserDefaults> defaults,
                            Platform::MainQueue& queue, QWidget* parent);

} // namespace TarvoVuvoApp::UI
