#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Error.hpp"

namespace Platform {
class Bundle;
}

namespace TarvoVuvoApp {

// The second half of a relaunch: a process started as
// `TarvoVuvo --finish-application-install <pid> <backup or -> [--permission-diagnostics <path>]`
// that would wait for the first process to end and open the installed application. The
// application is not installed by copying itself on this system, so that process only records why
// it cannot finish in the installation log and ends with status 1.
namespace TarvoApplicationRelaunch {

inline constexpr std::string_view logFileName = "installation.json";
inline constexpr std::string_view relaunchFailedStage = "relaunch-failed";

class UnsupportedError : public Platform::Error {
public:
    UnsupportedError();
    std::string typeName() const override;
};

// The installation log's folder: the folder of the permission-diagnostics report when the
// arguments name one after their first "--permission-diagnostics", else `defaultFolder`.
std::filesystem::path logFolder(const std::vector<std::string>& arguments, const std::filesystem::path& defaultFolder);

// The log's bytes: sorted keys, no whitespace, "/" escaped; "error" only when given.
std::string logContent(std::string_view stage, const std::optional<std::string>& error, const Platform::Bundle& bundle);

// Writes the log (creating its folder), replacing the former record. Never fails: a log that
// cannot be written loses this record only.
void record(std::string_view stage, const std::optional<std::string>& error, const std::vector<std::string>& arguments,
            const Platform::Bundle& bundle, const std::filesystem::path& defaultFolder);

// The work of the second process. Always throws UnsupportedError here.
void complete(const std::vector<std::string>& arguments, const Platform::Bundle& bundle);

// The whole mode: completes or records the failure under "relaunch-failed"; returns the exit status.
int finish(const std::vector<std::string>& arguments, const Platform::Bundle& bundle,
           const std::filesystem::path& defaultFolder);

} // namespace TarvoApplicationRelaunch

} // namespace TarvoVuvoApp
