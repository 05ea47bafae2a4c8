#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace TarvoVuvoApp {

// The application's windows, by identifier.
inline constexpr std::string_view memoryInspectorWindowID = "memory-inspector";
inline constexpr std::string_view vazozerInspectorWindowID = "vazozer-inspector";
inline constexpr std::string_view understandingInspectorWindowID = "understanding-inspector";

// The window asked for at launch, opened once by whichever view comes on screen first.
// Main thread only.
class AppWindowLaunchRequest {
public:
    explicit AppWindowLaunchRequest(std::optional<std::string> requestedWindowID)
        : requestedWindowID(std::move(requestedWindowID)) {}

    // "memory-inspector" when the arguments hold "--open-memory"; otherwise nothing.
    static std::optional<std::string> requestedWindow(const std::vector<std::string>& arguments);

    // The window to open now, marking the request delivered; nothing when there is none or it was
    // already delivered.
    std::optional<std::string> takeForDelivery();

    const std::optional<std::string> requestedWindowID;
    bool delivered = false;
};

} // namespace TarvoVuvoApp
