#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

#include "AXVazozer/AXFailureDiagnostics.hpp"
#include "AXVazozer/AXFocusPath.hpp"
#include "AXVazozer/AXReader.hpp"
#include "VazozerCore/TextBlock.hpp"
#include "VazozerCore/VazozerDiagnostic.hpp"
#include "VazozerCore/VazozerPolicy.hpp"

namespace AXVazozer {

// The state one read carries through its focus capture, walk and text collection. Owned by that
// read alone; flags only turn on, counters only grow.
struct AXReader::Traversal {
    VazozerCore::VazozerPolicy policy;
    double deadline = 0; // uptime seconds; no element is read once it is reached
    std::optional<Platform::AX::Rect> viewport;
    std::optional<Identity> focused;
    bool focusPathResolved = false;
    std::optional<AXFocusIdentity> focusIdentity;
    std::optional<AXFocusPath::Encounter> focusEncounter;
    std::optional<VazozerCore::VazozerDiagnostic> focusIdentityIssue;
    DocumentMap documents;
    DocumentMap roots;
    IdentitySet visited;
    IdentitySet emitted;
    std::vector<VazozerCore::TextBlock> blocks;
    std::int64_t characters = 0; // grapheme clusters
    AXFailureDiagnostics attributeFailures;
    std::int64_t secureSubtrees = 0;
    std::int64_t hiddenSubtrees = 0;
    std::int64_t offscreenDocuments = 0;
    std::int64_t depthStops = 0;
    bool nodeLimit = false;
    bool timeLimit = false;
    bool characterLimit = false;
    std::int64_t missingValues = 0;
    std::int64_t emptyStaticTextRanges = 0;
    std::int64_t textRangeBoundsRead = 0;
    std::int64_t textRangeBoundsUnavailable = 0;
    std::int64_t textRangeBoundsBudgetSkipped = 0;
    std::int64_t ambiguousTextGeometry = 0;
    double textGeometryDuration = 0;
    std::vector<VazozerCore::VazozerDiagnostic> extraDiagnostics;
    std::stop_token stop; // the read's

    bool hasFocusBlocks() const;
    std::vector<VazozerCore::VazozerDiagnostic> diagnostics() const;
    bool isComplete() const;
};

} // namespace AXVazozer
