#include "UnderstandingCore/SessionContextDiagnostics.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>

#include "Platform/Text.hpp"

namespace UnderstandingCore {

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// An optional sign then one or more decimal digits, the whole text, within the signed 64-bit range.
std::optional<std::int64_t> parseDecimalInt64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    const std::uint64_t limit = negative ? std::uint64_t(int64Max) + 1 : std::uint64_t(int64Max);
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = std::uint64_t(c - '0');
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative) return std::int64_t(magnitude);
    return magnitude == std::uint64_t(int64Max) + 1 ? std::numeric_limits<std::int64_t>::min()
                                                    : -std::int64_t(magnitude);
}

} // namespace

VazozerCore::VazozerDiagnostic ContextDiagnosticKind::make(std::optional<std::int64_t> count) const {
    return VazozerCore::VazozerDiagnostic{.code = std::string(code), .message = std::string(message), .count = count};
}

std::optional<TextRangeSuffix> textRangeSuffix(const VazozerCore::TextBlock& block) {
    const std::string marker = "/" + block.attribute + "/utf16:";
    const auto position = block.id.rfind(marker);
    if (position == std::string::npos) return std::nullopt;
    TextRangeSuffix suffix{.markerPosition = position};
    const auto parsed = parseDecimalInt64(std::string_view(block.id).substr(position + marker.size()));
    if (parsed && *parsed >= 0) suffix.offset = parsed;
    return suffix;
}

std::vector<VazozerCore::VazozerDiagnostic> uniqueDiagnostics(const std::vector<VazozerCore::VazozerDiagnostic>& diagnostics) {
    std::vector<VazozerCore::VazozerDiagnostic> kept;
    kept.reserve(diagnostics.size());
    for (const auto& diagnostic : diagnostics) {
        if (std::find(kept.begin(), kept.end(), diagnostic) == kept.end()) kept.push_back(diagnostic);
    }
    return kept;
}

std::vector<VazozerCore::VazozerDiagnostic> segmentDiagnostics(const std::vector<VazozerCore::TextBlock>& blocks) {
    std::int64_t discontinuous = 0;
    std::int64_t malformed = 0;
    // Stream key: the id up to the marker's attribute, i.e. "<element path>/<attribute>".
    std::unordered_map<std::string_view, std::int64_t> expectedOffsets;

    for (const auto& block : blocks) {
        const auto suffix = textRangeSuffix(block);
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
