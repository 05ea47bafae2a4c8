#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/JSONValue.hpp"
#include "UnderstandingEngine/GroundedUnderstandingFacts.hpp"
#include "UnderstandingEngine/Memory/LocalMemoryTypes.hpp"

namespace UnderstandingEngine {

struct MemoryPacketBounds {
    std::int64_t maximumBytes = 65536;
    std::int64_t maximumClaims = 64;
    std::int64_t maximumGroups = 16;
};

struct MemoryPacketClaim {
    std::string alias;
    MemoryClaimRef reference;
    std::string group;
    ClaimKind kind = ClaimKind::subject;
    ClaimStatus status = ClaimStatus::observed;
    MemoryClaimDisposition disposition = MemoryClaimDisposition::active;
    std::string text;
    std::optional<std::string> uncertainty;
    std::optional<Platform::Date> capturedFrom;
    std::optional<Platform::Date> capturedTo;
    std::vector<std::string> citationTextIDs;
    std::vector<std::string> supersedes;
    std::optional<std::string> humanAssertionAlias;

    bool operator==(const MemoryPacketClaim&) const = default;
};

struct MemoryPacketGroup {
    std::string id;
    MemoryReportRef report;
    std::vector<std::string> claimAliases;
    std::int64_t matchedTexts = 0;
    std::int64_t matchedTokens = 0;

    bool operator==(const MemoryPacketGroup&) const = default;
};

struct MemoryPacketOmission {
    MemoryClaimRef reference;
    std::string reason;

    bool operator==(const MemoryPacketOmission&) const = default;
};

// The bounded selection of earlier claims given to one synthesis. Aliases (g…, m…, mq…, h…) are
// the only identifiers the model sees; claim aliases are unique within a packet.
struct MemoryPacket {
    MemoryRevision revision;
    std::vector<MemoryPacketGroup> groups;
    std::vector<MemoryPacketClaim> claims;
    std::map<std::string, std::string> citationTexts;
    std::map<std::string, HumanAssertion> humanAssertions;
    std::vector<MemoryPacketOmission> omissions;
    std::vector<MemoryReportRef> deferredGroups;
    std::int64_t utf8Bytes = 0;

    std::map<std::string, MemoryClaimRef> aliases() const;
    bool isEmpty() const noexcept { return claims.empty(); }

    // The prompt object carried under "memory" in the synthesis input.
    Platform::JSON::Value encoded() const;
    // The byte size of encoded() without omissions and deferred groups, written compact with keys
    // sorted and "/" escaped; 0 without claims.
    std::int64_t measuredSize() const;
};

namespace MemoryPacketBuilder {

// The capture time of the observation a citation names, when known.
using VazozerDate = std::function<std::optional<Platform::Date>(const SourceCitation&)>;

// Chooses the earlier reports whose claims cite what the current facts quote (or share their
// distinctive tokens), ranks them and packs their best claims within the bounds, recording every
// claim it leaves out. Pure and deterministic: equal candidates are ordered by analysis id, then
// context id, then version.
MemoryPacket build(const MemorySnapshot& snapshot, const std::vector<GroundedFact>& sessionFacts,
                   const MemoryPacketBounds& bounds = {}, const VazozerDate& vazozerDate = {});

// Identifiers (with "@", "://" or three digits, lower-cased) and capitalised names of five or more
// letters in mid-sentence.
std::set<std::string> distinctiveTokens(std::string_view text);

} // namespace MemoryPacketBuilder

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <> struct Coding<UnderstandingEngine::MemoryPacketClaim> {
    static Value encode(const UnderstandingEngine::MemoryPacketClaim& value, const Encoder& encoder);
    static UnderstandingEngine::MemoryPacketClaim decode(const Node& node);
};
template <> struct Coding<UnderstandingEngine::MemoryPacketGroup> {
    static Value encode(const UnderstandingEngine::MemoryPacketGroup& value, const Encoder& encoder);
    static UnderstandingEngine::MemoryPacketGroup decode(const Node& node);
};
template <> struct Coding<UnderstandingEngine::MemoryPacketOmission> {
    static Value encode(const UnderstandingEngine::MemoryPacketOmission& value, const Encoder& encoder);
    static UnderstandingEngine::MemoryPacketOmission decode(const Node& node);
};
template <> struct Coding<UnderstandingEngine::MemoryPacket> {
    static Value encode(const UnderstandingEngine::MemoryPacket& value, const Encoder& encoder);
    static UnderstandingEngine::MemoryPacket decode(const Node& node);
};
} // namespace Platform::JSON
