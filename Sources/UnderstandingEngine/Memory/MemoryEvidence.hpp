#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Error.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/Memory/LocalMemoryTypes.hpp"

namespace UnderstandingEngine {

class MemoryEvidenceError : public Platform::Error {
public:
    enum class Case {
        unsupportedContext,
        duplicateContext,
        ambiguousContextIDs,
        missingEvidence,
        missingObservation,
        terminalEvidenceNotInObservation,
        conflictingObservation,
        unknownQualifiedEvidence,
        emptyContexts,
    };

    static MemoryEvidenceError unsupportedContext(Platform::UUID contextID);
    static MemoryEvidenceError duplicateContext(Platform::UUID contextID);
    static MemoryEvidenceError ambiguousContextIDs(Platform::UUID contextID);
    static MemoryEvidenceError missingEvidence(EvidenceRef reference);
    static MemoryEvidenceError missingObservation(ObservationRef reference);
    static MemoryEvidenceError terminalEvidenceNotInObservation(EvidenceRef reference);
    static MemoryEvidenceError conflictingObservation(Platform::UUID observationID);
    static MemoryEvidenceError unknownQualifiedEvidence(std::string evidenceID);
    static MemoryEvidenceError emptyContexts();

    Case kind() const noexcept { return kind_; }
    // The context id, or the observation id of conflictingObservation.
    const Platform::UUID& id() const noexcept { return id_; }
    const EvidenceRef& evidence() const noexcept { return evidence_; }
    const ObservationRef& observation() const noexcept { return observation_; }
    const std::string& evidenceID() const noexcept { return evidenceID_; }
    std::string typeName() const override;
    bool operator==(const MemoryEvidenceError& other) const;

private:
    explicit MemoryEvidenceError(Case kind);
    Case kind_;
    Platform::UUID id_;
    EvidenceRef evidence_;
    ObservationRef observation_;
    std::string evidenceID_;
};

// Several session contexts merged into one that can be validated and cited like a single one.
// Evidence ids of the merged context are qualified ("<context id lower case>:<base64 of the id>"),
// each naming one evidence item of one input context; an observation present in several contexts
// with the same content occurs once. Citations map both ways: `qualify` into the merged context,
// `historicalCitations` back to the input contexts. Built once, immutable, safe to share.
class MemoryEvidenceContext {
public:
    // Throws MemoryEvidenceError; the merge does not depend on the order of `contexts`.
    MemoryEvidenceContext(const std::vector<UnderstandingCore::SessionContext>& contexts, const Platform::UUID& id);

    const UnderstandingCore::SessionContext& context() const noexcept { return context_; }
    const std::unordered_map<std::string, EvidenceRef>& evidenceMapping() const noexcept { return evidenceMapping_; }
    const std::unordered_map<Platform::UUID, std::vector<ObservationRef>>& observationMapping() const noexcept {
        return observationMapping_;
    }

    // Throw MemoryEvidenceError or InvalidUnderstandingReport.
    SourceCitation qualify(const QualifiedSourceCitation& citation) const;
    std::vector<QualifiedSourceCitation> historicalCitations(const SourceCitation& citation) const;

    const UnderstandingCore::ContextObservation& resolve(const ObservationRef& reference) const;
    const UnderstandingCore::ContextEvidence& resolve(const EvidenceRef& reference) const;
    std::string qualifiedEvidenceID(const EvidenceRef& reference) const;

    static std::string encode(const EvidenceRef& reference);

private:
    UnderstandingCore::SessionContext context_;
    std::unordered_map<std::string, EvidenceRef> evidenceMapping_;
    std::unordered_map<Platform::UUID, std::vector<ObservationRef>> observationMapping_;
    std::unordered_map<Platform::UUID, UnderstandingCore::SessionContext> originals_;
    std::unordered_map<EvidenceRef, UnderstandingCore::ContextEvidence> evidenceByRef_;
};

} // namespace UnderstandingEngine
