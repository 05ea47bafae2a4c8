#include "UnderstandingEngine/Memory/MemoryEvidence.hpp"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"
#include "UnderstandingEngine/ReportValidator.hpp"

namespace UnderstandingEngine {

using UnderstandingCore::ContextEvidence;
using UnderstandingCore::ContextObservation;
using UnderstandingCore::SessionContext;

MemoryEvidenceError::MemoryEvidenceError(Case kind)
    : Platform::Error("The memory evidence could not be resolved (" + std::to_string(static_cast<int>(kind)) + ")."),
      kind_(kind) {}

MemoryEvidenceError MemoryEvidenceError::unsupportedContext(Platform::UUID contextID) {
    MemoryEvidenceError error(Case::unsupportedContext);
    error.id_ = contextID;
    return error;
}
MemoryEvidenceError MemoryEvidenceError::duplicateContext(Platform::UUID contextID) {
    MemoryEvidenceError error(Case::duplicateContext);
    error.id_ = contextID;
    return error;
}
MemoryEvidenceError MemoryEvidenceError::ambiguousContextIDs(Platform::UUID contextID) {
    MemoryEvidenceError error(Case::ambiguousContextIDs);
    error.id_ = contextID;
    return error;
}
MemoryEvidenceError MemoryEvidenceError::missingEvidence(EvidenceRef reference) {
    MemoryEvidenceError error(Case::missingEvidence);
    error.evidence_ = std::move(reference);
    return error;
}
MemoryEvidenceError MemoryEvidenceError::missingObservation(ObservationRef reference) {
    MemoryEvidenceError error(Case::missingObservation);
    error.observation_ = reference;
    return error;
}
MemoryEvidenceError MemoryEvidenceError::terminalEvidenceNotInObservation(EvidenceRef reference) {
    MemoryEvidenceError error(Case::terminalEvidenceNotInObservation);
    error.evidence_ = std::move(reference);
    return error;
}
MemoryEvidenceError MemoryEvidenceError::conflictingObservation(Platform::UUID observationID) {
    MemoryEvidenceError error(Case::conflictingObservation);
    error.id_ = observationID;
    return error;
}
MemoryEvidenceError MemoryEvidenceError::unknownQualifiedEvidence(std::string evidenceID) {
    MemoryEvidenceError error(Case::unknownQualifiedEvidence);
    error.evidenceID_ = std::move(evidenceID);
    return error;
}
MemoryEvidenceError MemoryEvidenceError::emptyContexts() { return MemoryEvidenceError(Case::emptyContexts); }

std::string MemoryEvidenceError::typeName() const { return "MemoryEvidenceError"; }

bool MemoryEvidenceError::operator==(const MemoryEvidenceError& other) const {
    return kind_ == other.kind_ && id_ == other.id_ && evidence_ == other.evidence_ &&
           observation_ == other.observation_ && evidenceID_ == other.evidenceID_;
}

namespace {

using IdMap = std::function<std::string(const std::string&)>;

// Replaces every evidence id an observation carries, in a fixed order; the first error stops it.
ContextObservation remap(const ContextObservation& observation, const IdMap& map) {
    ContextObservation result = observation;
    for (auto& reference : result.evidence) reference.evidenceID = map(reference.evidenceID);
    if (result.focusedTerminal) result.focusedTerminal->descriptorEvidenceID = map(result.focusedTerminal->descriptorEvidenceID);
    for (auto& region : result.terminalRegions) {
        if (region.identity) region.identity->descriptorEvidenceID = map(region.identity->descriptorEvidenceID);
        for (auto& id : region.rowEvidenceIDs) id = map(id);
        for (auto& id : region.supplementaryEvidenceIDs) id = map(id);
    }
    return result;
}

// The observation with its evidence renamed "proof0", "proof1", ... in order of first reference,
// with the referenced items: equal for two observations that agree in everything but evidence ids.
std::string signature(const ContextObservation& observation, const Platform::UUID& contextID,
                      const std::unordered_map<std::string, const ContextEvidence*>& pool) {
    std::unordered_map<std::string, std::string> aliases;
    Platform::JSON::Value evidence = Platform::JSON::Value::array();
    const Platform::JSON::Encoder encoder;
    for (const auto& reference : observation.evidence) {
        const auto found = pool.find(reference.evidenceID);
        if (found == pool.end()) throw MemoryEvidenceError::missingEvidence({contextID, reference.evidenceID});
        if (aliases.contains(reference.evidenceID)) continue;
        const auto alias = "proof" + std::to_string(aliases.size());
        aliases.emplace(reference.evidenceID, alias);
        auto item = *found->second;
        item.id = alias;
        evidence.push_back(Platform::JSON::encode(item, encoder));
    }
    const auto remapped = remap(observation, [&](const std::string& id) {
        const auto alias = aliases.find(id);
        if (alias == aliases.end()) throw MemoryEvidenceError::terminalEvidenceNotInObservation({contextID, id});
        return alias->second;
    });
    Platform::JSON::Value value = Platform::JSON::Value::object();
    value["observation"] = Platform::JSON::encode(remapped, encoder);
    value["evidence"] = std::move(evidence);
    return Platform::JSON::write(value, {.keys = Platform::JSON::KeyOrder::sorted});
}

void validateCitation(const SourceCitation& citation, const SessionContext& context) {
    UnderstandingReport report{.schemaVersion = 1, .contextID = context.id};
    report.limitations.push_back(UnderstandingClaim{.id = "source-resolution",
                                                    .kind = ClaimKind::limitation,
                                                    .status = ClaimStatus::observed,
                                                    .text = "Technical validation of the provenance.",
                                                    .uncertainty = std::nullopt,
                                                    .citations = {citation},
                                                    .supersedes = {}});
    ReportValidator().validate(report, context);
}

} // namespace

std::string MemoryEvidenceContext::encode(const EvidenceRef& reference) {
    return reference.contextID.lowercased() + ":" + Platform::base64Encode(reference.evidenceID);
}

MemoryEvidenceContext::MemoryEvidenceContext(const std::vector<SessionContext>& contexts, const Platform::UUID& id) {
    if (contexts.empty()) throw MemoryEvidenceError::emptyContexts();
    std::vector<const SessionContext*> sorted;
    for (const auto& context : contexts) sorted.push_back(&context);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto* a, const auto* b) { return a->id.uuidString() < b->id.uuidString(); });

    std::unordered_map<Platform::UUID, std::size_t> positions;
    std::unordered_map<Platform::UUID, std::string> signatures;
    std::vector<ContextObservation> observations;
    std::vector<ContextEvidence> pool;
    std::vector<VazozerCore::VazozerDiagnostic> diagnostics;

    for (const auto* context : sorted) {
        if (context->schemaVersion != 1) throw MemoryEvidenceError::unsupportedContext(context->id);
        if (originals_.contains(context->id)) throw MemoryEvidenceError::duplicateContext(context->id);
        std::unordered_set<std::string> evidenceIDs;
        for (const auto& item : context->evidence) evidenceIDs.insert(Platform::Text::nfc(item.id));
        std::unordered_set<Platform::UUID> observationIDs;
        for (const auto& observation : context->observations) observationIDs.insert(observation.id);
        if (evidenceIDs.size() != context->evidence.size() || observationIDs.size() != context->observations.size()) {
            throw MemoryEvidenceError::ambiguousContextIDs(context->id);
        }
        originals_.emplace(context->id, *context);

        std::unordered_map<std::string, const ContextEvidence*> contextPool;
        for (const auto& item : context->evidence) contextPool.emplace(item.id, &item);
        for (const auto& item : context->evidence) {
            EvidenceRef reference{context->id, item.id};
            auto qualified = encode(reference);
            evidenceByRef_.insert_or_assign(reference, item);
            evidenceMapping_.insert_or_assign(qualified, reference);
            auto merged = item;
            merged.id = std::move(qualified);
            pool.push_back(std::move(merged));
        }
        for (const auto& observation : context->observations) {
            const auto observationSignature = signature(observation, context->id, contextPool);
            auto mapped = remap(observation, [&](const std::string& evidenceID) {
                EvidenceRef reference{context->id, evidenceID};
                if (!evidenceByRef_.contains(reference)) throw MemoryEvidenceError::missingEvidence(reference);
                return encode(reference);
            });
            if (const auto known = positions.find(observation.id); known != positions.end()) {
                if (signatures.at(observation.id) != observationSignature) {
                    throw MemoryEvidenceError::conflictingObservation(observation.id);
                }
                auto& target = observations[known->second].evidence;
                target.insert(target.end(), mapped.evidence.begin(), mapped.evidence.end());
            } else {
                positions.emplace(observation.id, observations.size());
                signatures.emplace(observation.id, observationSignature);
                observations.push_back(std::move(mapped));
            }
            observationMapping_[observation.id].push_back({context->id, observation.id});
        }
        diagnostics.insert(diagnostics.end(), context->diagnostics.begin(), context->diagnostics.end());
    }

    std::stable_sort(observations.begin(), observations.end(), [](const auto& a, const auto& b) {
        if (a.timestamp != b.timestamp) return a.timestamp < b.timestamp;
        return a.id.uuidString() < b.id.uuidString();
    });
    context_.schemaVersion = 1;
    context_.id = id;
    context_.startedAt = sorted.front()->startedAt;
    context_.endedAt = sorted.front()->endedAt;
    for (const auto* context : sorted) {
        context_.startedAt = std::min(context_.startedAt, context->startedAt);
        context_.endedAt = std::max(context_.endedAt, context->endedAt);
    }
    context_.observations = std::move(observations);
    context_.evidence = std::move(pool);
    context_.diagnostics = std::move(diagnostics);
}

