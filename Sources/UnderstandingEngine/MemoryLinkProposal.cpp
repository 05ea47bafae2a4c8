#include "UnderstandingEngine/MemoryLinkProposal.hpp"

#include "Platform/JSON.hpp"

namespace UnderstandingEngine {

std::string_view toString(MemoryLinkKind kind) noexcept {
    switch (kind) {
    case MemoryLinkKind::identity: return "identity";
    case MemoryLinkKind::continuation: return "continuation";
    case MemoryLinkKind::supersedes: return "supersedes";
    case MemoryLinkKind::contradiction: return "contradiction";
    }
    return "identity";
}

std::optional<MemoryLinkKind> parseMemoryLinkKind(std::string_view text) noexcept {
    for (const auto kind : {MemoryLinkKind::identity, MemoryLinkKind::continuation, MemoryLinkKind::supersedes,
                            MemoryLinkKind::contradiction}) {
        if (toString(kind) == text) return kind;
    }
    return std::nullopt;
}

} // namespace UnderstandingEngine

namespace Platform::JSON {

using namespace UnderstandingEngine;

Value Coding<MemoryLinkProposal>::encode(const MemoryLinkProposal& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .setValue("kind", Value(std::string(toString(value.kind))))
        .set("status", value.status)
        .set("text", value.text)
        .setIfPresent("uncertainty", value.uncertainty)
        .set("factIDs", value.factIDs)
        .set("memoryAliases", value.memoryAliases)
        .take();
}

MemoryLinkProposal Coding<MemoryLinkProposal>::decode(const Node& node) {
    const auto kindText = node.required<std::string>("kind");
    const auto kind = parseMemoryLinkKind(kindText);
    if (!kind) node.member("kind").fail(DecodingError::Case::dataCorrupted, "unknown link kind \"" + kindText + "\"");
    return MemoryLinkProposal{
        .id = node.required<std::string>("id"),
        .kind = *kind,
        .status = node.required<ClaimStatus>("status"),
        .text = node.required<std::string>("text"),
        .uncertainty = node.optional<std::string>("uncertainty"),
        .factIDs = node.required<std::vector<std::string>>("factIDs"),
        .memoryAliases = node.required<std::vector<std::string>>("memoryAliases"),
    };
}

} // namespace Platform::JSON
