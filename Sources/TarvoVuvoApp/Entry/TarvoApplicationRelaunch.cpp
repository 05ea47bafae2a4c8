#include "TarvoVuvoApp/Entry/TarvoApplicationRelaunch.hpp"

#include <algorithm>
#include <system_error>

#include "Platform/Bundle.hpp"
#include "Platform/JSON.hpp"
#include "TarvoVuvoApp/Entry/AtomicFile.hpp"

namespace TarvoVuvoApp::TarvoApplicationRelaunch {

UnsupportedError::UnsupportedError()
    : Platform::Error("Tarvo does not install or relaunch itself on this system. Start it again from its launcher.") {}

std::string UnsupportedError::typeName() const { return "TarvoApplicationRelaunch.UnsupportedError"; }

std::filesystem::path logFolder(const std::vector<std::string>& arguments, const std::filesystem::path& defaultFolder) {
    const auto found = std::find(arguments.begin(), arguments.end(), "--permission-diagnostics");
    if (found == arguments.end() || std::next(found) == arguments.end()) return defaultFolder;
    const std::filesystem::path report = *std::next(found);
    return report.has_parent_path() ? report.parent_path() : std::filesystem::path(".");
}

std::string logContent(std::string_view stage, const std::optional<std::string>& error, const Platform::Bundle& bundle) {
    Platform::JSON::Value object = Platform::JSON::Value::object();
    object["stage"] = std::string(stage);
    object["version"] = bundle.version().value_or("unknown");
    if (error) object["error"] = *error;
    return Platform::JSON::write(object, {.keys = Platform::JSON::KeyOrder::sorted,
                                          .slashes = Platform::JSON::Slashes::escaped,
                                          .layout = Platform::JSON::Layout::compact});
}

void record(std::string_view stage, const std::optional<std::string>& error, const std::vector<std::string>& arguments,
            const Platform::Bundle& bundle, const std::filesystem::path& defaultFolder) {
    try {
        const auto folder = logFolder(arguments, defaultFolder);
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        replaceFileAtomically(folder / logFileName, logContent(stage, error, bundle));
    } catch (...) {
        // The log never makes the relaunch fail.
    }
}

void complete(const std::vector<std::string>&, const Platform::Bundle&) { throw UnsupportedError(); }

int finish(const std::vector<std::string>& arguments, const Platform::Bundle& bundle,
           const std::filesystem::path& defaultFolder) {
    try {
        complete(arguments, bundle);
        return 0;
    } catch (const std::exception& error) {
        record(relaunchFailedStage, std::string(error.what()), arguments, bundle, defaultFolder);
        return 1;
    }
}

} // namespace TarvoVuvoApp::TarvoApplicationRelaunch
