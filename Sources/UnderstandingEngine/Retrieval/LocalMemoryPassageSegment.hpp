#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/JSONValue.hpp"
#include "VazozerCore/TextKind.hpp"
#include "VazozerCore/TextVisibility.hpp"

namespace UnderstandingEngine {

// One block of a passage as the model sees it. `citationIndices` are positions in the citation
// list of the same question source.
struct LocalMemoryPassageSegment {
    std::string text;
    VazozerCore::TextKind kind = VazozerCore::TextKind::reading;
    std::string role;
    std::string attribute;
    VazozerCore::TextVisibility visibility = VazozerCore::TextVisibility::unknown;
    bool isFocused = false;
    std::vector<std::int64_t> citationIndices;

    bool operator==(const LocalMemoryPassageSegment&) const = default;
};

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::LocalMemoryPassageSegment> {
    static Value encode(const UnderstandingEngine::LocalMemoryPassageSegment& value, const Encoder& encoder);
    static UnderstandingEngine::LocalMemoryPassageSegment decode(const Node& node);
};
} // namespace Platform::JSON
