#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {
class Regex;
}

// URL and percent-encoding helpers of the sensitive evidence filter.
namespace UnderstandingEngine::SensitiveEvidenceURL {

// RFC 3986 percent-decoding ("+" stays). Absent for a "%" not followed by two hexadecimal digits,
// or for decoded bytes that are not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);

// Parses an RFC 3986 URI reference and writes it again without query, fragment, user and password:
// scheme, host, port and path remain. Absent when the text is not a URI reference or nothing is left.
std::optional<std::string> strippedURL(std::string_view text);

// The cleaned form of one metadata value, or absent when the value must go. `isURL` treats the
// whole value as a URL; otherwise every URL inside the text (found by `urlPattern`) is stripped or
// replaced by "[URL metadata excluded]". `hasReason` is the filter's exclusion decision.
std::optional<std::string> cleanedMetadata(const std::string& value, bool isURL, const Platform::Regex& urlPattern,
                                           const std::function<bool(std::string_view)>& hasReason);

} // namespace UnderstandingEngine::SensitiveEvidenceURL
