#include "AXVazozer/AXActivityMonitor.hpp"
#include "AXVazozer/AccessibilityPermission.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "Platform/Clock.hpp"
#include "Platform/FakeAccessibility.hpp"
#include "Platform/FakeWorkspace.hpp"
#include "Platform/ManualMainQueue.hpp"

namespace {

namespace AX = Platform::AX;
using AXVazozer::AXActivityMonitor;
using Notification = Platform::Workspace::Notification;

class AXActivityMonitorTests : public ::testing::Test {
protected:
    static constexpr std::int32_t ownProcess = 7;

    AXActivityMonitorTests() {
        workspace.setCurrentProcessID(ownProcess);
        editor = ax.addApplication(42);
        window = ax.makeElement("AXWindow");
        field = ax.addChild(window, "AXTextField");
        ax.setAttribute(editor, "AXFocusedWindow", window);
        ax.setAttribute(editor, "AXFocusedUIElement", field);
        inFront(42);
    }

    void inFront(std::int32_t processID) {
        workspace.setFrontmostApplication(Platform::RunningApplication{processID, "org.example.App", "App"});
    }

    std::vector<std::pair<AX::Element, std::string>> expectedRegistrations(const AX::Element& focused) const {
        std::vector<std::pair<AX::Element, std::string>> expected;
        for (const auto name : AXActivityMonitor::applicationNotifications()) expected.emplace_back(editor, name);
        for (const auto name : AXActivityMonitor::windowNotifications()) expected.emplace_back(window, name);
        for (const auto name : AXActivityMonitor::focusedElementNotifications()) expected.emplace_back(focused, name);
        return expected;
    }

