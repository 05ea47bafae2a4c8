#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "UnderstandingCore/SessionContext.hpp"
#include "VazozerCore/TextBlock.hpp"
#include "VazozerCore/VazozerDiagnostic.hpp"

namespace UnderstandingCore {

// Every "context." diagnostic: a fixed code and English message. Diagnostics about one observation
// carry no count; those summarising several carry the number concerned.
struct ContextDiagnosticKind {
    std::string_view code;
    std::string_view message;

    VazozerCore::VazozerDiagnostic make(std::optional<std::int64_t> count = std::nullopt) const;
};

namespace ContextDiagnostics {
inline constexpr ContextDiagnosticKind referenceCycle{
    "context.referenceCycle", "A source reference forms a cycle; no text was admitted."};
inline constexpr ContextDiagnosticKind missingReference{
    "context.missingReference", "A referenced source observation is absent from the supplied journal."};
// On an observation whose chain met a record that cannot be placed in time.
inline constexpr ContextDiagnosticKind invalidTimestamp{
    "context.invalidTimestamp", "A source event has an invalid timestamp."};
inline constexpr ContextDiagnosticKind invalidUnchangedRecord{
    "context.invalidUnchangedRecord", "An unchanged event must contain a source reference and no snapshot payload."};
inline constexpr ContextDiagnosticKind futureReference{
    "context.futureReference", "A source reference points to a later event; no text was admitted."};
inline constexpr ContextDiagnosticKind invalidVazozerdRecord{
    "context.invalidVazozerdRecord", "A captured event must contain one snapshot and no source reference."};
inline constexpr ContextDiagnosticKind invalidSnapshotChronology{
    "context.invalidSnapshotChronology",
    "Snapshot dates are inconsistent with the source event; no text was admitted."};
inline constexpr ContextDiagnosticKind duplicateBlockID{
    "context.duplicateBlockID", "Snapshot block IDs are ambiguous; no text was admitted."};
inline constexpr ContextDiagnosticKind invalidSegmentOffset{
    "context.invalidSegmentOffset", "A text segment offset overflows the supported range; no text was admitted."};
inline constexpr ContextDiagnosticKind rejectedPayload{
    "context.rejectedPayload",
    "An event without captured status contains an inadmissible payload or source reference."};
inline constexpr ContextDiagnosticKind nonVazozerdReference{
    "context.nonVazozerdReference", "A source reference does not resolve to captured content."};
inline constexpr ContextDiagnosticKind segmentDiscontinuity{
    "context.segmentDiscontinuity",
    "Vazozerd UTF-16 segments have a missing prefix, gap, overlap or nonsequential order; fragments remain "
    "separate."};
inline constexpr ContextDiagnosticKind malformedSegment{
    "context.malformedSegment", "Some segment offsets cannot establish text continuity."};
inline constexpr ContextDiagnosticKind ambiguousTerminalIdentity{
    "context.ambiguousTerminalIdentity", "Terminal descriptors or focus are ambiguous in this observation."};
inline constexpr ContextDiagnosticKind emptyInterval{
    "context.emptyInterval", "No observation falls inside the selected interval."};
inline constexpr ContextDiagnosticKind excludedObservations{
    "context.excludedObservations", "Excluded events supply no source text."};
inline constexpr ContextDiagnosticKind unavailableObservations{
    "context.unavailableObservations", "Some events could not capture source content."};
inline constexpr ContextDiagnosticKind errorObservations{
    "context.errorObservations", "Some capture events failed."};
inline constexpr ContextDiagnosticKind unresolvedObservations{
    "context.unresolvedObservations", "Some captured or unchanged events have no admissible snapshot."};
inline constexpr ContextDiagnosticKind incompleteObservations{
    "context.incompleteObservations", "Some observations expose incomplete snapshots; absent content is unknown."};
inline constexpr ContextDiagnosticKind emptySnapshots{
    "context.emptySnapshots", "Some resolved snapshots contain no text blocks."};
// On the context: how many input records cannot be placed in time.
inline constexpr ContextDiagnosticKind invalidTimestamps{
    "context.invalidTimestamp", "Some journal events cannot be placed in time and were not admitted."};
} // namespace ContextDiagnostics

// Keeps the first of equal diagnostics, in order.
std::vector<VazozerCore::VazozerDiagnostic> uniqueDiagnostics(const std::vector<VazozerCore::VazozerDiagnostic>& diagnostics);

// Continuity of the text segments of one snapshot's blocks, each element and attribute checked as
// its own stream: a discontinuity count, then a malformed count, each only when non-zero.
std::vector<VazozerCore::VazozerDiagnostic> segmentDiagnostics(const std::vector<VazozerCore::TextBlock>& blocks);

// What the observations of a context leave uncovered.
std::vector<VazozerCore::VazozerDiagnostic> coverageDiagnostics(const std::vector<ContextObservation>& observations);

} // namespace UnderstandingCore
