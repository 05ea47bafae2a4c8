#pragma once

#include <memory>

#include "Platform/Workspace.hpp"

namespace Platform {

// The workspace of a Linux desktop session.
//
// The frontmost application is the one whose window AT-SPI marks active, with the X11 active
// window (_NET_ACTIVE_WINDOW and its _NET_WM_PID) as fallback and tie-breaker. Its bundle id is
// its desktop-file id: the file the launcher named in the process's environment
// (GIO_LAUNCHED_DESKTOP_FILE), else the one desktop file whose Exec runs the process's program;
// its name is that file's Name, else the process name.
//
// Notifications come from AT-SPI window events and X11 root-window property changes
// (activation, unhiding, desktop switches) and from logind's PrepareForSleep signal (wake; none
// without a system bus). All of it runs on the `AtspiConnection` loop thread, which is where the
// observer callbacks arrive; queries may come from any thread.
class LinuxWorkspace final : public Workspace {
public:
    LinuxWorkspace();
    ~LinuxWorkspace() override;

    LinuxWorkspace(const LinuxWorkspace&) = delete;
    LinuxWorkspace& operator=(const LinuxWorkspace&) = delete;

    std::optional<RunningApplication> frontmostApplication() const override;
    std::int32_t currentProcessID() const override;
    ObservationToken addObserver(Notification notification, std::function<void()> callback) override;
    void removeObserver(ObservationToken token) override;
    bool activateCurrentApplication() override;
    bool openAccessibilitySettings() override;

private:
    struct Impl;

    std::shared_ptr<Impl> impl_;
};

} // namespace Platform
