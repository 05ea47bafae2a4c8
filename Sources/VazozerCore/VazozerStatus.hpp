#pragma once

#include <optional>
#include <string_view>

#include "Platform/JSONValue.hpp"

namespace VazozerCore {

// The outcome of one observation.
enum class VazozerStatus { captured, unchanged, excluded, unavailable, error };

std::string_view toString(VazozerStatus value) noexcept;
// Exact, case-sensitive match of a raw string.
std::optional<VazozerStatus> parseVazozerStatus(std::string_view text) noexcept;

} // namespace VazozerCore

namespace Platform::JSON {
template <>
struct Coding<VazozerCore::VazozerStatus> {
    static Value encode(VazozerCore::VazozerStatus value, const Encoder& encoder);
    static VazozerCore::VazozerStatus decode(const Node& node);
};
} // namespace Platform::JSON
