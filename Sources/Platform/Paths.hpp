#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// The user's folders that the application keeps its files in: Application Support (persistent
// data), Logs and the temporary folder. Each is absolute and lexically normal; none is created here.
//
// From the environment: Application Support is $XDG_DATA_HOME, else ~/.local/share; Logs is
// $XDG_STATE_HOME, else ~/.local/state; the temporary folder is $TMPDIR, else /tmp. A variable that
// is unset, empty or not an absolute path counts as unset (relative values are ignored, never
// resolved against the working directory). The home folder is $HOME when absolute, else the
// password database's entry for this user.
//
// A plain value: copy it freely, from any thread.
class Paths {
public:
    // Reads one environment variable; absent when unset.
    using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

    // Throws std::runtime_error when a folder depends on a home folder that cannot be found.
    static Paths current();
    static Paths fromEnvironment(const Lookup& lookup);
    // The process environment: the lookup current() reads.
    static std::optional<std::string> environmentVariable(std::string_view name);
    // The user's configuration folder, $XDG_CONFIG_HOME, else ~/.config, by the same rules. Only the
    // user-defaults suites live there, so it is asked for on its own rather than kept in the value.
    static std::filesystem::path configuration(const Lookup& lookup);
    // Every folder inside `root` ("data", "state", "tmp"), for tests.
    static Paths rooted(const std::filesystem::path& root);

    const std::filesystem::path& applicationSupport() const noexcept { return applicationSupport_; }
    const std::filesystem::path& logs() const noexcept { return logs_; }
    const std::filesystem::path& temporary() const noexcept { return temporary_; }

    bool operator==(const Paths&) const = default;

private:
    Paths(std::filesystem::path applicationSupport, std::filesystem::path logs, std::filesystem::path temporary);

    std::filesystem::path applicationSupport_;
    std::filesystem::path logs_;
    std::filesystem::path temporary_;
};

} // namespace Platform
