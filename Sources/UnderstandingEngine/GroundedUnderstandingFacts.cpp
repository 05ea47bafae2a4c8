#include "UnderstandingEngine/GroundedUnderstandingFacts.hpp"

#include <unordered_set>

#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"
#include "UnderstandingEngine/ReportValidator.hpp"

namespace UnderstandingEngine {

using UnderstandingCore::ContextEvidence;
using UnderstandingCore::ContextObservation;
using UnderstandingCore::SessionContext;

namespace {

[[noreturn]] void fail(std::string code, std::optional<std::string> identifier = std::nullopt) {
    throw GroundedUnderstandingFactsError(std::move(code), std::move(identifier));
}

// An empty needle matches only an empty text; otherwise a plain forward byte search.
bool occurs(const std::string& needle, const std::string& text) {
    if (needle.empty()) return text.empty();
    return text.find(needle) != std::string::npos;
}

void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

void hashOptional(std::size_t& seed, const std::optional<std::string>& value) {
    hashCombine(seed, value.has_value() ? 1 : 0);
    if (value) hashCombine(seed, std::hash<std::string>{}(*value));
}

} // namespace

GroundedUnderstandingFactsError::GroundedUnderstandingFactsError(std::string code,
                                                                 std::optional<std::string> identifier)
    : Platform::Error("Sourced facts rejected: " + code + "."), code_(std::move(code)),
      identifier_(std::move(identifier)) {}

std::string GroundedUnderstandingFactsError::typeName() const { return "GroundedUnderstandingFactsError"; }

namespace GroundedUnderstandingFacts {

void identifier(const std::string& value, std::string_view domain) {
    if (Platform::Text::isBlank(value)) fail("empty_" + std::string(domain) + "_id", value);
}

ContextIndex::ContextIndex(const SessionContext& context) {
    for (const auto& observation : context.observations) {
        if (!observations_.emplace(observation.id, &observation).second) fail("ambiguous_context_ids");
    }
    {
        std::unordered_set<std::string> canonicalIDs;
        for (const auto& item : context.evidence) {
            if (!canonicalIDs.insert(Platform::Text::nfc(item.id)).second) fail("ambiguous_context_ids");
        }
    }
    for (const auto& item : context.evidence) {
        identifier(item.id, "evidence");
        if (!evidence_.emplace(item.id, &item).second) fail("duplicate_evidence_id", item.id);
    }
}

void ContextIndex::verify(const SourceCitation& citation) const {
    const auto observation = observations_.find(citation.observationID);
    if (observation == observations_.end()) fail("unknown_observation");
    const ContextObservation& event = *observation->second;
    if (citation.evidenceID) {
        const std::string& evidenceID = *citation.evidenceID;
        if (!citation.quote || citation.diagnosticCode) fail("invalid_text_citation", evidenceID);
        const auto item = evidence_.find(evidenceID);
        if (item == evidence_.end()) fail("evidence_not_in_observation", evidenceID);
        bool referenced = false;
        for (const auto& reference : event.evidence) {
            if (reference.evidenceID == evidenceID) {
                referenced = true;
                break;
            }
        }
        if (!referenced) fail("evidence_not_in_observation", evidenceID);
        if (event.status != VazozerCore::VazozerStatus::captured &&
            event.status != VazozerCore::VazozerStatus::unchanged) {
            fail("text_from_noncaptured_event", evidenceID);
        }
        if (!occurs(*citation.quote, item->second->text)) fail("quote_mismatch", evidenceID);
        return;
    }
    if (citation.quote) fail("quote_without_evidence");
    if (citation.diagnosticCode) {
        for (const auto& diagnostic : event.diagnostics) {
            if (diagnostic.code == *citation.diagnosticCode) return;
        }
        fail("unknown_diagnostic", *citation.diagnosticCode);
    }
}

void ContextIndex::authenticate(const FactSource& source) const {
    const auto observation = observations_.find(source.observationID);
    if (observation == observations_.end()) fail("unknown_observation", source.id);
    if (source.evidenceID) {
        if (!source.text || source.diagnosticCode) fail("invalid_source_shape", source.id);
        verify(SourceCitation{source.observationID, source.evidenceID, source.text, std::nullopt});
        return;
    }
    if (source.diagnosticCode) {
        bool known = false;
        for (const auto& diagnostic : observation->second->diagnostics) {
            if (diagnostic.code != *source.diagnosticCode) continue;
            known = true;
            if (source.text && diagnostic.message == *source.text) return;
        }
        if (!known) fail("unknown_diagnostic", source.id);
        if (source.text) fail("diagnostic_text_mismatch", source.id);
        return;
    }
    if (source.text) fail("text_without_evidence", source.id);
}

ExactCitation::ExactCitation(const SourceCitation& citation)
    : observationID(citation.observationID), evidenceID(citation.evidenceID), quote(citation.quote),
      diagnosticCode(citation.diagnosticCode) {}

std::size_t ExactCitationHash::operator()(const ExactCitation& citation) const noexcept {
    std::size_t seed = std::hash<Platform::UUID>{}(citation.observationID);
    hashOptional(seed, citation.evidenceID);
    hashOptional(seed, citation.quote);
    hashOptional(seed, citation.diagnosticCode);
    return seed;
}

std::vector<GroundedFact> resolve(const std::vector<ProposedFact>& facts, const std::vector<FactSource>& sources,
                                  const SessionContext& context) {
    const ContextIndex index(context);
    std::unordered_map<std::string, const FactSource*> sourcesByID;
    for (const auto& source : sources) {
        if (Platform::Text::isBlank(source.id)) fail("empty_source_id", source.id);
        if (!sourcesByID.emplace(source.id, &source).second) fail("duplicate_source_id", source.id);
    }
    unique<ProposedFact>(facts, [](const ProposedFact& fact) { return fact.id; }, "fact");
    for (const auto& source : sources) index.authenticate(source);

    std::vector<GroundedFact> grounded;
    grounded.reserve(facts.size());
    for (const auto& fact : facts) {
        identifier(fact.segmentID, "segment");
        UnderstandingClaim claim{fact.id, fact.kind, fact.status, fact.text, fact.uncertainty, {}, fact.supersedes};
        claim.citations.reserve(fact.citations.size());
        for (const auto& proposed : fact.citations) {
            const auto found = sourcesByID.find(proposed.sourceID);
            if (found == sourcesByID.end()) fail("unknown_source", proposed.sourceID);
            const FactSource& source = *found->second;
            if (!source.evidenceID) {
                if (proposed.quote) fail("quote_without_text_source", source.id);
            } else if (!proposed.quote || !source.text || !occurs(*proposed.quote, *source.text)) {
                fail("quote_not_in_card", source.id);
            }
            SourceCitation citation{source.observationID, source.evidenceID, proposed.quote, source.diagnosticCode};
            index.verify(citation);
            claim.citations.push_back(std::move(citation));
        }
        grounded.push_back(GroundedFact{fact.id, fact.segmentID, std::move(claim)});
    }
    validateFacts(grounded, context, index);
    return grounded;
}

void validateFacts(const std::vector<GroundedFact>& facts, const SessionContext& context, const ContextIndex& index) {
    unique<GroundedFact>(facts, [](const GroundedFact& fact) { return fact.id; }, "fact");
    if (facts.empty()) return;
    std::vector<UnderstandingClaim> limitations;
    std::vector<UnderstandingClaim> others;
    for (const auto& fact : facts) {
        identifier(fact.segmentID, "segment");
        if (fact.id != fact.claim.id) fail("fact_claim_id_mismatch", fact.id);
        for (const auto& citation : fact.claim.citations) index.verify(citation);
        (fact.claim.kind == ClaimKind::limitation ? limitations : others).push_back(fact.claim);
    }
    UnderstandingReport report;
    report.schemaVersion = 1;
    report.contextID = context.id;
    report.limitations = std::move(limitations);
    if (!others.empty()) {
        UnderstandingEpisode episode;
        episode.id = "fact-validation";
        episode.subject = others.front();
        if (episode.subject.kind == ClaimKind::proposal && episode.subject.status != ClaimStatus::proposed &&
            episode.subject.status != ClaimStatus::superseded) {
            fail("proposal_status", episode.subject.id);
        }
        episode.subject.kind = ClaimKind::subject;
        episode.claims.assign(others.begin() + 1, others.end());
        report.episodes.push_back(std::move(episode));
    }
    ReportValidator().validate(report, context);
}

namespace {

std::unordered_map<std::string, const ProposedFact*> firstByID(const std::vector<ProposedFact>& facts) {
    std::unordered_map<std::string, const ProposedFact*> result;
    for (const auto& fact : facts) result.emplace(fact.id, &fact);
    return result;
}

bool lists(const ProposedFact& fact, const std::string& target) {
    for (const auto& entry : fact.supersedes) {
        if (entry == target) return true;
    }
    return false;
}

} // namespace

std::pair<std::vector<ProposedFact>, std::vector<std::string>>
normalizeSymmetricSupersession(const std::vector<ProposedFact>& facts) {
    const auto byID = firstByID(facts);
    std::vector<ProposedFact> result;
    std::vector<std::string> pairs;
    result.reserve(facts.size());
    for (const auto& fact : facts) {
        ProposedFact kept = fact;
        if (fact.status == ClaimStatus::superseded) {
            kept.supersedes.clear();
            for (const auto& entry : fact.supersedes) {
                const auto target = byID.find(entry);
                if (target != byID.end() && target->second->status != ClaimStatus::superseded &&
                    lists(*target->second, fact.id)) {
                    pairs.push_back(fact.id + "<->" + target->second->id);
                } else {
                    kept.supersedes.push_back(entry);
                }
            }
        }
        result.push_back(std::move(kept));
    }
    return {std::move(result), std::move(pairs)};
}

std::pair<std::vector<ProposedFact>, std::vector<std::string>>
normalizeUnmarkedSupersession(const std::vector<ProposedFact>& facts) {
    const auto byID = firstByID(facts);
    std::vector<ProposedFact> result;
    std::vector<std::string> dropped;
    result.reserve(facts.size());
    for (const auto& fact : facts) {
        ProposedFact kept = fact;
        kept.supersedes.clear();
        for (const auto& entry : fact.supersedes) {
            const auto target = byID.find(entry);
            if (target != byID.end() && target->second->status == ClaimStatus::superseded &&
                target->second->id != fact.id) {
                kept.supersedes.push_back(entry);
            } else {
                dropped.push_back(fact.id + "->" + entry);
            }
        }
        result.push_back(std::move(kept));
    }
    return {std::move(result), std::move(dropped)};
}

} // namespace GroundedUnderstandingFacts

} // namespace UnderstandingEngine

