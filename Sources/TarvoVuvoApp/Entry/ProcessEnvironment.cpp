#include "TarvoVuvoApp/Entry/ProcessEnvironment.hpp"

#include "Platform/Bundle.hpp"

namespace TarvoVuvoApp::ProcessEnvironment {

namespace {

bool isSet(const Platform::Paths::Lookup& environment, std::string_view name) {
    const auto value = environment(name);
    return value && !value->empty();
}

} // namespace

std::string applicationIdentifier(const Platform::Bundle& bundle) {
    return bundle.identifier().value_or(std::string(defaultApplicationIdentifier));
}

std::filesystem::path installationLogFolder(const Platform::Paths& paths) { return paths.logs() / "Tarvo"; }

std::optional<std::string> graphicalSessionProblem(const Platform::Paths::Lookup& environment) {
    if (isSet(environment, "QT_QPA_PLATFORM") || isSet(environment, "DISPLAY") || isSet(environment, "WAYLAND_DISPLAY")) {
        return std::nullopt;
    }
    return "Tarvo needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set.";
}

} // namespace TarvoVuvoApp::ProcessEnvironment
