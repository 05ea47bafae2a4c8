#include "UnderstandingEngine/Retrieval/LocalMemoryEvidence.hpp"

#include <string>
#include <unordered_set>

#include "Platform/Crypto.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryCanonicalJSON.hpp"

namespace UnderstandingEngine::LocalMemoryRetrieval {

namespace {

constexpr std::size_t maximumEvidenceSegments = 192;
constexpr std::size_t maximumEvidenceBytes = 8'192;

bool isReadable(VazozerCore::VazozerStatus status) {
    return status == VazozerCore::VazozerStatus::captured || status == VazozerCore::VazozerStatus::unchanged;
}

bool blockWithin(const LocalVazozerDetail& detail, std::int64_t index) {
    return detail.content && index >= 0 && static_cast<std::size_t>(index) < detail.content->blocks.size();
}

bool quoteRules(const HourlyMemoryCitation& citation, const LocalVazozerDetail& detail) {
    if (!citation.blockIndex) return !citation.quote;
    if (!isReadable(detail.entry.status) || !detail.entry.snapshotRecordID || !citation.quote ||
        !blockWithin(detail, *citation.blockIndex)) {
        return false;
    }
    const auto& block = detail.content->blocks[static_cast<std::size_t>(*citation.blockIndex)];
    if (citation.quote->empty()) return block.text.empty() && block.kind == VazozerCore::TextKind::editing;
    return block.text.find(*citation.quote) != std::string::npos;
}

bool kindRules(const HourlyMemoryCitation& citation, const LocalVazozerDetail& detail, HourlyMemoryClaimKind kind) {
    if (kind == HourlyMemoryClaimKind::humanAssertion || citation.quote) return false;
    if (kind == HourlyMemoryClaimKind::unobserved) return !citation.blockIndex;
    if (!isReadable(detail.entry.status) || !detail.entry.snapshotRecordID || !detail.content) return false;
    if (kind == HourlyMemoryClaimKind::reading) return !citation.blockIndex;
    return citation.blockIndex && blockWithin(detail, *citation.blockIndex) &&
           detail.content->blocks[static_cast<std::size_t>(*citation.blockIndex)].kind == VazozerCore::TextKind::editing;
}

} // namespace

std::optional<HourlyMemoryReport> currentReport(const HourlyMemoryRecord& record) {
    if (record.state != HourlyMemoryState::current || !record.report || !record.reportDigest) return std::nullopt;
    const auto& report = *record.report;
    if (report.schemaVersion < 1 || report.schemaVersion > 3) return std::nullopt;
    if (report.intervalStart != record.hourStart || !(report.intervalStart < report.intervalEnd)) return std::nullopt;
    if (report.inputDigest != record.inputDigest) return std::nullopt;
    if (report.schemaVersion >= 2 && Platform::sha256Hex(encode(report)) != *record.reportDigest) return std::nullopt;
    return report;
}

bool matches(const HourlyMemoryCitation& citation, const LocalVazozerDetail& detail,
             const std::optional<VerifiedHourlyClaim>& hourly) {
    const auto& entry = detail.entry;
    if (citation.eventID != entry.id || citation.snapshotRecordID != entry.snapshotRecordID ||
        citation.snapshotKey != entry.snapshotKey || citation.bodyVersion != entry.bodyVersion) {
        return false;
    }
    if (!hourly || hourly->schemaVersion < 2) return quoteRules(citation, detail);
    return kindRules(citation, detail, hourly->kind);
}

std::optional<std::vector<LocalMemoryPassageSegment>> hourlyEvidence(const std::vector<HourlyMemoryCitation>& citations,
                                                                     const DetailLookup& detail) {
    std::vector<LocalMemoryPassageSegment> segments;
    std::unordered_set<std::string> seen;
    std::size_t total = 0;
    for (std::size_t position = 0; position < citations.size(); ++position) {
        const auto& citation = citations[position];
        const auto* found = detail(citation.eventID);
        if (!found) return std::nullopt;
        if (!found->content) continue;
        const auto& blocks = found->content->blocks;
        std::vector<std::int64_t> indices;
        if (citation.blockIndex) {
            indices.push_back(*citation.blockIndex);
        } else {
            for (std::size_t i = 0; i < blocks.size(); ++i) indices.push_back(static_cast<std::int64_t>(i));
        }
        for (const auto index : indices) {
            if (index < 0 || static_cast<std::size_t>(index) >= blocks.size()) return std::nullopt;
            const auto& block = blocks[static_cast<std::size_t>(index)];
            if (seen.insert(block.text).second) total += block.text.size();
            if (total > maximumEvidenceBytes || segments.size() >= maximumEvidenceSegments) return std::nullopt;
            segments.push_back({.text = block.text, .kind = block.kind, .role = block.role, .attribute = block.attribute,
                                .visibility = block.visibility, .isFocused = block.isFocused,
                                .citationIndices = {static_cast<std::int64_t>(position)}});
        }
    }
    return segments;
}

} // namespace UnderstandingEngine::LocalMemoryRetrieval
