#include "UnderstandingEngine/ReportCitationCorrection.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"
#include "UnderstandingEngine/ReportValidator.hpp"
#include "UnderstandingEngine/StrictReplySchema.hpp"

namespace UnderstandingEngine {

namespace {

using Platform::JSON::Value;
using UnderstandingCore::ContextEvidence;
using UnderstandingCore::ContextObservation;
using UnderstandingCore::SessionContext;
using VazozerCore::VazozerStatus;

const Platform::JSON::Encoder correctionEncoder{.dates = Platform::JSON::DateStrategy::millisecondsSince1970};
constexpr Platform::JSON::WriteOptions correctionWriting{.keys = Platform::JSON::KeyOrder::sorted,
                                                         .slashes = Platform::JSON::Slashes::raw};

bool isCaptured(const ContextObservation& observation) {
    return observation.status == VazozerStatus::captured || observation.status == VazozerStatus::unchanged;
}

CitationCorrectionCandidate narrowed(const ContextObservation& observation, const std::set<std::string>& ids) {
    CitationCorrectionCandidate candidate{observation, observation.timestamp.iso8601(true), std::nullopt};
    auto& copy = candidate.observation;
    std::erase_if(copy.evidence, [&](const auto& reference) { return !ids.contains(reference.evidenceID); });
    for (auto& region : copy.terminalRegions) {
        std::erase_if(region.rowEvidenceIDs, [&](const std::string& id) { return !ids.contains(id); });
        std::erase_if(region.supplementaryEvidenceIDs, [&](const std::string& id) { return !ids.contains(id); });
    }
    std::erase_if(copy.terminalRegions, [](const auto& region) {
        return region.rowEvidenceIDs.empty() && region.supplementaryEvidenceIDs.empty();
    });
    if (observation.snapshotTimestamp) candidate.sourceVazozerdAtISO8601 = observation.snapshotTimestamp->iso8601(true);
    return candidate;
}

Value encodeCandidate(const CitationCorrectionCandidate& candidate) {
    Value object = Value::object();
    object["observation"] = Platform::JSON::encode(candidate.observation, correctionEncoder);
    object["observedAtISO8601"] = candidate.observedAtISO8601;
    if (candidate.sourceVazozerdAtISO8601) object["sourceVazozerdAtISO8601"] = *candidate.sourceVazozerdAtISO8601;
    return object;
}

Value encodeCandidates(const std::vector<CitationCorrectionCandidate>& candidates) {
    Value list = Value::array();
    for (const auto& candidate : candidates) list.push_back(encodeCandidate(candidate));
    return list;
}

Value encodeGroup(const CitationCorrectionGroup& group) {
    Value object = Value::object();
    object["candidates"] = encodeCandidates(group.candidates);
    object["citationCount"] = group.citationCount;
    object["citedObservations"] = encodeCandidates(group.citedObservations);
    object["claimIDs"] = Platform::JSON::encode(group.claimIDs, correctionEncoder);
    object["groupID"] = group.groupID;
    object["kind"] = std::string(toString(group.kind));
    if (group.oldObservationID) object["oldObservationID"] = group.oldObservationID->uuidString();
    if (group.quote) object["quote"] = *group.quote;
    if (group.rejectedObservation) object["rejectedObservation"] = encodeCandidate(*group.rejectedObservation);
    if (group.source) object["source"] = Platform::JSON::encode(*group.source, correctionEncoder);
    object["sources"] = Platform::JSON::encode(group.sources, correctionEncoder);
    return object;
}

using StrictReplySchema::objectSchema;
using StrictReplySchema::typed;

} // namespace

// ---- Records ----------------------------------------------------------------------------------

std::optional<CitationCorrectionKey> CitationCorrectionKey::of(const SourceCitation& citation) {
    if (!citation.evidenceID || !citation.quote || citation.diagnosticCode) return std::nullopt;
    return CitationCorrectionKey{citation.observationID, *citation.evidenceID, *citation.quote};
}

std::optional<CitationCorrectionKey> CitationCorrectionGroup::key() const {
    if (kind != CitationCorrectionKind::attachment || !oldObservationID || !quote || !source) return std::nullopt;
    return CitationCorrectionKey{*oldObservationID, source->id, *quote};
}

namespace {

const char* messageOf(CitationCorrectionError::Case kind) {
    using Case = CitationCorrectionError::Case;
    switch (kind) {
    case Case::contextChanged: return "Correction refused: the context changed.";
    case Case::invalidOriginalReport: return "Correction refused: the initial report is not eligible.";
    case Case::invalidResponse: return "Correction refused: malformed response.";
    case Case::incompleteChoices: return "Correction refused: a decision is missing.";
    case Case::duplicateChoice: return "Correction refused: a decision is duplicated.";
    case Case::unknownGroup: return "Correction refused: unknown citation group.";
    case Case::invalidCandidate: return "Correction refused: evidence or observation outside the authorized candidates.";
    case Case::invalidQuote: return "Correction refused: excerpt differs from the exact source text.";
    case Case::abstained: return "Correction refused: the model could not establish the attachment.";
    }
    return "Correction refused: malformed response.";
}

} // namespace

CitationCorrectionError::CitationCorrectionError(Case kind) : Platform::Error(messageOf(kind)), kind_(kind) {}

std::string CitationCorrectionError::typeName() const { return "CitationCorrectionError"; }

// ---- Request ----------------------------------------------------------------------------------

namespace ReportCitationCorrection {

bool hasEligibleRejection(const UnderstandingReport& report, const SessionContext& context) {
    try {
        ReportValidator().validate(report, context);
    } catch (const InvalidUnderstandingReport& rejection) {
        if (rejection.issues().empty()) return false;
        return std::all_of(rejection.issues().begin(), rejection.issues().end(), [](const auto& issue) {
            return issue.code == "evidence_not_in_observation" || issue.code == "content_claim_without_text";
        });
    }
    return false;
}

bool exactCorrectionQuote(std::string_view quote, std::string_view source) {
    if (quote.empty()) return source.empty();
    return source.find(quote) != std::string_view::npos;
}

std::string encodedContext(const SessionContext& context) {
    return UnderstandingCore::encodeSessionContext(context, UnderstandingCore::SessionContextJSONForm::modelInput);
}

std::string outputSchema(const std::vector<CitationCorrectionGroup>& groups) {
    Value citation = Value::object();
    citation["observationID"] = typed("string");
    citation["evidenceID"] = typed("string");
    citation["quote"] = typed("string");

    Value groupIDs = Value::array();
    for (const auto& group : groups) groupIDs.push_back(group.groupID);
    Value choice = Value::object();
    Value groupID = typed("string");
    groupID["enum"] = std::move(groupIDs);
    choice["groupID"] = std::move(groupID);
    Value action = typed("string");
    action["enum"] = Value::array({"replace", "complete", "abstain"});
    choice["action"] = std::move(action);
    choice["observationID"] = Value{{"type", Value::array({"string", "null"})}};
    Value citationList = typed("array");
    citationList["items"] = objectSchema(std::move(citation));
    choice["citations"] = Value{{"anyOf", Value::array({std::move(citationList), typed("null")})}};
    choice["reason"] = typed("string");

    Value root = Value::object();
    Value schemaVersion = typed("integer");
    schemaVersion["enum"] = Value::array({2});
    root["schemaVersion"] = std::move(schemaVersion);
    Value choices = typed("array");
    choices["items"] = objectSchema(std::move(choice));
    choices["minItems"] = static_cast<std::int64_t>(groups.size());
    choices["maxItems"] = static_cast<std::int64_t>(groups.size());
    root["choices"] = std::move(choices);
    return Platform::JSON::write(objectSchema(std::move(root)), {.keys = Platform::JSON::KeyOrder::sorted});
}

std::optional<PreparedCitationCorrection> prepare(const UnderstandingReport& report, const SessionContext& context) {
    if (!hasEligibleRejection(report, context)) return std::nullopt;
    std::unordered_map<std::string, const ContextEvidence*> pool;
    for (const auto& evidence : context.evidence) pool.emplace(evidence.id, &evidence);
    const auto firstObservation = [&](const Platform::UUID& id) -> const ContextObservation* {
        for (const auto& observation : context.observations) {
            if (observation.id == id) return &observation;
        }
        return nullptr;
    };
    const auto nextID = [](const std::vector<CitationCorrectionGroup>& groups) {
        return "g" + std::to_string(groups.size() + 1);
    };

    std::vector<CitationCorrectionGroup> groups;
    for (const auto& claim : report.allClaims()) {
        for (const auto& citation : claim.citations) {
            const ContextObservation* observation = firstObservation(citation.observationID);
            if (!observation || !citation.evidenceID) continue;
            const bool shown = std::any_of(observation->evidence.begin(), observation->evidence.end(), [&](const auto& reference) {
                return Platform::Text::canonicallyEquivalent(reference.evidenceID, *citation.evidenceID);
            });
            if (shown) continue;
            if (citation.diagnosticCode || !citation.quote) return std::nullopt;
            const auto source = pool.find(*citation.evidenceID);
            if (source == pool.end()) return std::nullopt;
            if (!exactCorrectionQuote(*citation.quote, source->second->text)) return std::nullopt;
            const auto key = CitationCorrectionKey::of(citation);
            const auto existing = std::find_if(groups.begin(), groups.end(), [&](const auto& group) { return group.key() == key; });
            if (existing != groups.end()) {
                existing->citationCount += 1;
                if (std::find(existing->claimIDs.begin(), existing->claimIDs.end(), claim.id) == existing->claimIDs.end()) {
                    existing->claimIDs.push_back(claim.id);
                }
                continue;
            }
            const std::set<std::string> only{*citation.evidenceID};
            std::vector<CitationCorrectionCandidate> candidates;
            for (const auto& each : context.observations) {
                if (!isCaptured(each)) continue;
                const bool shows = std::any_of(each.evidence.begin(), each.evidence.end(),
                                               [&](const auto& reference) { return reference.evidenceID == *citation.evidenceID; });
                if (shows) candidates.push_back(narrowed(each, only));
            }
            if (candidates.empty()) return std::nullopt;
            CitationCorrectionGroup group;
            group.groupID = nextID(groups);
            group.kind = CitationCorrectionKind::attachment;
            group.oldObservationID = observation->id;
            group.quote = citation.quote;
            group.source = *source->second;
            group.rejectedObservation = narrowed(*observation, only);
            group.candidates = std::move(candidates);
            group.claimIDs = {claim.id};
            group.citationCount = 1;
            groups.push_back(std::move(group));
        }

        const bool withoutText = std::none_of(claim.citations.begin(), claim.citations.end(),
                                              [](const auto& citation) { return citation.evidenceID.has_value(); });
        if (claim.kind == ClaimKind::limitation || !withoutText) continue;
        std::set<Platform::UUID> cited;
        for (const auto& citation : claim.citations) cited.insert(citation.observationID);
        CitationCorrectionGroup group;
        group.kind = CitationCorrectionKind::completion;
        std::set<std::string> sourceIDs;
        for (const auto& observation : context.observations) {
            if (!cited.contains(observation.id)) continue;
            std::set<std::string> admissible;
            std::vector<const ContextEvidence*> admissibleTexts;
            for (const auto& reference : observation.evidence) {
                const auto found = pool.find(reference.evidenceID);
                if (found == pool.end()) return std::nullopt;
                const ContextEvidence& evidence = *found->second;
                const bool isAdmissible = (evidence.kind == VazozerCore::TextKind::reading && !evidence.text.empty()) ||
                                          evidence.kind == VazozerCore::TextKind::editing;
                if (isAdmissible) {
                    admissible.insert(evidence.id);
                    admissibleTexts.push_back(&evidence);
                }
            }
            auto candidate = narrowed(observation, admissible);
            group.citedObservations.push_back(candidate);
            if (isCaptured(observation) && !admissible.empty()) {
                group.candidates.push_back(std::move(candidate));
                for (const ContextEvidence* evidence : admissibleTexts) {
                    if (sourceIDs.insert(evidence->id).second) group.sources.push_back(*evidence);
                }
            }
        }
        if (group.candidates.empty()) return std::nullopt;
        group.groupID = nextID(groups);
        group.claimIDs = {claim.id};
        groups.push_back(std::move(group));
    }
    if (groups.empty()) return std::nullopt;

    Value input = Value::object();
    input["contextID"] = context.id.uuidString();
    Value groupList = Value::array();
    for (const auto& group : groups) groupList.push_back(encodeGroup(group));
    input["groups"] = std::move(groupList);
    input["intervalEndISO8601"] = context.endedAt.iso8601(true);
    input["intervalStartISO8601"] = context.startedAt.iso8601(true);
    input["originalReport"] = Platform::JSON::encode(report, correctionEncoder);
    input["schemaVersion"] = 2;

    PreparedCitationCorrection prepared;
    prepared.prompt = PreparedUnderstandingPrompt{instructions(), Platform::JSON::write(input, correctionWriting),
                                                  outputSchema(groups), std::string(version), std::string(version)};
    prepared.originalReport = report;
    prepared.encodedContext = encodedContext(context);
    prepared.groups = std::move(groups);
    return prepared;
}

} // namespace ReportCitationCorrection

} // namespace UnderstandingEngine
