#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/FactSource.hpp"

namespace UnderstandingEngine {

struct MergedSourceCard;
struct NormalizedSourceCard;
struct NormalizedOccurrence;

// What the segmented pipeline shows beside a merged source card: the runs of observation numbers
// where its exact text occurs, and, for an input field or a replacement state, the interface labels
// nearest to it in the element tree, each citable by a source id of its own. Built once from a
// filtered session context; immutable afterwards, so any thread may call it.
class SourceCardPresentationContext {
public:
    using ElementPath = std::vector<std::string>;
    // Observation id → the observation's number in the caller's segment (from 1).
    using Indices = std::map<Platform::UUID, std::int64_t>;

    struct Label {
        UnderstandingCore::ContextEvidence evidence;
        UnderstandingCore::ContextEvidenceReference reference;
        std::vector<ElementPath> paths; // one per block id of `reference`
        std::int64_t order = 0;         // position of `reference` among all references of its observation
    };

    struct Neighbour {
        Label label;
        Platform::UUID observationID;
        std::int64_t depth = 0;
        std::set<std::int64_t> indices;
    };

    struct NearestLabels {
        std::vector<Platform::JSON::Value> shown;
        std::vector<FactSource> sources;
        std::int64_t omitted = 0;
        std::vector<std::string> keys; // identity of each label, independent of depth and card
    };

    explicit SourceCardPresentationContext(const UnderstandingCore::SessionContext& filteredContext);

    // The element path of a block id: its "/"-separated components without empty ones, without a
    // trailing "utf16:<integer>" offset and then without a trailing attribute name ("AX…").
    static ElementPath path(std::string_view blockID);
    // The card's occurrences through its own evidence item, in order.
    static std::vector<NormalizedOccurrence> exactOccurrences(const NormalizedSourceCard& card);
    // Sorted runs [first, last] of consecutive values.
    static std::vector<std::pair<std::int64_t, std::int64_t>> ranges(const std::set<std::int64_t>& values);
    // {"presence": runs} and, when some part occurs elsewhere than the others, "partPresence".
    static Platform::JSON::Value presence(const MergedSourceCard& card, const Indices& indices);

    NearestLabels nearestLabels(const MergedSourceCard& card, std::string_view id, const Indices& indices) const;

    const std::unordered_map<Platform::UUID, std::vector<Label>>& labels() const noexcept { return labels_; }

private:
    std::unordered_map<Platform::UUID, std::vector<Label>> labels_;
};

} // namespace UnderstandingEngine