namespace Platform::JSON {

using namespace UnderstandingEngine;

Value Coding<FactSource>::encode(const FactSource& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .set("observationID", value.observationID)
        .setIfPresent("evidenceID", value.evidenceID)
        .setIfPresent("diagnosticCode", value.diagnosticCode)
        .setIfPresent("text", value.text)
        .take();
}

FactSource Coding<FactSource>::decode(const Node& node) {
    return FactSource{
        .id = node.required<std::string>("id"),
        .observationID = node.required<UUID>("observationID"),
        .evidenceID = node.optional<std::string>("evidenceID"),
        .diagnosticCode = node.optional<std::string>("diagnosticCode"),
        .text = node.optional<std::string>("text"),
    };
}

Value Coding<ProposedFactCitation>::encode(const ProposedFactCitation& value, const Encoder& encoder) {
    return ObjectBuilder(encoder).set("sourceID", value.sourceID).setIfPresent("quote", value.quote).take();
}

ProposedFactCitation Coding<ProposedFactCitation>::decode(const Node& node) {
    return ProposedFactCitation{node.required<std::string>("sourceID"), node.optional<std::string>("quote")};
}

Value Coding<ProposedFact>::encode(const ProposedFact& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .set("segmentID", value.segmentID)
        .set("kind", value.kind)
        .set("status", value.status)
        .set("text", value.text)
        .setIfPresent("uncertainty", value.uncertainty)
        .set("citations", value.citations)
        .set("supersedes", value.supersedes)
        .take();
}

ProposedFact Coding<ProposedFact>::decode(const Node& node) {
    return ProposedFact{
        .id = node.required<std::string>("id"),
        .segmentID = node.required<std::string>("segmentID"),
        .kind = node.required<ClaimKind>("kind"),
        .status = node.required<ClaimStatus>("status"),
        .text = node.required<std::string>("text"),
        .uncertainty = node.optional<std::string>("uncertainty"),
        .citations = node.required<std::vector<ProposedFactCitation>>("citations"),
        .supersedes = node.required<std::vector<std::string>>("supersedes"),
    };
}

Value Coding<GroundedFact>::encode(const GroundedFact& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .set("segmentID", value.segmentID)
        .set("claim", value.claim)
        .take();
}

GroundedFact Coding<GroundedFact>::decode(const Node& node) {
    return GroundedFact{node.required<std::string>("id"), node.required<std::string>("segmentID"),
                        node.required<UnderstandingClaim>("claim")};
}

} // namespace Platform::JSON
