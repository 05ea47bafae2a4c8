#include "VazozerCore/TextKind.hpp"

#include "Platform/JSON.hpp"

namespace VazozerCore {

std::string_view toString(TextKind value) noexcept {
    switch (value) {
    case TextKind::reading: return "reading";
    case TextKind::editing: return "editing";
    case TextKind::label: return "label";
    }
    return {};
}

std::optional<TextKind> parseTextKind(std::string_view text) noexcept {
    for (auto value : {TextKind::reading, TextKind::editing, TextKind::label}) {
        if (toString(value) == text) return value;
    }
    return std::nullopt;
}

} // namespace VazozerCore

namespace Platform::JSON {

namespace {
using RawStrings = StringEnumCoding<VazozerCore::TextKind,
                                    static_cast<std::string_view (*)(VazozerCore::TextKind) noexcept>(VazozerCore::toString),
                                    VazozerCore::parseTextKind>;
} // namespace

Value Coding<VazozerCore::TextKind>::encode(VazozerCore::TextKind value, const Encoder& encoder) {
    return RawStrings::encode(value, encoder);
}

VazozerCore::TextKind Coding<VazozerCore::TextKind>::decode(const Node& node) {
    return RawStrings::decode(node);
}

} // namespace Platform::JSON
