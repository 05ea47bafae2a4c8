#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/JSONValue.hpp"
#include "UnderstandingEngine/UnderstandingReport.hpp"

namespace UnderstandingEngine {

enum class MemoryLinkKind { identity, continuation, supersedes, contradiction };

std::string_view toString(MemoryLinkKind kind) noexcept;
std::optional<MemoryLinkKind> parseMemoryLinkKind(std::string_view text) noexcept;

// A link between facts of the current analysis and earlier memory, proposed by a synthesis that was
// given a memory packet.
struct MemoryLinkProposal {
    std::string id;
    MemoryLinkKind kind = MemoryLinkKind::identity;
    ClaimStatus status = ClaimStatus::observed;
    std::string text;
    std::optional<std::string> uncertainty;
    std::vector<std::string> factIDs;
    std::vector<std::string> memoryAliases;

    bool operator==(const MemoryLinkProposal&) const = default;
};

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::MemoryLinkProposal> {
    static Value encode(const UnderstandingEngine::MemoryLinkProposal& value, const Encoder& encoder);
    static UnderstandingEngine::MemoryLinkProposal decode(const Node& node);
};
} // namespace Platform::JSON
