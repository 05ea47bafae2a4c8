#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/TarvoLocalization.hpp"

namespace VazozerRuntime {

// The two lists that an apply of the exclusions sheet sends to the session.
struct ExclusionLists {
    std::set<std::string> bundleIDs; // as typed, after trimming
    std::set<std::string> domains;   // normalized

    bool operator==(const ExclusionLists&) const = default;
};

// What the exclusions sheet does with the user's text, without the widgets.
namespace ExclusionsSheetModel {

// The lookup keys of the sheet's texts; their English texts are the keys themselves unless the
// English table says otherwise.
namespace Keys {
inline constexpr std::string_view title = "Vazozer exclusions";
inline constexpr std::string_view introduction =
    "Changes apply immediately to recording, including readings in progress. They do not erase observations "
    "already kept.";
inline constexpr std::string_view applications = "Applications";
inline constexpr std::string_view applicationsHelp =
    "One application identifier per line, for example com.apple.Safari. A captured application's identifier "
    "appears in its source.";
inline constexpr std::string_view applicationsEditor = "Excluded application identifiers";
inline constexpr std::string_view domains = "Domains";
inline constexpr std::string_view domainsHelp =
    "One domain or URL per line. Subdomains are excluded as well. When a URL needed for the check is not "
    "accessible, the surface concerned is suspended.";
inline constexpr std::string_view domainsEditor = "Excluded domains";
inline constexpr std::string_view privateModeNote =
    "Private mode detection depends on the browser and is not guaranteed everywhere. To exclude all its windows, "
    "add the browser's identifier above. Secure fields are excluded by the reader.";
inline constexpr std::string_view alwaysExcluded = "Tarvo is always excluded.";
inline constexpr std::string_view cancel = "Cancel";
inline constexpr std::string_view apply = "Apply";
} // namespace Keys

// A list as an editor shows it: sorted, one entry per line, no trailing line feed.
std::string editorText(const std::set<std::string>& entries);

// The entries of an editor's text: split at every newline character (U+000A to U+000D, U+0085,
// U+2028, U+2029), trimmed, blank pieces dropped. Line numbers in messages count these entries.
std::vector<std::string> lines(std::string_view text);

// At least one ".", only Unicode letters, marks, numbers, "." and "-", no "." at either end and
// no "..". Case is not changed.
bool isValidApplicationIdentifier(std::string_view line);

// The messages of an invalid line, numbered from 1.
Platform::TarvoLocalizedMessage applicationMessage(std::size_t lineNumber);
Platform::TarvoLocalizedMessage domainMessage(std::size_t lineNumber);

// The lists to send, or the message of the first invalid line: application lines first, and the
// domains only when every application line is valid.
std::variant<ExclusionLists, Platform::TarvoLocalizedMessage> validate(std::string_view applicationText,
                                                                         std::string_view domainText);

} // namespace ExclusionsSheetModel

} // namespace VazozerRuntime
