#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/Error.hpp"
#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "VazozerCore/TextKind.hpp"
#include "VazozerCore/TextVisibility.hpp"
#include "VazozerCore/VazozerDiagnostic.hpp"
#include "VazozerCore/VazozerSource.hpp"

namespace UnderstandingEngine {

// How a card relates to the card of the same field before it.
enum class NormalizedChangeKind { initial, appendFinal, replacement, cleared, animationFinal };

std::string_view toString(NormalizedChangeKind value) noexcept;
std::optional<NormalizedChangeKind> parseNormalizedChangeKind(std::string_view text) noexcept;

// One sighting of a card's text in one observation.
struct NormalizedOccurrence {
    Platform::UUID observationID;
    std::string evidenceID;
    Platform::Date timestamp;
    std::optional<Platform::UUID> snapshotRecordID;
    UnderstandingCore::ContextEvidenceReference reference;
};

// One version of the text of one evidence field within one segment.
struct NormalizedSourceCard {
    std::string handle; // "source-" + 64 lower-case hexadecimal digits
    std::string evidenceID;
    Platform::UUID observationID;
    std::string text;
    VazozerCore::TextKind kind = VazozerCore::TextKind::reading;
    std::string role;
    std::string attribute;
    Platform::Date observedAt;
    Platform::Date sourceVazozerdAt;
    VazozerCore::TextVisibility visibility = VazozerCore::TextVisibility::unknown;
    bool isFocused = false;
    NormalizedChangeKind changeKind = NormalizedChangeKind::initial;
    std::optional<std::string> beforeHandle;
    std::vector<NormalizedOccurrence> occurrences;
};

// One uninterrupted run of observations of the same source.
struct NormalizedSegment {
    std::string id; // "segment-" + the first observation's id
    std::optional<VazozerCore::VazozerSource> source;
    Platform::Date startedAt;
    Platform::Date endedAt;
    std::vector<Platform::UUID> observationIDs;
    std::vector<VazozerCore::VazozerDiagnostic> diagnostics;
    std::vector<NormalizedSourceCard> cards;
    std::vector<NormalizedOccurrence> terminalSupplementaryNotPresented;
};

struct NormalizationStatistics {
    std::int64_t observations = 0;
    std::int64_t sourceOccurrences = 0;
    std::int64_t exactRepeatedOccurrences = 0;
    std::int64_t appendTransitions = 0;
    std::int64_t nonAppendTransitions = 0;
    std::int64_t emptyCards = 0;
    std::int64_t animationTransitions = 0;
    std::int64_t missingEvidenceReferences = 0;
    std::int64_t terminalSupplementaryNotPresented = 0;
    std::int64_t literalTextBytes = 0;
};

struct NormalizedSession {
    Platform::UUID contextID;
    std::vector<NormalizedSegment> segments;
    NormalizationStatistics statistics;
};

// A session context cut into chronological segments of source cards, one card per version of the
// text of each interface field. Pure and deterministic.
namespace NormalizedUnderstandingInput {

class Failure : public Platform::Error {
public:
    enum class Case { duplicateEvidenceID, unorderedObservations };

    explicit Failure(Case kind);
    Case kind() const noexcept { return kind_; }
    std::string typeName() const override;

    friend bool operator==(const Failure& a, const Failure& b) { return a.kind_ == b.kind_; }

private:
    Case kind_;
};

NormalizedSession build(const UnderstandingCore::SessionContext& context);

// The bytes that name the interface field of a reference: its block ids without their
// "/utf16:<offset>" suffix, once each in order, with the evidence's kind, role and attribute.
std::string fieldIdentity(const UnderstandingCore::ContextEvidenceReference& reference,
                          const UnderstandingCore::ContextEvidence& evidence);

// A block id without a final "/utf16:<decimal integer>" suffix; the id as it is otherwise.
std::string blockPath(std::string_view blockID);

} // namespace NormalizedUnderstandingInput

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::NormalizedChangeKind> {
    static Value encode(UnderstandingEngine::NormalizedChangeKind value, const Encoder& encoder);
    static UnderstandingEngine::NormalizedChangeKind decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::NormalizedOccurrence> {
    static Value encode(const UnderstandingEngine::NormalizedOccurrence& value, const Encoder& encoder);
    static UnderstandingEngine::NormalizedOccurrence decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::NormalizedSourceCard> {
    static Value encode(const UnderstandingEngine::NormalizedSourceCard& value, const Encoder& encoder);
    static UnderstandingEngine::NormalizedSourceCard decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::NormalizedSegment> {
    static Value encode(const UnderstandingEngine::NormalizedSegment& value, const Encoder& encoder);
    static UnderstandingEngine::NormalizedSegment decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::NormalizationStatistics> {
    static Value encode(const UnderstandingEngine::NormalizationStatistics& value, const Encoder& encoder);
    static UnderstandingEngine::NormalizationStatistics decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::NormalizedSession> {
    static Value encode(const UnderstandingEngine::NormalizedSession& value, const Encoder& encoder);
    static UnderstandingEngine::NormalizedSession decode(const Node& node);
};
} // namespace Platform::JSON
