#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Accessibility.hpp"
#include "Platform/Workspace.hpp"

namespace Platform {
class MainQueue;
}

namespace AXVazozer {

// Tells its owner that the frontmost window may have changed: one `onChange` call per workspace
// notification (activation, unhide, desktop switch, wake) and per accessibility notification of the
// frontmost application, its focused window and its focused element. No coalescing: that is the
// owner's business. It never reads texts.
//
// Lives on the main queue: create, start, stop and destroy it there; `onChange` runs there. Events
// arrive from other threads and are posted to the queue; each posted event checks, when it runs,
// that the monitor still exists and is running, so events queued before `stop()` or destruction do
// nothing. Nothing is ever bound for this process's own windows.
class AXActivityMonitor {
public:
    AXActivityMonitor(Platform::Accessibility& accessibility, Platform::Workspace& workspace,
                      Platform::MainQueue& mainQueue, std::function<void()> onChange);
    ~AXActivityMonitor();
    AXActivityMonitor(const AXActivityMonitor&) = delete;
    AXActivityMonitor& operator=(const AXActivityMonitor&) = delete;

    // Observes the workspace and binds to the frontmost application; no effect while running.
    void start();
    // Ends all observation; safe at any time.
    void stop();

    bool isRunning() const noexcept { return running_; }
    bool isBound() const noexcept { return observer_ != nullptr; }
    std::optional<std::int32_t> boundProcessID() const noexcept { return processID_; }
    const std::vector<std::pair<Platform::AX::Element, std::string>>& registrations() const noexcept {
        return registrations_;
    }
    std::size_t workspaceObservationCount() const noexcept { return workspaceTokens_.size(); }

    static const std::vector<std::string_view>& applicationNotifications();
    static const std::vector<std::string_view>& windowNotifications();
    static const std::vector<std::string_view>& focusedElementNotifications();
    // Notifications after which the registrations follow the new focused window and element.
    static const std::vector<std::string_view>& rebindingNotifications();

private:
    void bindForegroundApplication();
    void unbind();
    void registerNotifications(const Platform::AX::Element& element, const std::vector<std::string_view>& names);
    void handleWorkspaceEvent();
    void handleAccessibilityEvent(const std::string& notification);
    void removeWorkspaceObservations();

    Platform::Accessibility& accessibility_;
    Platform::Workspace& workspace_;
    Platform::MainQueue& mainQueue_;
    std::function<void()> onChange_;
    std::vector<Platform::Workspace::ObservationToken> workspaceTokens_;
    std::unique_ptr<Platform::AX::Observer> observer_;
    std::vector<std::pair<Platform::AX::Element, std::string>> registrations_;
    bool running_ = false;
    std::optional<std::int32_t> processID_;
    // Posted events hold this weakly; it dies with the monitor, on the main queue.
    std::shared_ptr<AXActivityMonitor*> self_;
};

} // namespace AXVazozer
