#pragma once

#include <optional>
#include <string>

#include "Platform/Text.hpp"

// Text equality of the observation records: canonically equivalent Unicode, never raw bytes.
namespace VazozerCore::CanonicalText {

inline bool equal(const std::string& a, const std::string& b) { return Platform::Text::canonicallyEquivalent(a, b); }

inline bool equal(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || equal(*a, *b);
}

} // namespace VazozerCore::CanonicalText
