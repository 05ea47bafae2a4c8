#include "UnderstandingEngine/ReportValidator.hpp"

#include <unordered_map>
#include <unordered_set>

#include "Platform/Text.hpp"
#include "UnderstandingCore/SessionContext.hpp"

namespace UnderstandingEngine {

namespace {

using UnderstandingCore::ContextEvidence;
using UnderstandingCore::ContextObservation;
using VazozerCore::VazozerStatus;

std::string describe(const std::vector<ReportValidationIssue>& issues) {
    std::string text = "Report rejected: " + std::to_string(issues.size()) + " structure or provenance problem(s) (";
    for (std::size_t index = 0; index < issues.size() && index < 4; ++index) {
        if (index > 0) text += ", ";
        text += issues[index].code;
    }
    return text + ").";
}

// Identifiers and codes compare under canonical equivalence: index them by their NFC form.
// ASCII is already in normal form, which spares the normalizer for almost every id.
std::string key(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return Platform::Text::nfc(text);
    }
    return text;
}

bool containsBytes(const std::string& text, const std::string& quote) { return text.find(quote) != std::string::npos; }

struct Indexes {
    std::unordered_map<Platform::UUID, const ContextObservation*> observations;
    std::unordered_map<std::string, const ContextEvidence*> evidence;
    std::unordered_map<std::string, const UnderstandingClaim*> claims;
    std::unordered_set<std::string> superseded;
};

// Depth-first search for a cycle of `supersedes` edges, with an explicit stack so that a chain of
// any length supplied by a model cannot exhaust the thread's stack.
bool hasCycle(const std::vector<UnderstandingClaim>& claims,
              const std::unordered_map<std::string, const UnderstandingClaim*>& claimIndex) {
    enum class Mark { inProgress, done };
    std::unordered_map<std::string, Mark> marks;
    struct Frame {
        std::string id;
        const std::vector<std::string>* supersedes;
        std::size_t next;
    };
    std::vector<Frame> stack;
    // Enters `id`: true when it closes a cycle.
    const auto enter = [&](const std::string& id) {
        const auto mark = marks.find(id);
        if (mark != marks.end()) return mark->second == Mark::inProgress;
        marks.emplace(id, Mark::inProgress);
        const auto claim = claimIndex.find(id);
        stack.push_back(Frame{id, claim == claimIndex.end() ? nullptr : &claim->second->supersedes, 0});
        return false;
    };
    for (const auto& claim : claims) {
        if (enter(key(claim.id))) return true;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.supersedes == nullptr || frame.next >= frame.supersedes->size()) {
                marks[frame.id] = Mark::done;
                stack.pop_back();
                continue;
            }
            const std::string target = key((*frame.supersedes)[frame.next++]);
            if (enter(target)) return true;
        }
    }
    return false;
}

void checkCitation(const SourceCitation& citation, const std::string& claimID, const Indexes& indexes,
                   std::vector<ReportValidationIssue>& issues) {
    const auto raise = [&](const char* code) { issues.emplace_back(code, claimID); };
    const auto found = indexes.observations.find(citation.observationID);
    if (found == indexes.observations.end()) {
        raise("unknown_observation");
        return;
    }
    const ContextObservation& observation = *found->second;
    if (citation.evidenceID) {
        if (citation.diagnosticCode || !citation.quote) {
            raise("invalid_text_citation");
            return;
        }
        const std::string evidenceKey = key(*citation.evidenceID);
        const auto evidence = indexes.evidence.find(evidenceKey);
        bool referenced = false;
        for (const auto& reference : observation.evidence) {
            if (key(reference.evidenceID) == evidenceKey) {
                referenced = true;
                break;
            }
        }
        if (evidence == indexes.evidence.end() || !referenced) {
            raise("evidence_not_in_observation");
            return;
        }
        const std::string& text = evidence->second->text;
        if (!citation.quote->empty()) {
            if (!containsBytes(text, *citation.quote)) raise("quote_mismatch");
        } else if (!text.empty()) {
            raise("empty_quote_for_nonempty_source");
        }
        if (observation.status != VazozerStatus::captured && observation.status != VazozerStatus::unchanged) {
            raise("text_from_noncaptured_event");
        }
        return;
    }
    if (citation.quote) raise("quote_without_evidence");
    if (citation.diagnosticCode) {
        const std::string code = key(*citation.diagnosticCode);
        bool carried = false;
        for (const auto& diagnostic : observation.diagnostics) {
            if (key(diagnostic.code) == code) {
                carried = true;
                break;
            }
        }
        if (!carried) raise("unknown_diagnostic");
    }
}

} // namespace

