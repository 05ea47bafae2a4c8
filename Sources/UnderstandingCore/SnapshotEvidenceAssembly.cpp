#include "UnderstandingCore/SnapshotEvidenceAssembly.hpp"

#include <cstdint>
#include <functional>
#include <string_view>

#include "UnderstandingCore/SessionContextDiagnostics.hpp"

namespace UnderstandingCore {

namespace {

using VazozerCore::VazozerPresentation;
using ValueEvidence = std::unordered_map<std::int64_t, std::string>;

void combine(std::size_t& seed, std::string_view text) {
    seed ^= std::hash<std::string_view>{}(text) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// An identity whose descriptor value got no pool id is dropped rather than kept without one.
std::optional<ContextTerminalIdentity> mapIdentity(const std::optional<VazozerPresentation::TerminalIdentity>& identity,
                                                   const ValueEvidence& valueEvidence) {
    if (!identity) return std::nullopt;
    const auto found = valueEvidence.find(identity->sourceIndex);
    if (found == valueEvidence.end()) return std::nullopt;
    return ContextTerminalIdentity{.number = identity->number, .descriptorEvidenceID = found->second};
}

std::vector<std::string> evidenceIDsOf(const std::vector<VazozerPresentation::Value>& values,
                                       const ValueEvidence& valueEvidence) {
    std::vector<std::string> ids;
    ids.reserve(values.size());
    for (const auto& value : values) {
        const auto found = valueEvidence.find(value.id);
        if (found != valueEvidence.end()) ids.push_back(found->second);
    }
    return ids;
}

ContextTerminalRegion mapRegion(const VazozerPresentation::TerminalRegion& region, const ValueEvidence& valueEvidence) {
    return ContextTerminalRegion{
        .id = region.id,
        .identity = mapIdentity(region.identity, valueEvidence),
        .rowEvidenceIDs = evidenceIDsOf(region.rows, valueEvidence),
        .supplementaryEvidenceIDs = evidenceIDsOf(region.supplementary, valueEvidence),
        .supplementaryRepeatsRows = region.supplementaryRepeatsRows,
    };
}

} // namespace

std::size_t EvidenceKeyHash::operator()(const EvidenceKey& key) const noexcept {
    std::size_t seed = 0;
    combine(seed, key.bytes);
    combine(seed, VazozerCore::toString(key.kind));
    combine(seed, key.role);
    combine(seed, key.attribute);
    return seed;
}

AssembledSnapshot assemble(const VazozerCore::VazozerSnapshot& snapshot, const VazozerCore::VazozerPresentation* presentation,
                           EvidenceIndex& dictionary, std::vector<ContextEvidence>& evidence) {
    std::optional<VazozerPresentation> computed;
    if (!presentation) computed.emplace(snapshot);
    const VazozerPresentation& view = presentation ? *presentation : *computed;

    AssembledSnapshot result;
    // Keyed by the key's id list in the index: one list per distinct key, and its address is stable.
    std::unordered_map<const std::vector<std::string>*, std::size_t> occurrences;
    ValueEvidence valueEvidence;
    result.references.reserve(view.values.size());

    for (const auto& value : view.values) {
        EvidenceKey key{
            .bytes = value.text,
            .kind = value.block.kind,
            .role = value.block.role,
            .attribute = value.block.attribute,
        };
        auto& ids = dictionary[std::move(key)];
        const std::size_t occurrence = occurrences[&ids]++;
        if (ids.size() <= occurrence) {
            std::string id = "e";
            id += std::to_string(evidence.size() + 1);
            ids.push_back(std::move(id));
            evidence.push_back(ContextEvidence{
                .id = ids.back(),
                .text = value.text,
                .kind = value.block.kind,
                .role = value.block.role,
                .attribute = value.block.attribute,
            });
        }
        const std::string& evidenceID = ids[occurrence];

        ContextEvidenceReference reference{
            .evidenceID = evidenceID,
            .visibility = value.block.visibility,
            .isFocused = value.block.isFocused,
        };
        reference.blockIDs.reserve(value.sourceIndices.size());
        for (const std::int64_t index : value.sourceIndices) {
            // A presentation of this very snapshot never points outside it; skip rather than trust.
            if (index < 0 || std::uint64_t(index) >= snapshot.blocks.size()) continue;
            reference.blockIDs.push_back(snapshot.blocks[std::size_t(index)].id);
        }
        result.references.push_back(std::move(reference));
        valueEvidence.insert_or_assign(value.id, evidenceID);
    }

    result.terminalRegions.reserve(view.terminals.size());
    for (const auto& region : view.terminals) result.terminalRegions.push_back(mapRegion(region, valueEvidence));

    result.diagnostics = segmentDiagnostics(snapshot.blocks);
    if (view.hasAmbiguousTerminalIdentity) result.diagnostics.push_back(ContextDiagnostics::ambiguousTerminalIdentity.make());

    result.focusedTerminal = mapIdentity(view.focusedTerminal, valueEvidence);
    result.hasAmbiguousTerminalIdentity = view.hasAmbiguousTerminalIdentity;
    return result;
}

} // namespace UnderstandingCore
