#pragma once

namespace Platform {
class Accessibility;
class Workspace;
} // namespace Platform

namespace AXVazozer {

// This process's accessibility trust: whether it holds, asking the user for it, and opening the
// desktop's accessibility settings. Nothing reports an outcome: callers read `isGranted()` again
// afterwards. Main queue only (it may bring this application's windows forward).
class AccessibilityPermission {
public:
    AccessibilityPermission(Platform::Accessibility& accessibility, Platform::Workspace& workspace);

    bool isGranted() const;
    // Brings this application forward, then asks the desktop for trust with its prompt.
    void request();
    void openSettings();

private:
    Platform::Accessibility& accessibility_;
    Platform::Workspace& workspace_;
};

} // namespace AXVazozer
