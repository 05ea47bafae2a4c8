#include "VazozerCore/VazozerStatus.hpp"

#include "Platform/JSON.hpp"

namespace VazozerCore {

std::string_view toString(VazozerStatus value) noexcept {
    switch (value) {
    case VazozerStatus::captured: return "captured";
    case VazozerStatus::unchanged: return "unchanged";
    case VazozerStatus::excluded: return "excluded";
    case VazozerStatus::unavailable: return "unavailable";
    case VazozerStatus::error: return "error";
    }
    return {};
}

std::optional<VazozerStatus> parseVazozerStatus(std::string_view text) noexcept {
    for (auto value : {VazozerStatus::captured, VazozerStatus::unchanged, VazozerStatus::excluded, VazozerStatus::unavailable, VazozerStatus::error}) {
        if (toString(value) == text) return value;
    }
    return std::nullopt;
}

} // namespace VazozerCore

namespace Platform::JSON {

namespace {
using RawStrings = StringEnumCoding<VazozerCore::VazozerStatus,
                                    static_cast<std::string_view (*)(VazozerCore::VazozerStatus) noexcept>(VazozerCore::toString),
                                    VazozerCore::parseVazozerStatus>;
} // namespace

Value Coding<VazozerCore::VazozerStatus>::encode(VazozerCore::VazozerStatus value, const Encoder& encoder) {
    return RawStrings::encode(value, encoder);
}

VazozerCore::VazozerStatus Coding<VazozerCore::VazozerStatus>::decode(const Node& node) {
    return RawStrings::decode(node);
}

} // namespace Platform::JSON
