#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/Paths.hpp"

namespace Platform {
class Bundle;
}

namespace TarvoVuvoApp::ProcessEnvironment {

// The bundle's identifier, "sh.tarvo.vuvo" without one: the name of the standard user-defaults
// suite and the desktop-file id of the application.
std::string applicationIdentifier(const Platform::Bundle& bundle);

// The installation log's default folder: "Tarvo" in the user's logs folder.
std::filesystem::path installationLogFolder(const Platform::Paths& paths);

// Why the windowed application cannot start here, or nothing: it needs an X11 or Wayland display,
// unless a Qt platform is named explicitly (QT_QPA_PLATFORM, e.g. "offscreen").
std::optional<std::string> graphicalSessionProblem(const Platform::Paths::Lookup& environment);

} // namespace TarvoVuvoApp::ProcessEnvironment
