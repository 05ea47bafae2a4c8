#pragma once

#include <optional>
#include <string_view>

#include "Platform/JSONValue.hpp"

namespace VazozerCore {

// Whether a text's element or range meets the visible area of its window; unknown when the geometry cannot tell.
enum class TextVisibility { intersectsViewport, offscreen, unknown };

std::string_view toString(TextVisibility value) noexcept;
// Exact, case-sensitive match of a raw string.
std::optional<TextVisibility> parseTextVisibility(std::string_view text) noexcept;

} // namespace VazozerCore

namespace Platform::JSON {
template <>
struct Coding<VazozerCore::TextVisibility> {
    static Value encode(VazozerCore::TextVisibility value, const Encoder& encoder);
    static VazozerCore::TextVisibility decode(const Node& node);
};
} // namespace Platform::JSON
