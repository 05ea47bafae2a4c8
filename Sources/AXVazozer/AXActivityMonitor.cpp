#include "AXVazozer/AXActivityMonitor.hpp"

#include <algorithm>
#include <array>

#include "AXVazozer/AXAttributes.hpp"
#include "Platform/MainQueue.hpp"

namespace AXVazozer {

namespace AX = Platform::AX;
using Notification = Platform::Workspace::Notification;

AXActivityMonitor::AXActivityMonitor(Platform::Accessibility& accessibility, Platform::Workspace& workspace,
                                     Platform::MainQueue& mainQueue, std::function<void()> onChange)
    : accessibility_(accessibility),
      workspace_(workspace),
      mainQueue_(mainQueue),
      onChange_(std::move(onChange)),
      self_(std::make_shared<AXActivityMonitor*>(this)) {}

AXActivityMonitor::~AXActivityMonitor() { stop(); }

const std::vector<std::string_view>& AXActivityMonitor::applicationNotifications() {
    static const std::vector<std::string_view> names{
        "AXFocusedWindowChanged", "AXFocusedUIElementChanged", "AXWindowCreated", "AXApplicationActivated",
        "AXSelectedChildrenChanged", "AXValueChanged", "AXLayoutChanged",
    };
    return names;
}

const std::vector<std::string_view>& AXActivityMonitor::windowNotifications() {
    static const std::vector<std::string_view> names{
        "AXTitleChanged", "AXMoved", "AXResized", "AXUIElementDestroyed", "AXSelectedChildrenChanged",
        "AXLayoutChanged", "AXValueChanged",
    };
    return names;
}

const std::vector<std::string_view>& AXActivityMonitor::focusedElementNotifications() {
    static const std::vector<std::string_view> names{
        "AXValueChanged", "AXSelectedTextChanged", "AXSelectedChildrenChanged", "AXLayoutChanged",
    };
    return names;
}

const std::vector<std::string_view>& AXActivityMonitor::rebindingNotifications() {
    static const std::vector<std::string_view> names{
        "AXFocusedWindowChanged", "AXFocusedUIElementChanged", "AXWindowCreated", "AXUIElementDestroyed",
    };
    return names;
}

void AXActivityMonitor::start() {
    if (running_) return;
    running_ = true;
    for (const auto notification : {Notification::didActivateApplication, Notification::didUnhideApplication,
                                    Notification::activeSpaceDidChange, Notification::didWake}) {
        std::weak_ptr<AXActivityMonitor*> weak = self_;
        auto& queue = mainQueue_;
        workspaceTokens_.push_back(workspace_.addObserver(notification, [weak, &queue] {
            queue.post([weak] {
                if (const auto self = weak.lock()) (*self)->handleWorkspaceEvent();
            });
        }));
    }
    bindForegroundApplication();
}

void AXActivityMonitor::stop() {
    running_ = false;
    removeWorkspaceObservations();
    unbind();
}

void AXActivityMonitor::removeWorkspaceObservations() {
    for (const auto token : workspaceTokens_) workspace_.removeObserver(token);
    workspaceTokens_.clear();
}

void AXActivityMonitor::handleWorkspaceEvent() {
    if (!running_) return;
    bindForegroundApplication();
    onChange_();
}

void AXActivityMonitor::handleAccessibilityEvent(const std::string& notification) {
    if (!running_) return;
    const auto& rebinding = rebindingNotifications();
    if (std::find(rebinding.begin(), rebinding.end(), notification) != rebinding.end()) bindForegroundApplication();
    onChange_();
}

void AXActivityMonitor::bindForegroundApplication() {
    unbind();
    if (!running_ || !accessibility_.isProcessTrusted()) return;
    const auto application = workspace_.frontmostApplication();
    if (!application) return;
    if (application->processID == workspace_.currentProcessID()) return;

    std::weak_ptr<AXActivityMonitor*> weak = self_;
    auto& queue = mainQueue_;
    auto created = accessibility_.createObserver(
        application->processID, [weak, &queue](const AX::Element&, const std::string& notification) {
            queue.post([weak, notification] {
                if (const auto self = weak.lock()) (*self)->handleAccessibilityEvent(notification);
            });
        });
    if (created.error != AX::success || !created.observer) return;
    observer_ = std::move(created.observer);
    processID_ = application->processID;

    const auto element = accessibility_.applicationElement(application->processID);
    accessibility_.setMessagingTimeout(element, 0.1);
    registerNotifications(element, applicationNotifications());
    static constexpr std::array<std::string_view, 2> focusBatch{"AXFocusedWindow", "AXFocusedUIElement"};
    const AXAttributes focus(accessibility_, element, focusBatch);
    if (const auto window = focus.element("AXFocusedWindow")) registerNotifications(*window, windowNotifications());
    if (const auto focused = focus.element("AXFocusedUIElement"))
        registerNotifications(*focused, focusedElementNotifications());
    observer_->startDelivery();
}

void AXActivityMonitor::registerNotifications(const AX::Element& element, const std::vector<std::string_view>& names) {
    if (!observer_) return;
    for (const auto name : names)
        if (observer_->addNotification(element, name) == AX::success) registrations_.emplace_back(element, name);
}

void AXActivityMonitor::unbind() {
    if (observer_) {
        for (const auto& [element, name] : registrations_) observer_->removeNotification(element, name);
        observer_->stopDelivery();
    }
    registrations_.clear();
    observer_.reset();
    processID_.reset();
}

} // namespace AXVazozer
