#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// The components of an absolute URL (generic syntax: `scheme:[//authority]path[?query][#fragment]`,
// any scheme). A URL without an authority, or with an empty one ("file:///tmp"), has no host, user,
// password or port.
struct URL {
    std::string scheme;                  // lower case
    std::optional<std::string> user;     // percent-decoded; present but empty in "https://@host"
    std::optional<std::string> password; // percent-decoded
    std::optional<std::string> host;     // percent-decoded, case kept; an IPv6 literal in brackets, zone dropped
    std::optional<std::uint16_t> port;   // only when written
    std::string path;                    // percent-decoded; kept as written when that is not UTF-8
    std::optional<std::string> query;    // as written
    std::optional<std::string> fragment; // as written

    // Absent for a relative reference, an invalid scheme, an authority that does not parse (bad
    // port, white space, control or other forbidden host characters, also once decoded) or a host
    // that is not UTF-8 once decoded. After the authority, white space and control characters are
    // read as if percent-encoded, as browsers do.
    static std::optional<URL> parse(std::string_view text);

    bool operator==(const URL&) const = default;
};

// Host names between their Unicode and ASCII (punycode) forms, by UTS #46 as browsers apply it:
// nontransitional processing, bidi and joiner checks, no STD3 restriction, no hyphen or DNS length
// checks. Both map case and compatibility forms, so the results are lower case. Absent for an
// empty name or one that fails processing.
namespace IDNA {

std::optional<std::string> toASCII(std::string_view domain);
std::optional<std::string> toUnicode(std::string_view domain);

} // namespace IDNA

} // namespace Platform
