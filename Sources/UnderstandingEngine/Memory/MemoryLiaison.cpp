#include "UnderstandingEngine/Memory/MemoryLiaison.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"
#include "UnderstandingEngine/ReportValidator.hpp"

namespace UnderstandingEngine {

using UnderstandingCore::SessionContext;

UnderstandingSynthesisWithMemory UnderstandingSynthesisWithMemory::decode(std::string_view bytes) {
    const auto value = Platform::JSON::parse(bytes);
    const Platform::JSON::Decoder decoder;
    const Platform::JSON::Node node(value, decoder);
    UnderstandingSynthesisWithMemory result;
    result.synthesis = node.as<UnderstandingSynthesis>();
    if (auto links = node.optional<std::vector<MemoryLinkProposal>>("links")) result.links = std::move(*links);
    return result;
}

MemoryLiaisonError::MemoryLiaisonError(Case kind)
    : Platform::Error(kind == Case::duplicateProposal ? "A memory link proposal id is repeated."
                                                      : "An earlier claim of a memory link is unknown."),
      kind_(kind) {}

MemoryLiaisonError MemoryLiaisonError::unknownOriginContext(Platform::UUID contextID) {
    MemoryLiaisonError error(Case::unknownOriginContext);
    error.contextID_ = contextID;
    return error;
}

MemoryLiaisonError MemoryLiaisonError::duplicateProposal(std::string proposalID) {
    MemoryLiaisonError error(Case::duplicateProposal);
    error.proposalID_ = std::move(proposalID);
    return error;
}

std::string MemoryLiaisonError::typeName() const { return "MemoryLiaisonError"; }

bool MemoryLiaisonError::operator==(const MemoryLiaisonError& other) const {
    return kind_ == other.kind_ && contextID_ == other.contextID_ && proposalID_ == other.proposalID_;
}

namespace MemoryLiaison {

namespace {

std::string citationKey(const SourceCitation& citation, bool encodeQuote) {
    const auto quote = citation.quote.value_or("");
    return citation.observationID.uuidString() + "|" + citation.evidenceID.value_or("") + "|" +
           (encodeQuote ? Platform::base64Encode(quote) : quote) + "|" + citation.diagnosticCode.value_or("");
}

UnderstandingClaim subject(const std::vector<UnderstandingClaim>& claims, const SessionContext& sessionContext) {
    UnderstandingClaim result{.id = "liaison-subject",
                              .kind = ClaimKind::subject,
                              .status = ClaimStatus::inferred,
                              .text = "Proposed links between session " + sessionContext.id.lowercased() +
                                      " and earlier reports.",
                              .uncertainty = "Each link remains a proposal sourced on both sides; no identity is "
                                             "authenticated by these links.",
                              .citations = {},
                              .supersedes = {}};
    std::unordered_set<std::string> seen;
    for (const auto& claim : claims) {
        for (const auto& citation : claim.citations) {
            if (seen.insert(citationKey(citation, false)).second) result.citations.push_back(citation);
        }
    }
    return result;
}

UnderstandingReport liaisonReport(const Platform::UUID& contextID, std::vector<UnderstandingClaim> claims,
                                  const SessionContext& sessionContext) {
    UnderstandingReport report{.schemaVersion = 1, .contextID = contextID};
    auto episodeSubject = subject(claims, sessionContext);
    report.episodes.push_back({"liaison", std::move(episodeSubject), std::move(claims)});
    return report;
}

std::string digest(const UnderstandingReport& report) {
    try {
        return Platform::sha256Hex(canonicalReportJSON(report));
    } catch (const std::exception&) {
        return Platform::sha256Hex("");
    }
}

bool oneOf(ClaimStatus status, std::initializer_list<ClaimStatus> statuses) {
    return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

} // namespace

MemoryLiaisonResult materialize(const std::vector<MemoryLinkProposal>& links, const std::vector<GroundedFact>& sessionFacts,
                                const SessionContext& sessionContext, const MemoryPacket& packet,
                                const MemorySnapshot& snapshot, const std::vector<SessionContext>& originContexts,
                                const Platform::UUID& analysisID) {
    std::vector<SessionContext> contexts{sessionContext};
    for (const auto& origin : originContexts) {
        if (origin.id != sessionContext.id) contexts.push_back(origin);
    }
    MemoryLiaisonResult result{std::nullopt, std::nullopt, MemoryEvidenceContext(contexts, Platform::UUID::random()), {}, {}};
    const auto& evidenceContext = result.evidenceContext;
    std::unordered_set<Platform::UUID> knownContexts;
    for (const auto& context : contexts) knownContexts.insert(context.id);

    std::unordered_map<std::string, const GroundedFact*> facts;
    for (const auto& fact : sessionFacts) facts.try_emplace(fact.id, &fact);
    std::unordered_map<std::string, const MemoryPacketClaim*> packetClaims;
    for (const auto& claim : packet.claims) packetClaims.try_emplace(claim.alias, &claim);
    std::unordered_map<MemoryClaimRef, const MemoryClaimView*> views;
    for (const auto& view : snapshot.claims) views.try_emplace(view.record.reference, &view);

    struct Accepted {
        const MemoryLinkProposal* proposal;
        UnderstandingClaim claim;
        std::vector<MemoryClaimRef> targets;
    };
    std::vector<Accepted> accepted;
    std::unordered_set<std::string> seenIDs;

    for (const auto& proposal : links) {
        if (!seenIDs.insert(proposal.id).second) throw MemoryLiaisonError::duplicateProposal(proposal.id);
        const auto reject = [&](std::string reason) { result.rejected.push_back({proposal.id, std::move(reason)}); };

        std::vector<const MemoryPacketClaim*> targets;
        std::vector<const GroundedFact*> resolvedFacts;
        const auto reason = [&]() -> std::optional<std::string> {
            if (Platform::Text::isBlank(proposal.text)) return "empty_text";
            if (proposal.factIDs.empty() || proposal.memoryAliases.empty()) return "missing_side";
            for (const auto& id : proposal.factIDs) {
                const auto fact = facts.find(id);
                if (fact == facts.end()) return "unknown_fact";
                resolvedFacts.push_back(fact->second);
            }
            for (const auto& alias : proposal.memoryAliases) {
                const auto claim = packetClaims.find(alias);
                if (claim == packetClaims.end()) return "unknown_alias";
                targets.push_back(claim->second);
            }
            for (const auto* target : targets) {
                if (!knownContexts.contains(target->reference.report.contextID)) return "missing_origin_context";
            }
            const auto disposition = [&](const MemoryPacketClaim* target) {
                const auto view = views.find(target->reference);
                return view != views.end() ? view->second->disposition : target->disposition;
            };
            for (const auto* target : targets) {
                if (disposition(target) == MemoryClaimDisposition::corrected) return "human_correction_priority";
            }
            const auto kind = proposal.kind;
            const auto status = proposal.status;
            if ((kind == MemoryLinkKind::identity || kind == MemoryLinkKind::continuation) &&
                status == ClaimStatus::observed) {
                return "relation_not_observable";
            }
            if (kind == MemoryLinkKind::supersedes) {
                if (!oneOf(status, {ClaimStatus::observed, ClaimStatus::reported, ClaimStatus::inferred})) {
                    return "invalid_supersession_status";
                }
                if (status == ClaimStatus::observed &&
                    std::none_of(resolvedFacts.begin(), resolvedFacts.end(),
                                 [](const auto* fact) { return fact->claim.status == ClaimStatus::observed; })) {
                    return "certainty_promotion";
                }
                for (const auto* target : targets) {
                    const auto current = disposition(target);
                    if (current == MemoryClaimDisposition::historical || target->status == ClaimStatus::superseded) {
                        return "target_already_historical";
                    }
                    if (current == MemoryClaimDisposition::pendingHumanReview) return "target_pending_review";
                }
            }
            if (kind == MemoryLinkKind::contradiction &&
                !oneOf(status, {ClaimStatus::reported, ClaimStatus::inferred, ClaimStatus::unknown})) {
                return "invalid_contradiction_status";
            }
            if ((status == ClaimStatus::inferred || status == ClaimStatus::unknown) &&
                (!proposal.uncertainty || Platform::Text::isBlank(*proposal.uncertainty))) {
                return "missing_uncertainty";
            }
            return std::nullopt;
        }();
        if (reason) {
            reject(*reason);
            continue;
        }

        std::vector<SourceCitation> citations;
        std::unordered_set<std::string> citationKeys;
        const auto carry = [&](const Platform::UUID& contextID, const SourceCitation& citation) {
            auto qualified = evidenceContext.qualify({contextID, citation});
            if (citationKeys.insert(citationKey(qualified, true)).second) citations.push_back(std::move(qualified));
        };
        std::optional<std::string> citationFailure;
        try {
            for (const auto* fact : resolvedFacts) {
                for (const auto& citation : fact->claim.citations) carry(sessionContext.id, citation);
            }
            for (const auto* target : targets) {
                const auto view = views.find(target->reference);
                if (view == views.end()) {
                    // The target's origin is unknown to the memory: a rejection, never an error.
                    citationFailure = "unknown_memory_claim";
                    break;
                }
                for (const auto& citation : view->second->record.claim.citations) {
                    carry(target->reference.report.contextID, citation);
                }
            }
        } catch (const MemoryEvidenceError&) {
            citationFailure = "citation_not_resolvable";
        } catch (const InvalidUnderstandingReport&) {
            citationFailure = "citation_not_resolvable";
        }
        if (citationFailure) {
            reject(*citationFailure);
            continue;
        }

        UnderstandingClaim claim{.id = "link-" + proposal.id,
                                 .kind = proposal.kind == MemoryLinkKind::supersedes      ? ClaimKind::decision
                                         : proposal.kind == MemoryLinkKind::contradiction ? ClaimKind::limitation
                                                                                          : ClaimKind::result,
                                 .status = proposal.status,
                                 .text = proposal.text,
                                 .uncertainty = proposal.uncertainty,
                                 .citations = std::move(citations),
                                 .supersedes = {}};
        try {
            ReportValidator().validate(liaisonReport(evidenceContext.context().id, {claim}, sessionContext),
                                       evidenceContext.context());
        } catch (const InvalidUnderstandingReport& error) {
            reject("validator:" + Platform::Text::graphemePrefix(error.message(), 120));
            continue;
        }
        std::vector<MemoryClaimRef> references;
        for (const auto* target : targets) references.push_back(target->reference);
        accepted.push_back({&proposal, std::move(claim), std::move(references)});
    }

    if (accepted.empty()) return result;
    std::vector<UnderstandingClaim> claims;
    for (const auto& entry : accepted) claims.push_back(entry.claim);
    auto report = liaisonReport(evidenceContext.context().id, std::move(claims), sessionContext);
    ReportValidator().validate(report, evidenceContext.context());
    const MemoryReportRef reportRef{analysisID, evidenceContext.context().id, digest(report)};
    for (const auto& entry : accepted) {
        for (const auto& target : entry.targets) {
            result.relations.push_back({entry.proposal->kind, target, MemoryClaimRef{reportRef, entry.claim.id}});
        }
    }
    result.report = std::move(report);
    result.reportRef = reportRef;
    return result;
}

} // namespace MemoryLiaison

} // namespace UnderstandingEngine
