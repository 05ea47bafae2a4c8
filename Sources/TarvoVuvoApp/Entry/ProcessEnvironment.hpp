#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Paths.hpp"

namespace Platform {
class Bundle;
}

namespace TarvoVuvoApp::ProcessEnvironment {

// The application's identifier when the bundle gives none (or none usable as a suite name).
inline constexpr std::string_view defaultApplicationIdentifier = "sh.tarvo.vuvo";

// The bundle's identifier, defaultApplicationIdentifier without one: the name of the standard
// user-defaults suite and the desktop-file id of the application.
std::string applicationIdentifier(const Platform::Bundle& bundle);

// The installation log's default folder: "Tarvo" in the user's logs folder.
std::filesystem::path installationLogFolder(const Platform::Paths& paths);

// Why the windowed application cannot start here, or nothing: it needs an X11 or Wayland display,
// unless a Qt platform is named explicitly (QT_QPA_PLATFORM, e.g. "offscreen").
std::optional<std::string> graphicalSessionProblem(const Platform::Paths::Lookup& environment);

} // namespace TarvoVuvoApp::ProcessEnvironment
