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

// ---- Synthesis --------------------------------------------------------------------------------

namespace UnderstandingEngine {

std::vector<std::string> UnderstandingSynthesis::referencedFactIDs() const {
    std::vector<std::string> result;
    const auto add = [&result](const std::vector<std::string>& ids) { result.insert(result.end(), ids.begin(), ids.end()); };
    for (const auto& limitation : limitations) add(limitation.factIDs);
    for (const auto& episode : episodes) {
        add(episode.subject.factIDs);
        for (const auto& claim : episode.claims) add(claim.factIDs);
        if (!episode.contradictionAssessment) continue;
        for (const auto& contradiction : episode.contradictionAssessment->contradictions) {
            add(contradiction.leftFactIDs);
            add(contradiction.rightFactIDs);
            add(contradiction.explanation.factIDs);
        }
    }
    return result;
}

namespace GroundedUnderstandingFacts {

namespace {

using ExplanationStatus = SynthesisContradictionExplanation::Status;
using AssessmentStatus = SynthesisContradictionAssessment::Status;

bool hasTextCitation(const GroundedFact& fact) {
    for (const auto& citation : fact.claim.citations) {
        if (citation.evidenceID && citation.quote) return true;
    }
    return false;
}

class Materializer {
public:
    Materializer(const std::vector<GroundedFact>& facts, const SessionContext& context)
        : index_(context),
          facts_(unique<GroundedFact>(facts, [](const GroundedFact& fact) { return fact.id; }, "fact")) {
        validateFacts(facts, context, index_);
    }

    void registerIDs(const UnderstandingSynthesis& synthesis) {
        for (const auto& episode : synthesis.episodes) {
            claimIDs_.insert(episode.subject.id);
            for (const auto& claim : episode.claims) claimIDs_.insert(claim.id);
        }
        for (const auto& limitation : synthesis.limitations) claimIDs_.insert(limitation.id);
    }

    UnderstandingClaim claim(const UnderstandingSynthesisClaim& source) const {
        if (source.factIDs.empty()) fail("empty_fact_references", source.id);
        const auto facts = references(source.factIDs);
        if (source.status == ClaimStatus::observed) {
            bool supported = false;
            for (const auto* fact : facts) supported = supported || fact->claim.status == ClaimStatus::observed;
            if (!supported) fail("certainty_promotion", source.id);
        }
        return UnderstandingClaim{source.id, source.kind,        source.status,    source.text,
                                  source.uncertainty, citations(facts), source.supersedes};
    }

