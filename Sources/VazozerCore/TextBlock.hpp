#pragma once

#include <optional>
#include <string>

#include "Platform/JSONValue.hpp"
#include "VazozerCore/TextKind.hpp"
#include "VazozerCore/TextVisibility.hpp"

namespace VazozerCore {

// One piece of captured text; `id` identifies it within its snapshot.
struct TextBlock {
    std::string id;
    std::string text;
    TextKind kind = TextKind::reading;
    std::string role;
    std::string attribute;
    std::optional<std::string> parentPath;
    TextVisibility visibility = TextVisibility::unknown;
    bool isFocused = false;

    // Texts compare by canonical equivalence.
    bool operator==(const TextBlock& other) const;
};

} // namespace VazozerCore

namespace Platform::JSON {
template <>
struct Coding<VazozerCore::TextBlock> {
    static Value encode(const VazozerCore::TextBlock& value, const Encoder& encoder);
    static VazozerCore::TextBlock decode(const Node& node);
};
} // namespace Platform::JSON
