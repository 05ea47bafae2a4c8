#include "Platform/Paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace Platform {

namespace {

std::optional<std::filesystem::path> absoluteVariable(const Paths::Lookup& lookup, std::string_view name) {
    const auto value = lookup(name);
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return std::filesystem::path(*value).lexically_normal();
}

std::filesystem::path homeFolder(const Paths::Lookup& lookup) {
    if (auto home = absoluteVariable(lookup, "HOME")) return *home;
    if (const passwd* entry = ::getpwuid(::getuid());
        entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
        return std::filesystem::path(entry->pw_dir).lexically_normal();
    }
    throw std::runtime_error("The home folder of the user is unknown.");
}

// $`variable` when it holds an absolute path, else `inHome` inside the home folder (looked up only
// then).
std::filesystem::path userFolder(const Paths::Lookup& lookup, std::string_view variable, const char* inHome) {
    if (auto folder = absoluteVariable(lookup, variable)) return *folder;
    return homeFolder(lookup) / inHome;
}

// Trailing separators would make two spellings of one folder compare unequal.
std::filesystem::path withoutTrailingSeparator(std::filesystem::path path) {
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

} // namespace

Paths::Paths(std::filesystem::path applicationSupport, std::filesystem::path logs, std::filesystem::path temporary)
    : applicationSupport_(withoutTrailingSeparator(std::move(applicationSupport))),
      logs_(withoutTrailingSeparator(std::move(logs))),
      temporary_(withoutTrailingSeparator(std::move(temporary))) {}

Paths Paths::current() { return fromEnvironment(environmentVariable); }

Paths Paths::fromEnvironment(const Lookup& lookup) {
    return Paths(userFolder(lookup, "XDG_DATA_HOME", ".local/share"),
                 userFolder(lookup, "XDG_STATE_HOME", ".local/state"),
                 absoluteVariable(lookup, "TMPDIR").value_or("/tmp"));
}

std::optional<std::string> Paths::environmentVariable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::filesystem::path Paths::configuration(const Lookup& lookup) {
    return withoutTrailingSeparator(userFolder(lookup, "XDG_CONFIG_HOME", ".config"));
}

Paths Paths::rooted(const std::filesystem::path& root) {
    const auto base = std::filesystem::absolute(root).lexically_normal();
    return Paths(base / "data", base / "state", base / "tmp");
}

} // namespace Platform