    Platform::ManualClock clock;
    Platform::ManualMainQueue queue{clock};
    Platform::FakeAccessibility ax{&clock};
    Platform::FakeWorkspace workspace;
    AX::Element editor, window, field;
    int changes = 0;
    std::unique_ptr<AXActivityMonitor> monitor =
        std::make_unique<AXActivityMonitor>(ax, workspace, queue, [this] { ++changes; });
};

TEST_F(AXActivityMonitorTests, StartObservesTheWorkspaceAndBindsTheFrontmostApplication) {
    monitor->start();
    EXPECT_EQ(workspace.observerCount(), 4u);
    for (const auto notification : {Notification::didActivateApplication, Notification::didUnhideApplication,
                                    Notification::activeSpaceDidChange, Notification::didWake})
        EXPECT_EQ(workspace.observerCount(notification), 1u);
    EXPECT_EQ(monitor->boundProcessID(), 42);
    EXPECT_EQ(ax.registrations(), expectedRegistrations(field));
    EXPECT_EQ(monitor->registrations(), expectedRegistrations(field));
    EXPECT_EQ(ax.deliveringObserverCount(), 1u);
    EXPECT_EQ(ax.messagingTimeout(editor), 0.1);

    monitor->start(); // already running: nothing added, nothing re-bound
    EXPECT_EQ(workspace.observerCount(), 4u);
    EXPECT_EQ(ax.observersCreated(), 1u);
    EXPECT_EQ(changes, 0);
}

TEST_F(AXActivityMonitorTests, NeverBindsItsOwnProcess) {
    inFront(ownProcess);
    monitor->start();
    EXPECT_FALSE(monitor->isBound());
    EXPECT_EQ(workspace.observerCount(), 4u);

    inFront(42);
    workspace.post(Notification::didActivateApplication);
    EXPECT_EQ(changes, 0); // delivered through the queue
    queue.runUntilIdle();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(monitor->boundProcessID(), 42);
}

TEST_F(AXActivityMonitorTests, WithoutTrustOnlyTheWorkspaceIsHeard) {
    ax.setTrusted(false);
    monitor->start();
    workspace.post(Notification::didWake);
    queue.runUntilIdle();
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(monitor->isBound());
    EXPECT_EQ(ax.observersCreated(), 0u);

    ax.setTrusted(true); // takes effect at the next workspace event
    workspace.post(Notification::activeSpaceDidChange);
    queue.runUntilIdle();
    EXPECT_TRUE(monitor->isBound());
}

TEST_F(AXActivityMonitorTests, AccessibilityNotifications) {
    monitor->start();
    // A focus change re-binds: the new element's notifications replace the old one's.
    const auto other = ax.addChild(window, "AXTextArea");
    ax.setAttribute(editor, "AXFocusedUIElement", other);
    ax.postNotification(editor, "AXFocusedUIElementChanged");
    queue.runUntilIdle();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(ax.observersCreated(), 2u);
    EXPECT_EQ(ax.registrations(), expectedRegistrations(other));

    // A title change only reports.
    ax.postNotification(window, "AXTitleChanged");
    ax.postNotification(other, "AXValueChanged");
    queue.runUntilIdle();
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(ax.observersCreated(), 2u);

    // The old element is no longer heard.
    ax.postNotification(field, "AXValueChanged");
    queue.runUntilIdle();
    EXPECT_EQ(changes, 3);

    // Closing the window re-binds to the next focused window, here none: only the application remains.
    ax.removeAttribute(editor, "AXFocusedWindow");
    ax.removeAttribute(editor, "AXFocusedUIElement");
    ax.postNotification(window, "AXUIElementDestroyed");
    queue.runUntilIdle();
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(ax.registrations().size(), AXActivityMonitor::applicationNotifications().size());
}

TEST_F(AXActivityMonitorTests, FailedRegistrationsAndObserversAreSkipped) {
    ax.setNotificationError(window, "AXMoved", AX::notificationUnsupported);
    monitor->start();
    auto expected = expectedRegistrations(field);
    std::erase(expected, std::make_pair(window, std::string("AXMoved")));
    EXPECT_EQ(monitor->registrations(), expected);

    ax.setObserverCreationError(AX::failure);
    workspace.post(Notification::didUnhideApplication);
    queue.runUntilIdle();
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(monitor->isBound());
    EXPECT_TRUE(ax.registrations().empty());
}

TEST_F(AXActivityMonitorTests, StopEndsEverythingAndQueuedEventsDoNothing) {
    AXActivityMonitor idle(ax, workspace, queue, [this] { ++changes; });
    idle.stop();
    EXPECT_TRUE(workspace.removedTokens().empty());
    EXPECT_EQ(ax.notificationRemovals(), 0u);

    monitor->start();
    workspace.post(Notification::didActivateApplication);
    ax.postNotification(editor, "AXValueChanged");
    monitor->stop();
    queue.runUntilIdle();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(workspace.observerCount(), 0u);
    EXPECT_EQ(workspace.removedTokens().size(), 4u);
    EXPECT_EQ(ax.notificationRemovals(), expectedRegistrations(field).size());
    EXPECT_TRUE(monitor->registrations().empty());
    EXPECT_FALSE(monitor->isBound());
    EXPECT_EQ(monitor->boundProcessID(), std::nullopt);
    EXPECT_EQ(monitor->workspaceObservationCount(), 0u);
    EXPECT_EQ(ax.liveObserverCount(), 0u);

    // Started again, it observes and binds again.
    monitor->start();
    EXPECT_EQ(workspace.observerCount(), 4u);
    EXPECT_TRUE(monitor->isBound());

    // Events queued for a monitor that is gone do nothing.
    workspace.post(Notification::didWake);
    monitor.reset();
    queue.runUntilIdle();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(workspace.observerCount(), 0u);
    EXPECT_EQ(ax.liveObserverCount(), 0u);
}

TEST(AXAccessibilityPermissionTests, TrustRequestAndSettings) {
    Platform::FakeAccessibility ax;
    Platform::FakeWorkspace workspace;
    AXVazozer::AccessibilityPermission permission(ax, workspace);
    EXPECT_TRUE(permission.isGranted());
    ax.setTrusted(false);
    EXPECT_FALSE(permission.isGranted());

    permission.request();
    EXPECT_EQ(workspace.activations(), 1u);
    EXPECT_EQ(ax.trustRequests(), 1u);

    permission.openSettings(); // unsupported here: no trace, no error
    EXPECT_EQ(workspace.settingsOpened(), 1u);
}

} // namespace