    std::vector<UnderstandingClaim> contradictionClaims(const UnderstandingSynthesisEpisode& episode) {
        std::vector<UnderstandingClaim> result;
        if (!episode.contradictionAssessment) return result;
        const auto& assessment = *episode.contradictionAssessment;
        if ((assessment.status == AssessmentStatus::noContradictionIdentified) != assessment.contradictions.empty()) {
            fail("invalid_contradiction_assessment", episode.id);
        }
        std::unordered_set<std::string> episodeFacts(episode.subject.factIDs.begin(), episode.subject.factIDs.end());
        for (const auto& claim : episode.claims) episodeFacts.insert(claim.factIDs.begin(), claim.factIDs.end());

        std::size_t number = 0;
        for (const auto& contradiction : assessment.contradictions) {
            ++number;
            checkSides(contradiction, episodeFacts, episode.id);
            const auto left = references(contradiction.leftFactIDs);
            const auto right = references(contradiction.rightFactIDs);
            for (const auto* side : {&left, &right}) {
                bool textual = false;
                for (const auto* fact : *side) textual = textual || hasTextCitation(*fact);
                if (!textual) fail("contradiction_side_without_text", episode.id);
            }
            const auto& explanation = contradiction.explanation;
            const auto explaining = references(explanation.factIDs);
            if (explanation.status == ExplanationStatus::notEstablished) {
                if (explanation.text || !explanation.factIDs.empty()) fail("invalid_contradiction_explanation", episode.id);
            } else {
                bool textual = false;
                for (const auto* fact : explaining) textual = textual || hasTextCitation(*fact);
                if (!explanation.text || Platform::Text::isBlank(*explanation.text) || explaining.empty() || !textual) {
                    fail("invalid_contradiction_explanation", episode.id);
                }
            }
            if (explanation.status == ExplanationStatus::established) {
                for (const auto* fact : explaining) {
                    if (fact->claim.status != ClaimStatus::observed || !hasTextCitation(*fact)) {
                        fail("contradiction_cause_certainty_promotion", episode.id);
                    }
                }
            }
            const std::string base = episode.id + "-contradiction-" + std::to_string(number);
            if (explanation.status != ExplanationStatus::established) {
                auto sides = left;
                sides.insert(sides.end(), right.begin(), right.end());
                result.push_back(UnderstandingClaim{
                    generatedID(base + "-limit"), ClaimKind::limitation, ClaimStatus::unknown,
                    "Divergence: " + contradiction.description +
                        " The cause of this divergence is not established by the sources.",
                    "The compared findings are not enough to establish the origin of their gap.", citations(sides), {}});
            }
            if (explanation.text) {
                ClaimStatus status = ClaimStatus::observed;
                std::string title = "Explanation of the divergence";
                std::optional<std::string> uncertainty;
                if (explanation.status == ExplanationStatus::reported) {
                    status = ClaimStatus::reported;
                    title = "Reported explanation";
                } else if (explanation.status == ExplanationStatus::inferred) {
                    status = ClaimStatus::inferred;
                    title = "Hypothetical explanation";
                    uncertainty = "This explanation remains a hypothesis; its causality is not established.";
                }
                result.push_back(UnderstandingClaim{generatedID(base + "-explanation"), ClaimKind::result, status,
                                                    title + ": " + *explanation.text, uncertainty, citations(explaining),
                                                    {}});
            }
        }
        return result;
    }

private:
    std::vector<const GroundedFact*> references(const std::vector<std::string>& ids) const {
        std::vector<const GroundedFact*> result;
        result.reserve(ids.size());
        for (const auto& id : ids) {
            const auto found = facts_.find(id);
            if (found == facts_.end()) fail("unknown_fact", id);
            result.push_back(&found->second);
        }
        return result;
    }

    static std::vector<SourceCitation> citations(const std::vector<const GroundedFact*>& facts) {
        std::vector<SourceCitation> result;
        std::unordered_set<ExactCitation, ExactCitationHash> seen;
        for (const auto* fact : facts) {
            for (const auto& citation : fact->claim.citations) {
                if (seen.insert(ExactCitation(citation)).second) result.push_back(citation);
            }
        }
        return result;
    }

    static void checkSides(const SynthesisContradiction& contradiction,
                           const std::unordered_set<std::string>& episodeFacts, const std::string& episodeID) {
        const auto& left = contradiction.leftFactIDs;
        const auto& right = contradiction.rightFactIDs;
        bool valid = !left.empty() && !right.empty() && !Platform::Text::isBlank(contradiction.description);
        std::unordered_set<std::string> leftSet;
        std::unordered_set<std::string> rightSet;
        for (const auto& id : left) valid = valid && leftSet.insert(id).second && episodeFacts.contains(id);
        for (const auto& id : right) {
            valid = valid && rightSet.insert(id).second && !leftSet.contains(id) && episodeFacts.contains(id);
        }
        if (!valid) fail("invalid_contradiction_sides", episodeID);
    }

    std::string generatedID(const std::string& requested) {
        std::string candidate = requested;
        for (std::int64_t suffix = 2; claimIDs_.contains(candidate); ++suffix) {
            candidate = requested + "-" + std::to_string(suffix);
        }
        claimIDs_.insert(candidate);
        return candidate;
    }

