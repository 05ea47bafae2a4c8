#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/JSONValue.hpp"

namespace Platform {

// The application's own description: where it is installed and the keys of its information file,
// "Info.json" beside the executable (a JSON object: "CFBundleIdentifier", "CFBundleVersion" and
// the application's own keys).
//
// Immutable once built, so any thread may read it. Typed reads answer absent when the key is
// missing or holds a value of another type: a key counts only with the type its reader expects.
class Bundle {
public:
    static constexpr std::string_view infoFileName = "Info.json";
    static constexpr std::string_view identifierKey = "CFBundleIdentifier";
    static constexpr std::string_view versionKey = "CFBundleVersion";
    // Larger files are not an information file of ours and are not loaded.
    static constexpr std::uintmax_t maximumInfoFileSize = 64 * 1024;

    // `info` is kept when it is a JSON object; any other value gives an empty description.
    Bundle(std::filesystem::path path, const JSON::Value& info);

    // The folder of the running executable with its Info.json, read once on first use. A missing,
    // unreadable or malformed file gives a bundle without keys.
    static const Bundle& main();
    // The bundle in `folder`, read now, with the same rules as main().
    static Bundle load(const std::filesystem::path& folder);

    const std::filesystem::path& path() const noexcept { return path_; }

    std::optional<std::string> identifier() const { return string(identifierKey); }
    std::optional<std::string> version() const { return string(versionKey); }

    // The value stored under `key`, whatever its type.
    std::optional<JSON::Value> value(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;

private:
    std::filesystem::path path_;
    std::shared_ptr<const JSON::Value> info_;
};

} // namespace Platform