std::string MemoryEvidenceContext::qualifiedEvidenceID(const EvidenceRef& reference) const {
    if (!evidenceByRef_.contains(reference)) throw MemoryEvidenceError::missingEvidence(reference);
    return encode(reference);
}

SourceCitation MemoryEvidenceContext::qualify(const QualifiedSourceCitation& qualified) const {
    const auto original = originals_.find(qualified.contextID);
    if (original == originals_.end()) {
        throw MemoryEvidenceError::missingObservation({qualified.contextID, qualified.citation.observationID});
    }
    validateCitation(qualified.citation, original->second);
    auto result = qualified.citation;
    if (result.evidenceID) result.evidenceID = qualifiedEvidenceID({qualified.contextID, *result.evidenceID});
    return result;
}

std::vector<QualifiedSourceCitation> MemoryEvidenceContext::historicalCitations(const SourceCitation& citation) const {
    validateCitation(citation, context_);
    std::vector<QualifiedSourceCitation> result;
    if (citation.evidenceID) {
        const auto mapped = evidenceMapping_.find(*citation.evidenceID);
        if (mapped == evidenceMapping_.end()) throw MemoryEvidenceError::unknownQualifiedEvidence(*citation.evidenceID);
        auto original = citation;
        original.evidenceID = mapped->second.evidenceID;
        QualifiedSourceCitation qualified{mapped->second.contextID, std::move(original)};
        (void)qualify(qualified);
        result.push_back(std::move(qualified));
        return result;
    }
    const auto mapped = observationMapping_.find(citation.observationID);
    if (mapped == observationMapping_.end()) return result;
    for (const auto& reference : mapped->second) {
        QualifiedSourceCitation qualified{reference.contextID, citation};
        (void)qualify(qualified);
        result.push_back(std::move(qualified));
    }
    return result;
}

const ContextObservation& MemoryEvidenceContext::resolve(const ObservationRef& reference) const {
    const auto original = originals_.find(reference.contextID);
    if (original != originals_.end()) {
        for (const auto& observation : original->second.observations) {
            if (observation.id == reference.observationID) return observation;
        }
    }
    throw MemoryEvidenceError::missingObservation(reference);
}

const ContextEvidence& MemoryEvidenceContext::resolve(const EvidenceRef& reference) const {
    const auto found = evidenceByRef_.find(reference);
    if (found == evidenceByRef_.end()) throw MemoryEvidenceError::missingEvidence(reference);
    return found->second;
}

} // namespace UnderstandingEngine
