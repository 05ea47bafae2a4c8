#include "TarvoVuvoApp/Entry/AppWindowLaunchRequest.hpp"

#include "TarvoVuvoApp/Entry/ProcessMode.hpp"

namespace TarvoVuvoApp {

std::optional<std::string> AppWindowLaunchRequest::requestedWindow(const std::vector<std::string>& arguments) {
    if (holdsArgument(arguments, "--open-memory")) return std::string(memoryInspectorWindowID);
    return std::nullopt;
}

std::optional<std::string> AppWindowLaunchRequest::takeForDelivery() {
    if (delivered || !requestedWindowID) return std::nullopt;
    delivered = true;
    return requestedWindowID;
}

} // namespace TarvoVuvoApp
