#include "UnderstandingEngine/LocalEvidenceAssessment.hpp"

#include <unordered_map>

#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/ReportValidator.hpp"

namespace UnderstandingEngine::LocalEvidenceAssessment {

namespace {

constexpr const char* labelsText = "The available labels and metadata do not allow establishing the subject of the "
                                   "work, its objectives, the actions carried out or their results.";
constexpr const char* noContentText = "The observations provide no usable content to establish the subject of the "
                                      "work, its objectives, the actions carried out or their results.";
constexpr const char* uncertaintyText =
    "The actual activity remains unknown. A window title or a button proves neither the execution of an action nor "
    "its result; an absence of captured text does not prove an absence of activity.";

} // namespace

std::optional<UnderstandingReport> reportIfInsufficient(const UnderstandingCore::SessionContext& context) {
    using VazozerCore::TextKind;
    using VazozerCore::VazozerStatus;
    if (context.observations.empty()) return std::nullopt;

    std::unordered_map<std::string, const UnderstandingCore::ContextEvidence*> pool;
    for (const auto& evidence : context.evidence) pool.emplace(evidence.id, &evidence);

    bool sawLabel = false;
    for (const auto& observation : context.observations) {
        if (observation.status != VazozerStatus::captured && observation.status != VazozerStatus::unchanged) continue;
        for (const auto& reference : observation.evidence) {
            const auto found = pool.find(reference.evidenceID);
            if (found == pool.end()) return std::nullopt;
            const auto& evidence = *found->second;
            if (evidence.kind == TextKind::editing) return std::nullopt;
            if (evidence.kind == TextKind::reading && !evidence.text.empty()) return std::nullopt;
            if (evidence.kind == TextKind::label) sawLabel = true;
        }
    }

    UnderstandingClaim claim{
        .id = "local-insufficient-content",
        .kind = ClaimKind::limitation,
        .status = ClaimStatus::unknown,
        .text = sawLabel ? labelsText : noContentText,
        .uncertainty = std::string(uncertaintyText),
        .citations = {},
        .supersedes = {},
    };
    for (const auto& observation : context.observations) {
        claim.citations.push_back(SourceCitation{.observationID = observation.id});
        for (const auto& diagnostic : observation.diagnostics) {
            claim.citations.push_back(SourceCitation{.observationID = observation.id, .diagnosticCode = diagnostic.code});
        }
    }
    UnderstandingReport report{.schemaVersion = 1, .contextID = context.id, .episodes = {}, .limitations = {claim}};
    ReportValidator().validate(report, context);
    return report;
}

} // namespace UnderstandingEngine::LocalEvidenceAssessment
