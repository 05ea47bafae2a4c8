#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "UnderstandingEngine/HourlyMemoryInput.hpp"

namespace UnderstandingEngine {

// The canonical bytes of what identifies a snapshot as an evidence context: its window, its
// completeness, its terminal structure and the blocks and texts that terminal evidence points at.
// Two snapshots are the same context exactly when these bytes are equal.
struct HourlyMemoryEvidenceIdentity {
    // Throws HourlyMemoryInputError::invalidInput for a block or text that does not exist.
    static std::string context(const HourlyMemorySnapshot& snapshot,
                               const std::unordered_map<std::int64_t, std::string>& texts);
};

} // namespace UnderstandingEngine