    ContextIndex index_;
    std::unordered_map<std::string, GroundedFact> facts_;
    std::unordered_set<std::string> claimIDs_;
};

} // namespace

UnderstandingReport materialize(const UnderstandingSynthesis& synthesis, const std::vector<GroundedFact>& facts,
                                const SessionContext& context, bool requireContradictionAssessments) {
    if (synthesis.contextID != context.id) fail("context_mismatch");
    if (requireContradictionAssessments) {
        for (const auto& episode : synthesis.episodes) {
            if (!episode.contradictionAssessment) fail("missing_contradiction_assessment");
        }
    }
    Materializer materializer(facts, context);
    materializer.registerIDs(synthesis);

    UnderstandingReport report;
    report.schemaVersion = synthesis.schemaVersion;
    report.contextID = synthesis.contextID;
    for (const auto& source : synthesis.episodes) {
        UnderstandingEpisode episode;
        episode.id = source.id;
        episode.subject = materializer.claim(source.subject);
        for (const auto& claim : source.claims) episode.claims.push_back(materializer.claim(claim));
        for (auto& claim : materializer.contradictionClaims(source)) episode.claims.push_back(std::move(claim));
        report.episodes.push_back(std::move(episode));
    }
    for (const auto& limitation : synthesis.limitations) report.limitations.push_back(materializer.claim(limitation));
    ReportValidator().validate(report, context);
    return report;
}

Demotion demoteUnsupportedObservedClaims(const UnderstandingSynthesis& synthesis,
                                         const std::vector<GroundedFact>& facts) {
    std::unordered_map<std::string, ClaimStatus> statuses;
    for (const auto& fact : facts) statuses.emplace(fact.id, fact.claim.status);

    Demotion result{synthesis, {}};
    std::vector<UnderstandingSynthesisClaim> added;
    const auto demote = [&](UnderstandingSynthesisClaim& claim) {
        if (claim.status != ClaimStatus::observed || claim.factIDs.empty()) return;
        bool anyReported = false;
        for (const auto& id : claim.factIDs) {
            const auto status = statuses.find(id);
            if (status == statuses.end() || status->second == ClaimStatus::observed) return;
            anyReported = anyReported || status->second == ClaimStatus::reported;
        }
        claim.status = anyReported ? ClaimStatus::reported : ClaimStatus::inferred;
        if (!anyReported && !claim.uncertainty) claim.uncertainty = "The cited facts do not establish it directly.";
        result.demoted.push_back(claim.id);
        added.push_back(UnderstandingSynthesisClaim{
            "status-demotion-" + claim.id, ClaimKind::limitation, ClaimStatus::unknown,
            "The claim \"" + claim.id +
                "\" was presented as observed without any cited observed fact; it is kept with the status of its facts (" +
                std::string(anyReported ? "reported" : "inferred") + ").",
            "The certainty initially proposed is not supported by the cited facts.", claim.factIDs, {}});
    };
    for (auto& episode : result.synthesis.episodes) {
        demote(episode.subject);
        for (auto& claim : episode.claims) demote(claim);
    }
    for (auto& limitation : result.synthesis.limitations) demote(limitation);
    result.synthesis.limitations.insert(result.synthesis.limitations.end(), added.begin(), added.end());
    return result;
}

} // namespace GroundedUnderstandingFacts

} // namespace UnderstandingEngine

