#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/UnderstandingReport.hpp"

namespace UnderstandingEngine {

// A fact of a synthesis under way whose quotes were grounded against the exact card texts.
struct GroundedFact {
    std::string id;
    std::string segmentID;
    UnderstandingClaim claim;

    bool operator==(const GroundedFact&) const = default;
};

// The synthesis reply over grounded facts.
struct UnderstandingSynthesis {
    std::int64_t schemaVersion = 1;
    Platform::UUID contextID;
    std::vector<UnderstandingEpisode> episodes;
    std::vector<UnderstandingClaim> limitations;

    bool operator==(const UnderstandingSynthesis&) const = default;
};

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::UnderstandingSynthesis> {
    static Value encode(const UnderstandingEngine::UnderstandingSynthesis& value, const Encoder& encoder);
    static UnderstandingEngine::UnderstandingSynthesis decode(const Node& node);
};
} // namespace Platform::JSON
