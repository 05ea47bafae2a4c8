#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/NormalizedUnderstandingInput.hpp"
#include "VazozerCore/TextKind.hpp"
#include "VazozerCore/TextVisibility.hpp"

namespace UnderstandingEngine {

struct CardMergingPolicy {
    std::int64_t containerDepth = 4;       // trailing block-path components cut off; negative: no container test
    std::int64_t maximumPartBytes = 600;   // largest card text that may join a merged card
    std::int64_t maximumMergedBytes = 1500; // largest estimated merged text; below 1: no merging, no revisits
    bool mixLabelsWithReading = true;
    bool acrossObservations = false;
    bool collapseRevisits = true;
    std::int64_t maximumRevisitParts = 40;
    std::int64_t revisitAnchorBytes = 200;

    // The policy the analysis session and the day replay pass.
    static const CardMergingPolicy& defaultPolicy();

    bool operator==(const CardMergingPolicy&) const = default;
};

// A single card passed through ("source-" handle), a merged card ("merged-") or a revisit card
// ("revisit-").
struct MergedSourceCard {
    // Joins the lines of a merged card.
    static constexpr std::string_view separator = "\n";

    std::string handle;
    std::string text;
    std::vector<NormalizedSourceCard> parts;
    VazozerCore::TextKind kind = VazozerCore::TextKind::reading;
    Platform::UUID observationID;
    Platform::Date observedAt;
    Platform::Date sourceVazozerdAt;
    VazozerCore::TextVisibility visibility = VazozerCore::TextVisibility::unknown;
    bool isFocused = false;
    NormalizedChangeKind changeKind = NormalizedChangeKind::initial;
    std::optional<std::string> beforeHandle;
    std::optional<std::int64_t> revisitOfSegment;
    std::optional<std::string> anchor;

    bool isMerged() const { return parts.size() > 1; }
    bool isRevisit() const { return revisitOfSegment.has_value(); }

    // The card of one passed-through source card.
    static MergedSourceCard single(const NormalizedSourceCard& card);
    // The merged card of `group` (two or more cards) or, with a segment index, its revisit card.
    static MergedSourceCard fromGroup(const std::vector<NormalizedSourceCard>& group,
                                      std::optional<std::int64_t> revisitOfSegment, std::int64_t anchorBytes);
    // The longest prefix of whole user-perceived characters within `maximumBytes` UTF-8 bytes.
    static std::string exactPrefix(std::string_view text, std::int64_t maximumBytes);
};

struct CardMergingStatistics {
    CardMergingPolicy policy;
    std::int64_t cardsBefore = 0;
    std::int64_t cardsAfter = 0;
    std::int64_t mergedCards = 0;
    std::int64_t partsMerged = 0;
    std::int64_t revisitCards = 0;
    std::int64_t revisitParts = 0;
    std::int64_t revisitBytesNotResent = 0;
    std::int64_t textBytesBefore = 0;
    std::int64_t textBytesAfter = 0;
    std::int64_t largestMergedBytes = 0;
    std::int64_t largestMergedParts = 0;
    std::map<std::string, std::int64_t> cardsBeforeByApp;
    std::map<std::string, std::int64_t> cardsAfterByApp;

    explicit CardMergingStatistics(const CardMergingPolicy& policy = CardMergingPolicy::defaultPolicy())
        : policy(policy) {}
};

// Joins small neighbouring cards of one container and collapses revisits of earlier segments of
// the same window into anchored revisit cards. Pure and deterministic.
namespace CardMerging {

inline constexpr std::string_view version = "card-merging-v1";

// What a card offers to a group, or what a group demands of the cards that join it.
struct Anchor {
    Platform::UUID observationID;
    bool offscreen = false;
    VazozerCore::TextKind kind = VazozerCore::TextKind::reading;
    std::vector<std::string> components;
    std::optional<std::int64_t> revisitOfSegment;

    // Asked of a group's anchor: may the card with anchor `card` join?
    bool admits(const Anchor& card, const CardMergingPolicy& policy) const;
};

struct Result {
    std::vector<std::vector<MergedSourceCard>> segments;
    CardMergingStatistics statistics;
};

Result merge(const NormalizedSession& session, const CardMergingPolicy& policy);
// One segment, with the revisits table from card handle to an earlier segment's index.
std::vector<MergedSourceCard> merge(const NormalizedSegment& segment, const CardMergingPolicy& policy,
                                    const std::unordered_map<std::string, std::int64_t>& revisits);
std::optional<Anchor> anchorCandidate(const NormalizedSourceCard& card, const CardMergingPolicy& policy,
                                      std::optional<std::int64_t> revisitOfSegment);
std::string windowIdentity(const NormalizedSegment& segment);

} // namespace CardMerging

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::CardMergingPolicy> {
    static Value encode(const UnderstandingEngine::CardMergingPolicy& value, const Encoder& encoder);
    static UnderstandingEngine::CardMergingPolicy decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::MergedSourceCard> {
    static Value encode(const UnderstandingEngine::MergedSourceCard& value, const Encoder& encoder);
    static UnderstandingEngine::MergedSourceCard decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::CardMergingStatistics> {
    static Value encode(const UnderstandingEngine::CardMergingStatistics& value, const Encoder& encoder);
    static UnderstandingEngine::CardMergingStatistics decode(const Node& node);
};
} // namespace Platform::JSON
