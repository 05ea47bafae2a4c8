#include "UnderstandingEngine/LegacyCorrectionResolver.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/PageBodyExtractor.hpp"
#include "UnderstandingEngine/ReportValidator.hpp"

namespace UnderstandingEngine {

namespace {

using Error = LegacyCorrectionResolutionError;
using UnderstandingCore::ContextObservation;

[[noreturn]] void fail(Error::Case kind) { throw Error(kind); }

// Canonical form: the platform encoder's defaults, keys sorted, "/" raw.
template <class T>
std::string canonical(const T& value) {
    return Platform::JSON::encodeBytes(value, Platform::JSON::Encoder{},
                                       {.keys = Platform::JSON::KeyOrder::sorted, .slashes = Platform::JSON::Slashes::raw});
}

std::string canonicalContent(const std::optional<LocalVazozerContent>& content) {
    if (!content) return "null";
    return canonical(*content);
}

} // namespace

LegacyCorrectionResolutionError::LegacyCorrectionResolutionError(Case kind)
    : Platform::Error("legacy correction resolution failed (" + std::to_string(static_cast<int>(kind)) + ")"),
      kind_(kind) {}

std::string LegacyCorrectionResolutionError::typeName() const { return "LegacyCorrectionResolutionError"; }

LegacyCorrectionResolver::LegacyCorrectionResolver(const MemoryClaimRecord& claim,
                                                   const UnderstandingCore::SessionContext& context,
                                                   const UnderstandingReport& report) {
    if (claim.reference.report.contextID != context.id || report.contextID != context.id) {
        fail(Error::Case::archiveMismatch);
    }
    if (Platform::sha256Hex(canonical(report)) != claim.reference.report.version) fail(Error::Case::archiveMismatch);
    const auto stored = canonical(claim.claim);
    const auto claims = report.allClaims();
    if (std::none_of(claims.begin(), claims.end(), [&](const auto& c) { return canonical(c) == stored; })) {
        fail(Error::Case::archiveMismatch);
    }
    if (claim.reference.claimID != claim.claim.id) fail(Error::Case::archiveMismatch);
    if (claim.claim.citations.empty() || claim.claim.citations.size() > 32) fail(Error::Case::archiveMismatch);
    ReportValidator().validate(report, context);
    std::unordered_set<Platform::UUID> observationIDs;
    for (const auto& observation : context.observations) {
        if (!observationIDs.insert(observation.id).second) fail(Error::Case::archiveMismatch);
    }
    std::unordered_set<std::string> evidenceIDs;
    for (const auto& item : context.evidence) {
        if (!evidenceIDs.insert(item.id).second) fail(Error::Case::archiveMismatch);
    }
    const auto preparation = PageBodyExtractor::prepare(context, nullptr);
    for (const auto& observation : context.observations) original_.emplace(observation.id, observation);
    for (const auto& observation : preparation.bodyContext.observations) body_.emplace(observation.id, observation);
    for (const auto& item : preparation.bodyContext.evidence) evidence_.emplace(item.id, item);
    citations_ = claim.claim.citations;
}

std::optional<LocalVazozerContent> LegacyCorrectionResolver::content(const ContextObservation& observation) const {
    using VazozerCore::VazozerStatus;
    if ((observation.status != VazozerStatus::captured && observation.status != VazozerStatus::unchanged) ||
        !observation.source || !observation.snapshotRecordID) {
        return std::nullopt;
    }
    LocalVazozerContent result;
    std::map<std::string, std::vector<std::int64_t>> positions;
    for (const auto& reference : observation.evidence) {
        const auto item = evidence_.find(reference.evidenceID);
        if (item == evidence_.end()) fail(Error::Case::missingEvidence);
        positions[reference.evidenceID].push_back(static_cast<std::int64_t>(result.blocks.size()));
        result.blocks.push_back(LocalVazozerBlock{.blockIDs = reference.blockIDs,
                                                  .text = item->second.text,
                                                  .kind = item->second.kind,
                                                  .role = item->second.role,
                                                  .attribute = item->second.attribute,
                                                  .visibility = reference.visibility,
                                                  .isFocused = reference.isFocused});
    }
    result.source = *observation.source;
    result.isComplete = observation.isComplete;
    result.hasAmbiguousTerminalIdentity = observation.hasAmbiguousTerminalIdentity;
    const auto link = [&](const std::string& evidenceID) {
        const auto item = evidence_.find(evidenceID);
        if (item == evidence_.end()) fail(Error::Case::missingEvidence);
        LocalVazozerEvidenceLink result;
        if (auto shown = positions.find(evidenceID); shown != positions.end()) {
            result.blockIndices = shown->second;
        } else {
            result.auxiliary = LocalVazozerAuxiliaryEvidence{.text = item->second.text,
                                                            .kind = item->second.kind,
                                                            .role = item->second.role,
                                                            .attribute = item->second.attribute};
        }
        return result;
    };
    const auto identity = [&](const std::optional<UnderstandingCore::ContextTerminalIdentity>& terminal)
        -> std::optional<LocalVazozerTerminalIdentity> {
        if (!terminal) return std::nullopt;
        return LocalVazozerTerminalIdentity{.number = terminal->number, .descriptor = link(terminal->descriptorEvidenceID)};
    };
    result.focusedTerminal = identity(observation.focusedTerminal);
    for (const auto& region : observation.terminalRegions) {
        LocalVazozerTerminalRegion converted{.id = region.id, .identity = identity(region.identity),
                                             .supplementaryRepeatsRows = region.supplementaryRepeatsRows};
        for (const auto& row : region.rowEvidenceIDs) converted.rows.push_back(link(row));
        for (const auto& extra : region.supplementaryEvidenceIDs) converted.supplementary.push_back(link(extra));
        result.terminalRegions.push_back(std::move(converted));
    }
    return result;
}

HourlyMemoryCitation LegacyCorrectionResolver::resolve(const SourceCitation& citation,
                                                       const LocalVazozerDetail& detail) const {
    const auto wanted = canonical(citation);
    if (std::none_of(citations_.begin(), citations_.end(), [&](const auto& c) { return canonical(c) == wanted; })) {
        fail(Error::Case::sourceMismatch);
    }
    const auto bodyObservation = body_.find(citation.observationID);
    const auto originalObservation = original_.find(citation.observationID);
    if (bodyObservation == body_.end() || originalObservation == original_.end()) fail(Error::Case::sourceMismatch);
    const auto& observation = bodyObservation->second;
    const auto& entry = detail.entry;
    if (entry.id != observation.id || entry.status != observation.status || entry.timestamp != observation.timestamp ||
        entry.snapshotRecordID != observation.snapshotRecordID || entry.snapshotTimestamp != observation.snapshotTimestamp) {
        fail(Error::Case::sourceMismatch);
    }
    const auto rebuilt = content(observation);
    const auto rebuiltBytes = canonicalContent(rebuilt);
    if (rebuiltBytes != canonicalContent(detail.content)) fail(Error::Case::sourceMismatch);

    HourlyMemoryCitation result{.eventID = observation.id, .snapshotRecordID = observation.snapshotRecordID};
    if (!rebuilt) {
        if (entry.snapshotKey || entry.bodyVersion) fail(Error::Case::sourceMismatch);
    } else {
        if (entry.bodyVersion != std::string(PageBodyExtractor::version) ||
            entry.snapshotKey != Platform::sha256Hex(rebuiltBytes)) {
            fail(Error::Case::sourceMismatch);
        }
        result.snapshotKey = entry.snapshotKey;
        result.bodyVersion = entry.bodyVersion;
    }

    if (!citation.evidenceID) {
        if (citation.quote) fail(Error::Case::missingEvidence);
        return result;
    }
    const auto& evidenceID = *citation.evidenceID;
    const auto count = [&](const ContextObservation& o) {
        return std::count_if(o.evidence.begin(), o.evidence.end(), [&](const auto& r) { return r.evidenceID == evidenceID; });
    };
    if (count(originalObservation->second) != 1 || count(observation) != 1) fail(Error::Case::ambiguousEvidence);
    const auto item = evidence_.find(evidenceID);
    if (item == evidence_.end() || !citation.quote) fail(Error::Case::missingEvidence);
    const auto& quote = *citation.quote;
    const auto& text = item->second.text;
    if (quote.empty() ? !(item->second.kind == VazozerCore::TextKind::editing && text.empty())
                      : text.find(quote) == std::string::npos) {
        fail(Error::Case::missingEvidence);
    }
    const auto position = std::find_if(observation.evidence.begin(), observation.evidence.end(),
                                       [&](const auto& r) { return r.evidenceID == evidenceID; });
    result.blockIndex = position - observation.evidence.begin();
    result.quote = quote;
    return result;
}

} // namespace UnderstandingEngine