namespace Platform::JSON {

using namespace UnderstandingEngine;

namespace {

constexpr std::string_view explanationNames[] = {"notEstablished", "reported", "inferred", "established"};
constexpr std::string_view assessmentNames[] = {"noContradictionIdentified", "contradictionsIdentified"};

template <class Enum, std::size_t N>
Enum decodeEnum(const Node& node, const std::string_view (&names)[N]) {
    const auto text = node.as<std::string>();
    for (std::size_t index = 0; index < N; ++index) {
        if (names[index] == text) return static_cast<Enum>(index);
    }
    node.fail(DecodingError::Case::dataCorrupted, "unknown value \"" + text + "\"");
}

} // namespace

Value Coding<UnderstandingSynthesisClaim>::encode(const UnderstandingSynthesisClaim& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .set("kind", value.kind)
        .set("status", value.status)
        .set("text", value.text)
        .setIfPresent("uncertainty", value.uncertainty)
        .set("factIDs", value.factIDs)
        .set("supersedes", value.supersedes)
        .take();
}

UnderstandingSynthesisClaim Coding<UnderstandingSynthesisClaim>::decode(const Node& node) {
    return UnderstandingSynthesisClaim{
        node.required<std::string>("id"),          node.required<ClaimKind>("kind"),
        node.required<ClaimStatus>("status"),      node.required<std::string>("text"),
        node.optional<std::string>("uncertainty"), node.required<std::vector<std::string>>("factIDs"),
        node.required<std::vector<std::string>>("supersedes")};
}

Value Coding<SynthesisContradictionExplanation>::encode(const SynthesisContradictionExplanation& value,
                                                        const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("status", std::string(explanationNames[static_cast<std::size_t>(value.status)]))
        .setIfPresent("text", value.text)
        .set("factIDs", value.factIDs)
        .take();
}

SynthesisContradictionExplanation Coding<SynthesisContradictionExplanation>::decode(const Node& node) {
    return SynthesisContradictionExplanation{
        decodeEnum<SynthesisContradictionExplanation::Status>(node.member("status"), explanationNames),
        node.optional<std::string>("text"), node.required<std::vector<std::string>>("factIDs")};
}

Value Coding<SynthesisContradiction>::encode(const SynthesisContradiction& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("leftFactIDs", value.leftFactIDs)
        .set("rightFactIDs", value.rightFactIDs)
        .set("description", value.description)
        .set("explanation", value.explanation)
        .take();
}

SynthesisContradiction Coding<SynthesisContradiction>::decode(const Node& node) {
    return SynthesisContradiction{node.required<std::vector<std::string>>("leftFactIDs"),
                                  node.required<std::vector<std::string>>("rightFactIDs"),
                                  node.required<std::string>("description"),
                                  node.required<SynthesisContradictionExplanation>("explanation")};
}

Value Coding<SynthesisContradictionAssessment>::encode(const SynthesisContradictionAssessment& value,
                                                       const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("status", std::string(assessmentNames[static_cast<std::size_t>(value.status)]))
        .set("contradictions", value.contradictions)
        .take();
}

SynthesisContradictionAssessment Coding<SynthesisContradictionAssessment>::decode(const Node& node) {
    const auto& status = node.member("status");
    if (status.isNull()) status.fail(DecodingError::Case::valueNotFound, "expected a value, found null");
    return SynthesisContradictionAssessment{
        decodeEnum<SynthesisContradictionAssessment::Status>(status, assessmentNames),
        node.required<std::vector<SynthesisContradiction>>("contradictions")};
}

Value Coding<UnderstandingSynthesisEpisode>::encode(const UnderstandingSynthesisEpisode& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .set("subject", value.subject)
        .set("claims", value.claims)
        .setIfPresent("contradictionAssessment", value.contradictionAssessment)
        .take();
}

UnderstandingSynthesisEpisode Coding<UnderstandingSynthesisEpisode>::decode(const Node& node) {
    return UnderstandingSynthesisEpisode{node.required<std::string>("id"),
                                         node.required<UnderstandingSynthesisClaim>("subject"),
                                         node.required<std::vector<UnderstandingSynthesisClaim>>("claims"),
                                         node.optional<SynthesisContradictionAssessment>("contradictionAssessment")};
}

Value Coding<UnderstandingSynthesis>::encode(const UnderstandingSynthesis& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("schemaVersion", value.schemaVersion)
        .set("contextID", value.contextID)
        .set("episodes", value.episodes)
        .set("limitations", value.limitations)
        .take();
}

UnderstandingSynthesis Coding<UnderstandingSynthesis>::decode(const Node& node) {
    return UnderstandingSynthesis{node.required<std::int64_t>("schemaVersion"), node.required<UUID>("contextID"),
                                  node.required<std::vector<UnderstandingSynthesisEpisode>>("episodes"),
                                  node.required<std::vector<UnderstandingSynthesisClaim>>("limitations")};
}

} // namespace Platform::JSON
