#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/SensitiveEvidenceFilter.hpp"

namespace UnderstandingEngine {

struct PageBodyStatistics {
    std::string version = "page-body-structural-v1";
    std::int64_t uniqueEvidenceBefore = 0;
    std::int64_t uniqueEvidenceAfter = 0;
    std::int64_t uniqueTextBytesBefore = 0;
    std::int64_t uniqueTextBytesAfter = 0;
    std::int64_t referenceOccurrencesBefore = 0;
    std::int64_t referenceOccurrencesAfter = 0;
    std::int64_t occurrenceTextBytesBefore = 0;
    std::int64_t occurrenceTextBytesAfter = 0;
    std::int64_t removedChromeReferences = 0;
    std::int64_t duplicateReferences = 0;
    std::int64_t uncertainContextReferences = 0;
    std::int64_t missingEvidenceReferences = 0;

    bool operator==(const PageBodyStatistics&) const = default;
};

struct PageBodyRemoval {
    Platform::UUID observationID;
    std::string evidenceID;
    std::vector<std::string> blockIDs;
    std::string reason; // "explicit_chrome_role" or "duplicate_reference"
    std::int64_t bytes = 0;

    bool operator==(const PageBodyRemoval&) const = default;
};

struct PageBodyPreparation {
    UnderstandingCore::SessionContext filteredContext;
    UnderstandingCore::SessionContext bodyContext;
    SensitiveEvidenceFilteringStatistics filteringStatistics;
    PageBodyStatistics statistics;
    std::vector<PageBodyRemoval> removals;
};

// The page body of a context: the sensitive evidence filter first, then, per observation, the
// references to menus, toolbars, tab groups and status bars and the repeated references are
// removed. A chrome-role label stays when its place in the element tree may make it context for
// the focused or edited field; where the block ids cannot rule that out it stays and is counted as
// uncertain. Pure; any thread.
namespace PageBodyExtractor {

inline constexpr std::string_view version = "page-body-structural-v1";

// Throws what the filter throws, and nothing else. The cache is handed to the filter unchanged.
PageBodyPreparation prepare(const UnderstandingCore::SessionContext& context,
                            SensitiveEvidenceFilter::DecisionCache* cache = nullptr);

} // namespace PageBodyExtractor

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::PageBodyStatistics> {
    static Value encode(const UnderstandingEngine::PageBodyStatistics& value, const Encoder& encoder);
    static UnderstandingEngine::PageBodyStatistics decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::PageBodyRemoval> {
    static Value encode(const UnderstandingEngine::PageBodyRemoval& value, const Encoder& encoder);
    static UnderstandingEngine::PageBodyRemoval decode(const Node& node);
};
} // namespace Platform::JSON
