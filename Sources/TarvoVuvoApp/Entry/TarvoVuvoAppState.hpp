#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Paths.hpp"
#include "Platform/Spawn.hpp"
#include "TarvoVuvoApp/Entry/AppWindowLaunchRequest.hpp"
#include "TarvoVuvoApp/Entry/TarvoQuitCommand.hpp"

namespace Platform {
class Accessibility;
class Background;
class Bundle;
class MainQueue;
class UserDefaults;
class Workspace;
} // namespace Platform

namespace VazozerRuntime {
class VazozerSession;
}

namespace TarvoVuvoApp {

class ObserverHost;
class QuitSheetRouter;

// What the windows, the menu-bar extra and the termination handling share, built once at launch in
// a fixed order: quit command, launch request, client mode, host configuration, observer host;
// then, with a host, its registration as the process's current host and the task that completes
// the launch. When the host cannot be built (another instance owns the capture, say), a capture
// session marked owner-unavailable takes its place: nothing is read or written, and no later
// launch step runs.
//
// Main queue only; nothing is replaced after construction.
class TarvoVuvoAppState {
public:
    static constexpr std::string_view clientModeKey = "tarvo.editorial.clientMode";

    struct Environment {
        Platform::MainQueue& queue;
        Platform::Background& background;
        Platform::Accessibility& accessibility;
        Platform::Workspace& workspace;
        Platform::Paths paths;
        // The application's standard user-defaults store.
        std::shared_ptr<Platform::UserDefaults> defaults;
        const Platform::Bundle& bundle;
        std::vector<std::string> arguments;
        QuitSheetRouter& sheetRouter;
        // Asks the application to terminate (through its termination handling).
        std::function<void()> terminateApplication;
    };

    // Never fails: a host that cannot be built becomes ownerFailure and the fallback session.
    explicit TarvoVuvoAppState(Environment environment);
    ~TarvoVuvoAppState();
    TarvoVuvoAppState(const TarvoVuvoAppState&) = delete;
    TarvoVuvoAppState& operator=(const TarvoVuvoAppState&) = delete;

    const std::shared_ptr<AppWindowLaunchRequest> launch;
    // Null when it could not be built.
    const std::shared_ptr<ObserverHost> host;
    // The host's capture session, or the owner-unavailable fallback.
    const std::shared_ptr<VazozerRuntime::VazozerSession> session;
    // Why there is no host.
    const std::optional<std::string> ownerFailure;
    const std::shared_ptr<TarvoQuitCommand> quitCommand;

    // The task that completes the launch; empty without a host.
    const std::optional<Platform::TaskHandle>& finishLaunchTask() const noexcept { return finishLaunch_; }

private:
    struct Built;
    static Built build(Environment& environment);
    TarvoVuvoAppState(Environment& environment, Built built);

    std::optional<Platform::TaskHandle> finishLaunch_;
};

} // namespace TarvoVuvoApp
