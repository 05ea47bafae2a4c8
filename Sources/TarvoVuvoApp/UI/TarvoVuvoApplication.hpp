#pragma once

#include <QObject>
#include <QPointer>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Paths.hpp"

class QSystemTrayIcon;

namespace Platform {
class Accessibility;
class Background;
class Bundle;
class MainQueue;
class UserDefaults;
class Workspace;
} // namespace Platform

namespace TarvoVuvoApp {
class LocalActivityCoordinator;
class TarvoVuvoAppState;
} // namespace TarvoVuvoApp

namespace VazozerRuntime::UI {
class VazozerInspector;
}

namespace TarvoVuvoApp::UI {

class InterfaceLanguage;
class TarvoWindow;
class VazozerMenu;

// The windowed application: its state, its three windows (made when first opened), the capture
// menu in the system tray and in each window's menu bar, and its termination, deferred while the
// observer host stops. Where the desktop has no system tray, closing the main window quits, so
// that the application never runs without a way back to it.
//
// Main thread only; the services must outlive it.
class TarvoVuvoApplication : public QObject {
    Q_OBJECT

public:
    struct Services {
        Platform::MainQueue& queue;
        Platform::Background& background;
        Platform::Accessibility& accessibility;
        Platform::Workspace& workspace;
        Platform::Paths paths;
        std::shared_ptr<Platform::UserDefaults> defaults;
        const Platform::Bundle& bundle;
        std::vector<std::string> arguments;
        // Offer the menu-bar extra when the desktop has a tray.
        bool systemTray = true;
    };

    explicit TarvoVuvoApplication(Services services, QObject* parent = nullptr);
    ~TarvoVuvoApplication() override;

    // Builds the application state, then the menu-bar extra, and opens the main window.
    void launch();

    const TarvoVuvoAppState& state() const { return *state_; }
    InterfaceLanguage& language() const { return *language_; }

    // Opens the window with this identifier (making it on first use) and brings it forward.
    TarvoWindow* openWindow(std::string_view identifier);
    // The window if it was made; null otherwise.
    TarvoWindow* window(std::string_view identifier) const;
    QSystemTrayIcon* trayIcon() const { return tray_; }
    VazozerMenu* trayMenu() const { return trayMenu_; }

    // The application's own quit (menus, Ctrl+Q): through the quit-sheet router.
    void quit();
    // A termination asked for by anyone: deferred while the host stops. Repeated requests while
    // one waits are ignored.
    void requestTermination();
    bool isTerminating() const { return terminationPending_; }

signals:
    // The application may end now: the host has stopped, or there was none to stop.
    void readyToExit();

private:
    TarvoWindow* makeWindow(std::string_view identifier);
    QWidget* makeContent(std::string_view identifier, QWidget* parent);
    QWidget* makeWorkspace(QWidget* parent);
    QWidget* makeActivityPage(std::shared_ptr<LocalActivityCoordinator> coordinator, QWidget* parent);
    VazozerRuntime::UI::VazozerInspector* makeInspector(QWidget* parent);
    VazozerMenu* makeMenu(QWidget* parent);
    void makeTray();
    void allowAccessibility();
    void pauseOrStart();

    Services services_;
    std::unique_ptr<TarvoVuvoAppState> state_;
    InterfaceLanguage* language_ = nullptr;
    std::map<std::string, QPointer<TarvoWindow>, std::less<>> windows_;
    QSystemTrayIcon* tray_ = nullptr;
    VazozerMenu* trayMenu_ = nullptr;
    // Whether the tray's icon shows capture running; absent before it is first set.
    std::optional<bool> trayShowsRunning_;
    bool terminationPending_ = false;
};

} // namespace TarvoVuvoApp::UI
