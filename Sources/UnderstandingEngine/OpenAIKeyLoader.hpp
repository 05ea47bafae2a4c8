#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Error.hpp"

// Finds the user's own model key outside the keyring: in the process environment, or in an
// environment-style file (named after "--key-file" on the command line, or picked by the user).
// It returns the key to its caller and never stores, prints or logs it; its errors are fixed texts
// that never carry any part of a file's content.
namespace UnderstandingEngine::OpenAIKeyLoader {

inline constexpr std::string_view defaultVariable = "OPENAI_API_KEY";
// Larger files are refused from their size alone.
inline constexpr std::uintmax_t maximumFileBytes = 1'048'576;

class KeyError : public Platform::Error {
public:
    enum class Case { missing, invalidFile };
    explicit KeyError(Case kind);
    Case kind() const noexcept { return kind_; }
    std::string typeName() const override;
    bool operator==(const KeyError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

// The value with white space and newlines (Z*, tab, U+000A–U+000D, U+0085) removed at both ends.
std::string trimmedWhitespaceAndNewlines(std::string_view text);
// The trimmed value when it is not empty and holds no white space, newline or control/format
// character; absent otherwise.
std::optional<std::string> usableValue(std::string_view text);

// The usable value of `variable` in the process environment.
std::optional<std::string> environment(std::string_view variable = defaultVariable);
// The key read from the file after the first "--key-file" argument; absent when there is none,
// it is the last argument, or the file gives no key.
std::optional<std::string> launchArgument(const std::vector<std::string>& arguments,
                                          std::string_view variable = defaultVariable);
// The one usable assignment of `variable` in the file. Throws KeyError.
std::string read(const std::filesystem::path& file, std::string_view variable = defaultVariable);

} // namespace UnderstandingEngine::OpenAIKeyLoader
