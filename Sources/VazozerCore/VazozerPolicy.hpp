#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Platform/JSONValue.hpp"

namespace VazozerCore {

// What a read must never observe and how much it may read. The reader enforces the budgets; the
// policy only carries them. Host names are compared in their ASCII (punycode) form, so a domain
// typed in Unicode and a URL that carries it in punycode (or the reverse) still match.
struct VazozerPolicy {
    std::set<std::string> excludedBundleIDs;
    std::set<std::string> excludedDomains; // each as normalizeDomain returns it; covers its subdomains
    std::string ownBundleID;
    std::int64_t maxNodes = 0;
    std::int64_t maxDepth = 0;
    std::int64_t maxCharacters = 0; // grapheme clusters
    double maxDuration = 0;         // seconds

    // True for ownBundleID, the members of excludedBundleIDs and the built-in screen lockers,
    // authentication prompts and password managers. Exact, case-sensitive comparisons.
    bool excludesApp(const std::optional<std::string>& bundleID) const;
    // False for a text that is not an absolute URL or has no host.
    bool excludesURL(std::string_view url) const;
    // The host of a typed domain or URL in the form excludedDomains holds, or absent when the text
    // is not an acceptable domain.
    static std::optional<std::string> normalizeDomain(std::string_view text);

    bool operator==(const VazozerPolicy&) const = default;
};

} // namespace VazozerCore

namespace Platform::JSON {
template <>
struct Coding<VazozerCore::VazozerPolicy> {
    static Value encode(const VazozerCore::VazozerPolicy& value, const Encoder& encoder);
    static VazozerCore::VazozerPolicy decode(const Node& node);
};
} // namespace Platform::JSON
