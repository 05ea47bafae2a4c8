#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Platform {

// An application as the workspace knows it. On Linux the bundle id is the desktop-file id
// ("org.mozilla.firefox"), absent when the process has none.
struct RunningApplication {
    std::int32_t processID = 0;
    std::optional<std::string> bundleID;
    std::optional<std::string> localizedName;

    bool operator==(const RunningApplication&) const = default;
};

// The user's workspace: which application is in front and when that may have changed.
//
// `frontmostApplication()` and `currentProcessID()` may be called from any thread. Observer
// callbacks arrive on a thread of the backend's choosing; receivers hop to their own queue.
// After `removeObserver(token)` returns, that callback is not called again.
class Workspace {
public:
    enum class Notification {
        didActivateApplication,  // another application came to the front
        didUnhideApplication,    // an application was shown again
        activeSpaceDidChange,    // the current virtual desktop changed
        didWake,                 // the computer woke from sleep
    };

    using ObservationToken = std::uint64_t;

    virtual ~Workspace();

    virtual std::optional<RunningApplication> frontmostApplication() const = 0;
    // This process's own id, so that readers can refuse to read themselves.
    virtual std::int32_t currentProcessID() const = 0;

    virtual ObservationToken addObserver(Notification notification, std::function<void()> callback) = 0;
    virtual void removeObserver(ObservationToken token) = 0;

    // Brings this application and its windows to the front; false when the desktop refused or
    // offers no way to do it.
    virtual bool activateCurrentApplication() = 0;
    // Opens the desktop's accessibility settings; false when there are none to open.
    virtual bool openAccessibilitySettings() = 0;
};

} // namespace Platform
