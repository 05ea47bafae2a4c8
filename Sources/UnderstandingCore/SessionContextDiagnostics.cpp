#include "UnderstandingCore/SessionContextDiagnostics.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "Platform/Text.hpp"
#include "VazozerCore/VazozerPresentation.hpp"

namespace UnderstandingCore {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

VazozerCore::VazozerDiagnostic ContextDiagnosticKind::make(std::optional<std::int64_t> count) const {
    return VazozerCore::VazozerDiagnostic{.code = std::string(code), .message = std::string(message), .count = count};
}

std::vector<VazozerCore::VazozerDiagnostic> uniqueDiagnostics(const std::vector<VazozerCore::VazozerDiagnostic>& diagnostics) {
    // Diagnostics are equal when their normalized texts and counts are: each text is normalized
    // once into a key, and the keys go into a hash set.
    const auto appendText = [](std::string& key, std::string_view text) {
        const std::string normalized = Platform::Text::nfc(text);
        const std::uint64_t size = normalized.size();
        key.append(reinterpret_cast<const char*>(&size), sizeof size);
        key += normalized;
    };
    std::vector<VazozerCore::VazozerDiagnostic> kept;
    std::unordered_set<std::string> seen;
    kept.reserve(diagnostics.size());
    seen.reserve(diagnostics.size());
    for (const auto& diagnostic : diagnostics) {
        std::string key;
        appendText(key, diagnostic.code);
        appendText(key, diagnostic.message);
        if (diagnostic.count) {
            key.push_back('#');
            key.append(reinterpret_cast<const char*>(&*diagnostic.count), sizeof *diagnostic.count);
        }
        if (seen.insert(std::move(key)).second) kept.push_back(diagnostic);
    }
    return kept;
}

std::vector<VazozerCore::VazozerDiagnostic> segmentDiagnostics(const std::vector<VazozerCore::TextBlock>& blocks) {
    std::int64_t discontinuous = 0;
    std::int64_t malformed = 0;
    // Stream key: the id up to the marker's attribute, i.e. "<element path>/<attribute>".
    std::unordered_map<std::string_view, std::int64_t> expectedOffsets;

    for (const auto& block : blocks) {
        const auto suffix = VazozerCore::textRangeSuffix(block);
        if (!suffix) continue;
        if (!suffix->offset || suffix->markerPosition == 0) {
            ++malformed;
            continue;
        }
        const std::int64_t offset = *suffix->offset;
        const auto key = std::string_view(block.id).substr(0, suffix->markerPosition + 1 + block.attribute.size());

        const auto expected = expectedOffsets.find(key);
        if (expected != expectedOffsets.end() ? expected->second != offset : offset != 0) ++discontinuous;

        const std::size_t length = Platform::Text::utf16Length(block.text);
        if (length > std::uint64_t(int64Max - offset)) {
            ++malformed;
            expectedOffsets.erase(key);
        } else {
            expectedOffsets.insert_or_assign(key, offset + std::int64_t(length));
        }
    }

    std::vector<VazozerCore::VazozerDiagnostic> result;
    if (discontinuous > 0) result.push_back(ContextDiagnostics::segmentDiscontinuity.make(discontinuous));
    if (malformed > 0) result.push_back(ContextDiagnostics::malformedSegment.make(malformed));
    return result;
}

std::vector<VazozerCore::VazozerDiagnostic> coverageDiagnostics(const std::vector<ContextObservation>& observations) {
    if (observations.empty()) return {ContextDiagnostics::emptyInterval.make(0)};

    using VazozerCore::VazozerStatus;
    std::int64_t excluded = 0, unavailable = 0, error = 0, unresolved = 0, incomplete = 0, empty = 0;
    for (const auto& observation : observations) {
        switch (observation.status) {
        case VazozerStatus::excluded: ++excluded; break;
        case VazozerStatus::unavailable: ++unavailable; break;
        case VazozerStatus::error: ++error; break;
        case VazozerStatus::captured:
        case VazozerStatus::unchanged:
            if (!observation.snapshotRecordID) ++unresolved;
            break;
        }
        if (observation.isComplete && !*observation.isComplete) ++incomplete;
        if (observation.snapshotRecordID && observation.evidence.empty()) ++empty;
    }

    std::vector<VazozerCore::VazozerDiagnostic> result;
    const auto addIfAny = [&](const ContextDiagnosticKind& kind, std::int64_t count) {
        if (count > 0) result.push_back(kind.make(count));
    };
    addIfAny(ContextDiagnostics::excludedObservations, excluded);
    addIfAny(ContextDiagnostics::unavailableObservations, unavailable);
    addIfAny(ContextDiagnostics::errorObservations, error);
    addIfAny(ContextDiagnostics::unresolvedObservations, unresolved);
    addIfAny(ContextDiagnostics::incompleteObservations, incomplete);
    addIfAny(ContextDiagnostics::emptySnapshots, empty);
    return result;
}

} // namespace UnderstandingCore
