#include "VazozerCore/TextVisibility.hpp"

#include "Platform/JSON.hpp"

namespace VazozerCore {

std::string_view toString(TextVisibility value) noexcept {
    switch (value) {
    case TextVisibility::intersectsViewport: return "intersectsViewport";
    case TextVisibility::offscreen: return "offscreen";
    case TextVisibility::unknown: return "unknown";
    }
    return {};
}

std::optional<TextVisibility> parseTextVisibility(std::string_view text) noexcept {
    for (auto value : {TextVisibility::intersectsViewport, TextVisibility::offscreen, TextVisibility::unknown}) {
        if (toString(value) == text) return value;
    }
    return std::nullopt;
}

} // namespace VazozerCore

namespace Platform::JSON {

namespace {
using RawStrings = StringEnumCoding<VazozerCore::TextVisibility,
                                    static_cast<std::string_view (*)(VazozerCore::TextVisibility) noexcept>(VazozerCore::toString),
                                    VazozerCore::parseTextVisibility>;
} // namespace

Value Coding<VazozerCore::TextVisibility>::encode(VazozerCore::TextVisibility value, const Encoder& encoder) {
    return RawStrings::encode(value, encoder);
}

VazozerCore::TextVisibility Coding<VazozerCore::TextVisibility>::decode(const Node& node) {
    return RawStrings::decode(node);
}

} // namespace Platform::JSON