ReportValidationIssue::ReportValidationIssue(std::string code, std::optional<std::string> claimID)
    : code(std::move(code)), claimID(std::move(claimID)) {}

InvalidUnderstandingReport::InvalidUnderstandingReport(std::vector<ReportValidationIssue> issues)
    : Platform::Error(describe(issues)), issues_(std::move(issues)) {}

std::string InvalidUnderstandingReport::typeName() const { return "InvalidUnderstandingReport"; }

void ReportValidator::validate(const UnderstandingReport& report,
                               const UnderstandingCore::SessionContext& context) const {
    const std::vector<UnderstandingClaim> claims = report.allClaims();
    Indexes indexes;
    for (const auto& observation : context.observations) indexes.observations.emplace(observation.id, &observation);
    for (const auto& evidence : context.evidence) indexes.evidence.emplace(key(evidence.id), &evidence);
    for (const auto& claim : claims) {
        indexes.claims.emplace(key(claim.id), &claim);
        for (const auto& entry : claim.supersedes) indexes.superseded.insert(key(entry));
    }

    std::vector<ReportValidationIssue> issues;
    if (report.schemaVersion != 1) issues.emplace_back("unsupported_report_version");
    if (report.contextID != context.id) issues.emplace_back("context_mismatch");
    if (indexes.observations.size() < context.observations.size() || indexes.evidence.size() < context.evidence.size()) {
        issues.emplace_back("ambiguous_context_ids");
    }
    if (indexes.claims.size() < claims.size()) issues.emplace_back("duplicate_claim_id");
    {
        std::unordered_set<std::string> episodeIDs;
        for (const auto& episode : report.episodes) {
            if (!episodeIDs.insert(key(episode.id)).second) {
                issues.emplace_back("duplicate_episode_id");
                break;
            }
        }
    }
    if (claims.empty() && !context.observations.empty()) issues.emplace_back("empty_report");

    for (const auto& episode : report.episodes) {
        if (Platform::Text::isBlank(episode.id)) issues.emplace_back("empty_episode_id");
        if (episode.subject.kind != ClaimKind::subject) issues.emplace_back("missing_subject", episode.subject.id);
    }
    for (const auto& limitation : report.limitations) {
        if (limitation.kind != ClaimKind::limitation) issues.emplace_back("invalid_limitation_kind", limitation.id);
    }

    for (const auto& claim : claims) {
        const auto raise = [&](const char* code) { issues.emplace_back(code, claim.id); };
        if (Platform::Text::isBlank(claim.id) || Platform::Text::isBlank(claim.text)) raise("empty_claim");
        if (claim.citations.empty()) raise("unsourced_claim");
        if (claim.kind != ClaimKind::limitation) {
            bool hasText = false;
            for (const auto& citation : claim.citations) hasText = hasText || citation.evidenceID.has_value();
            if (!hasText) raise("content_claim_without_text");
        }
        if ((claim.status == ClaimStatus::inferred || claim.status == ClaimStatus::unknown) &&
            (!claim.uncertainty || Platform::Text::isBlank(*claim.uncertainty))) {
            raise("missing_uncertainty");
        }
        if (claim.kind == ClaimKind::proposal && claim.status != ClaimStatus::proposed &&
            claim.status != ClaimStatus::superseded) {
            raise("proposal_status");
        }
        if (claim.status == ClaimStatus::superseded && !indexes.superseded.contains(key(claim.id))) {
            raise("superseded_without_replacement");
        }
        for (const auto& citation : claim.citations) checkCitation(citation, claim.id, indexes, issues);
        const std::string ownKey = key(claim.id);
        for (const auto& entry : claim.supersedes) {
            const std::string entryKey = key(entry);
            const auto target = indexes.claims.find(entryKey);
            if (target == indexes.claims.end() || entryKey == ownKey ||
                target->second->status != ClaimStatus::superseded) {
                raise("invalid_supersession");
            }
        }
    }
    if (!claims.empty() && hasCycle(claims, indexes.claims)) issues.emplace_back("cyclic_supersession");

    if (!issues.empty()) throw InvalidUnderstandingReport(std::move(issues));
}

} // namespace UnderstandingEngine
