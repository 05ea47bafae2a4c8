#include "AXVazozer/AccessibilityPermission.hpp"

#include "Platform/Accessibility.hpp"
#include "Platform/Workspace.hpp"

namespace AXVazozer {

AccessibilityPermission::AccessibilityPermission(Platform::Accessibility& accessibility, Platform::Workspace& workspace)
    : accessibility_(accessibility), workspace_(workspace) {}

bool AccessibilityPermission::isGranted() const { return accessibility_.isProcessTrusted(); }

void AccessibilityPermission::request() {
    workspace_.activateCurrentApplication();
    accessibility_.requestTrust();
}

void AccessibilityPermission::openSettings() { workspace_.openAccessibilitySettings(); }

} // namespace AXVazozer
