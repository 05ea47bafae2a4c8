#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/JSONValue.hpp"
#include "VazozerCore/TextBlock.hpp"
#include "VazozerCore/VazozerDiagnostic.hpp"
#include "VazozerCore/VazozerSource.hpp"

namespace VazozerCore {

// What one read of one window gave.
struct VazozerSnapshot {
    Platform::Date startedAt;
    Platform::Date finishedAt;
    VazozerSource source;
    std::vector<TextBlock> blocks;           // in the reader's order
    std::vector<VazozerDiagnostic> diagnostics;
    std::int64_t nodesVisited = 0;
    bool isComplete = false;                 // false when a budget stopped the read or coverage was partial

    bool operator==(const VazozerSnapshot&) const = default;
};

} // namespace VazozerCore

namespace Platform::JSON {
template <>
struct Coding<VazozerCore::VazozerSnapshot> {
    static Value encode(const VazozerCore::VazozerSnapshot& value, const Encoder& encoder);
    static VazozerCore::VazozerSnapshot decode(const Node& node);
};
} // namespace Platform::JSON
