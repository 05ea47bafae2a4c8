#pragma once

#include <optional>
#include <string_view>

#include "Platform/JSONValue.hpp"

namespace VazozerCore {

// Text shown to be read, the value of an editable field, or a title or description of an element.
enum class TextKind { reading, editing, label };

std::string_view toString(TextKind value) noexcept;
// Exact, case-sensitive match of a raw string.
std::optional<TextKind> parseTextKind(std::string_view text) noexcept;

} // namespace VazozerCore

namespace Platform::JSON {
template <>
struct Coding<VazozerCore::TextKind> {
    static Value encode(VazozerCore::TextKind value, const Encoder& encoder);
    static VazozerCore::TextKind decode(const Node& node);
};
} // namespace Platform::JSON
