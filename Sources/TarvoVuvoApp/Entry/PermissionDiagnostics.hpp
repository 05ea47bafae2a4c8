#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Error.hpp"

namespace Platform {
class Bundle;
class UserDefaults;
} // namespace Platform

namespace TarvoVuvoApp {

struct TarvoInstallation;

// `TarvoVuvo --permission-diagnostics <report> [-<key> <value>]...` writes what this copy of the
// application may do and the settings that steer it, as one JSON object with sorted keys. It asks
// for nothing: no prompt, no capture, no network, no write but the report.
//
// The option pairs override three settings for this report only (never stored):
// "-tarvo.hourly.chroniclesEnabled", "-tarvo.budget.dailyCapUSD", "-tarvo.budget.monthlyCapUSD".
namespace PermissionDiagnostics {

inline constexpr std::string_view schemaVersion = "tarvo-permission-diagnostics-v1";
inline constexpr std::string_view failureText = "Permission diagnostics could not be written.\n";

// The command line is not of the accepted shape; nothing was read or written.
class ArgumentsError : public Platform::Error {
public:
    ArgumentsError();
    std::string typeName() const override;
};

struct Environment {
    const Platform::Bundle& bundle;
    const TarvoInstallation& installation;
    // Whether the process is trusted for accessibility, asked without prompting.
    std::function<bool()> accessibilityGranted;
    // The standard user defaults; null reads every setting as absent.
    const Platform::UserDefaults* defaults = nullptr;
};

// The report's bytes for a command line already known to be well formed.
std::string report(const std::vector<std::string>& arguments, const Environment& environment);

// Checks the command line, then writes the report atomically at its path (relative to the current
// folder). Throws ArgumentsError for another shape, Platform::SystemError when the report cannot
// be written (the former file, if any, is left as it was).
void run(const std::vector<std::string>& arguments, const Environment& environment);

} // namespace PermissionDiagnostics

} // namespace TarvoVuvoApp
