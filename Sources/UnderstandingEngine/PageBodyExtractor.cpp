#include "UnderstandingEngine/PageBodyExtractor.hpp"

#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"

namespace UnderstandingEngine::PageBodyExtractor {

namespace {

using UnderstandingCore::ContextEvidence;
using UnderstandingCore::ContextEvidenceReference;
using UnderstandingCore::ContextObservation;
using VazozerCore::TextKind;

using NodePath = std::vector<std::string>;

const std::unordered_set<std::string>& chromeRoles() {
    static const std::unordered_set<std::string> roles{"AXMenuBar", "AXMenuBarItem", "AXMenu",     "AXMenuItem",
                                                       "AXToolbar", "AXTabGroup",    "AXStatusBar"};
    return roles;
}

// Every scalar has a numeric value in Unicode (decimal digits of any script, numerals).
bool isNumeric(std::string_view text) {
    std::int32_t offset = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (offset < length) {
        UChar32 scalar = 0;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), offset, length, scalar);
        if (scalar < 0 || u_getNumericValue(scalar) == U_NO_NUMERIC_VALUE) return false;
    }
    return true;
}

// "window", then at least two child indices: the element that holds the text.
std::optional<NodePath> nodePath(std::string_view blockID) {
    NodePath parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = blockID.find('/', start);
        parts.emplace_back(blockID.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (parts.back().starts_with("utf16:") && Platform::Text::isDecimalInteger(std::string_view(parts.back()).substr(6))) parts.pop_back();
    if (parts.empty() || !parts.back().starts_with("AX")) return std::nullopt;
    parts.pop_back();
    if (parts.size() < 3 || parts.front() != "window") return std::nullopt;
    for (std::size_t index = 1; index < parts.size(); ++index) {
        if (parts[index].empty() || !isNumeric(parts[index])) return std::nullopt;
    }
    return parts;
}

bool nearby(const NodePath& a, const NodePath& b) {
    std::size_t shared = 0;
    while (shared < a.size() && shared < b.size() && a[shared] == b[shared]) ++shared;
    return shared >= 3 && a.size() <= shared + 1 && b.size() <= shared + 1;
}

std::unordered_set<std::string> terminalEvidenceIDs(const ContextObservation& observation) {
    std::unordered_set<std::string> ids;
    if (observation.focusedTerminal) ids.insert(observation.focusedTerminal->descriptorEvidenceID);
    for (const auto& region : observation.terminalRegions) {
        if (region.identity) ids.insert(region.identity->descriptorEvidenceID);
        ids.insert(region.rowEvidenceIDs.begin(), region.rowEvidenceIDs.end());
        ids.insert(region.supplementaryEvidenceIDs.begin(), region.supplementaryEvidenceIDs.end());
    }
    return ids;
}

using ReferenceIdentity = std::tuple<std::string, std::vector<std::string>, int, bool>;

ReferenceIdentity identity(const ContextEvidenceReference& reference) {
    return {reference.evidenceID, reference.blockIDs, static_cast<int>(reference.visibility), reference.isFocused};
}

std::int64_t bytesOf(const ContextEvidence& evidence) { return static_cast<std::int64_t>(evidence.text.size()); }

} // namespace

PageBodyPreparation prepare(const UnderstandingCore::SessionContext& context,
                            SensitiveEvidenceFilter::DecisionCache* cache) {
    auto filtered = SensitiveEvidenceFilter::apply(context, cache);
    PageBodyPreparation result;
    result.filteringStatistics = filtered.statistics;
    result.filteredContext = std::move(filtered.context);
    result.bodyContext = result.filteredContext;
    auto& body = result.bodyContext;
    auto& statistics = result.statistics;

    std::unordered_map<std::string, ContextEvidence> pool;
    for (const auto& evidence : body.evidence) {
        pool.emplace(evidence.id, evidence);
        statistics.uniqueTextBytesBefore += bytesOf(evidence);
    }
    statistics.uniqueEvidenceBefore = static_cast<std::int64_t>(body.evidence.size());

    std::unordered_set<std::string> inUse;
    for (auto& observation : body.observations) {
        const auto terminalIDs = terminalEvidenceIDs(observation);
        std::vector<NodePath> anchorPaths;
        bool hasAnchor = false;
        bool anchorsUnresolved = false;
        for (const auto& reference : observation.evidence) {
            const auto found = pool.find(reference.evidenceID);
            const bool isAnchor = reference.isFocused || (found != pool.end() && found->second.kind == TextKind::editing);
            if (!isAnchor) continue;
            hasAnchor = true;
            if (reference.blockIDs.empty()) anchorsUnresolved = true;
            for (const auto& blockID : reference.blockIDs) {
                if (auto path = nodePath(blockID)) anchorPaths.push_back(std::move(*path));
                else anchorsUnresolved = true;
            }
        }

        std::set<ReferenceIdentity> seen;
        std::vector<ContextEvidenceReference> kept;
        for (const auto& reference : observation.evidence) {
            statistics.referenceOccurrencesBefore += 1;
            const auto found = pool.find(reference.evidenceID);
            if (found == pool.end()) {
                statistics.missingEvidenceReferences += 1;
                kept.push_back(reference);
                continue;
            }
            const ContextEvidence& item = found->second;
            const std::int64_t bytes = bytesOf(item);
            statistics.occurrenceTextBytesBefore += bytes;
            const bool isProtected =
                terminalIDs.contains(item.id) || reference.isFocused || item.kind == TextKind::editing;
            bool uncertain = false;
            bool retained = isProtected;
            if (item.kind == TextKind::label) {
                std::vector<NodePath> labelPaths;
                for (const auto& blockID : reference.blockIDs) {
                    if (auto path = nodePath(blockID)) labelPaths.push_back(std::move(*path));
                }
                uncertain = hasAnchor && (anchorsUnresolved || labelPaths.empty() ||
                                          labelPaths.size() < reference.blockIDs.size());
                bool near = false;
                for (const auto& labelPath : labelPaths) {
                    for (const auto& anchorPath : anchorPaths) near = near || nearby(labelPath, anchorPath);
                }
                retained = near || isProtected || uncertain;
            }
            std::optional<std::string> removal;
            if (chromeRoles().contains(item.role)) {
                if (uncertain && !isProtected) statistics.uncertainContextReferences += 1;
                if (!retained) {
                    removal = "explicit_chrome_role";
                    statistics.removedChromeReferences += 1;
                }
            } else if (!retained && !seen.insert(identity(reference)).second) {
                removal = "duplicate_reference";
                statistics.duplicateReferences += 1;
            }
            if (removal) {
                result.removals.push_back({observation.id, reference.evidenceID, reference.blockIDs, *removal, bytes});
                continue;
            }
            kept.push_back(reference);
            statistics.occurrenceTextBytesAfter += bytes;
        }
        observation.evidence = std::move(kept);
        statistics.referenceOccurrencesAfter += static_cast<std::int64_t>(observation.evidence.size());
        for (const auto& reference : observation.evidence) inUse.insert(reference.evidenceID);
        inUse.insert(terminalIDs.begin(), terminalIDs.end());
    }

    std::erase_if(body.evidence, [&](const ContextEvidence& evidence) { return !inUse.contains(evidence.id); });
    statistics.uniqueEvidenceAfter = static_cast<std::int64_t>(body.evidence.size());
    for (const auto& evidence : body.evidence) statistics.uniqueTextBytesAfter += bytesOf(evidence);

    if (statistics.uncertainContextReferences > 0) {
        body.diagnostics.push_back({"pageBody.insufficientStructure",
                                    "Chrome-role labels were retained because AX paths could not rule out context for "
                                    "an editing or focused field.",
                                    statistics.uncertainContextReferences});
    }
    if (statistics.missingEvidenceReferences > 0) {
        body.diagnostics.push_back({"pageBody.missingEvidence",
                                    "Unresolved source references were retained; their text bytes could not be measured.",
                                    statistics.missingEvidenceReferences});
    }
    return result;
}

} // namespace UnderstandingEngine::PageBodyExtractor

namespace Platform::JSON {

using UnderstandingEngine::PageBodyRemoval;
using UnderstandingEngine::PageBodyStatistics;

Value Coding<PageBodyStatistics>::encode(const PageBodyStatistics& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("version", value.version)
        .set("uniqueEvidenceBefore", value.uniqueEvidenceBefore)
        .set("uniqueEvidenceAfter", value.uniqueEvidenceAfter)
        .set("uniqueTextBytesBefore", value.uniqueTextBytesBefore)
        .set("uniqueTextBytesAfter", value.uniqueTextBytesAfter)
        .set("referenceOccurrencesBefore", value.referenceOccurrencesBefore)
        .set("referenceOccurrencesAfter", value.referenceOccurrencesAfter)
        .set("occurrenceTextBytesBefore", value.occurrenceTextBytesBefore)
        .set("occurrenceTextBytesAfter", value.occurrenceTextBytesAfter)
        .set("removedChromeReferences", value.removedChromeReferences)
        .set("duplicateReferences", value.duplicateReferences)
        .set("uncertainContextReferences", value.uncertainContextReferences)
        .set("missingEvidenceReferences", value.missingEvidenceReferences)
        .take();
}

PageBodyStatistics Coding<PageBodyStatistics>::decode(const Node& node) {
    return PageBodyStatistics{
        .version = node.required<std::string>("version"),
        .uniqueEvidenceBefore = node.required<std::int64_t>("uniqueEvidenceBefore"),
        .uniqueEvidenceAfter = node.required<std::int64_t>("uniqueEvidenceAfter"),
        .uniqueTextBytesBefore = node.required<std::int64_t>("uniqueTextBytesBefore"),
        .uniqueTextBytesAfter = node.required<std::int64_t>("uniqueTextBytesAfter"),
        .referenceOccurrencesBefore = node.required<std::int64_t>("referenceOccurrencesBefore"),
        .referenceOccurrencesAfter = node.required<std::int64_t>("referenceOccurrencesAfter"),
        .occurrenceTextBytesBefore = node.required<std::int64_t>("occurrenceTextBytesBefore"),
        .occurrenceTextBytesAfter = node.required<std::int64_t>("occurrenceTextBytesAfter"),
        .removedChromeReferences = node.required<std::int64_t>("removedChromeReferences"),
        .duplicateReferences = node.required<std::int64_t>("duplicateReferences"),
        .uncertainContextReferences = node.required<std::int64_t>("uncertainContextReferences"),
        .missingEvidenceReferences = node.required<std::int64_t>("missingEvidenceReferences"),
    };
}

Value Coding<PageBodyRemoval>::encode(const PageBodyRemoval& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("observationID", value.observationID)
        .set("evidenceID", value.evidenceID)
        .set("blockIDs", value.blockIDs)
        .set("reason", value.reason)
        .set("bytes", value.bytes)
        .take();
}

PageBodyRemoval Coding<PageBodyRemoval>::decode(const Node& node) {
    return PageBodyRemoval{
        .observationID = node.required<UUID>("observationID"),
        .evidenceID = node.required<std::string>("evidenceID"),
        .blockIDs = node.required<std::vector<std::string>>("blockIDs"),
        .reason = node.required<std::string>("reason"),
        .bytes = node.required<std::int64_t>("bytes"),
    };
}

} // namespace Platform::JSON
