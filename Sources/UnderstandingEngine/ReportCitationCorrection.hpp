#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Error.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/CitationCorrectionAudit.hpp"
#include "UnderstandingEngine/PreparedUnderstandingPrompt.hpp"
#include "UnderstandingEngine/UnderstandingReport.hpp"

namespace UnderstandingEngine {

// An observation as the correction request shows it: narrowed to some evidence ids, with readable dates.
struct CitationCorrectionCandidate {
    UnderstandingCore::ContextObservation observation;
    std::string observedAtISO8601;
    std::optional<std::string> sourceVazozerdAtISO8601;
};

// One textual citation, by exact bytes.
struct CitationCorrectionKey {
    Platform::UUID oldObservationID;
    std::string evidenceID;
    std::string quote;

    // Present only for a citation with evidence id and quote and no diagnostic code.
    static std::optional<CitationCorrectionKey> of(const SourceCitation& citation);
    auto operator<=>(const CitationCorrectionKey&) const = default;
};

// An attachment group gathers every occurrence of one misattached citation; a completion group
// stands for one claim without a text citation.
struct CitationCorrectionGroup {
    std::string groupID;
    CitationCorrectionKind kind = CitationCorrectionKind::attachment;
    std::optional<Platform::UUID> oldObservationID;
    std::optional<std::string> quote;
    std::optional<UnderstandingCore::ContextEvidence> source;
    std::optional<CitationCorrectionCandidate> rejectedObservation;
    std::vector<CitationCorrectionCandidate> candidates;
    std::vector<UnderstandingCore::ContextEvidence> sources;
    std::vector<CitationCorrectionCandidate> citedObservations;
    std::vector<std::string> claimIDs;
    std::int64_t citationCount = 0;

    std::optional<CitationCorrectionKey> key() const;
};

class CitationCorrectionError : public Platform::Error {
public:
    enum class Case {
        contextChanged,
        invalidOriginalReport,
        invalidResponse,
        incompleteChoices,
        duplicateChoice,
        unknownGroup,
        invalidCandidate,
        invalidQuote,
        abstained,
    };
    explicit CitationCorrectionError(Case kind);
    Case kind() const noexcept { return kind_; }
    std::string typeName() const override;

private:
    Case kind_;
};

struct CorrectedReport {
    UnderstandingReport report;
    CitationCorrectionAudit audit;
};

// One prepared correction call; `apply` checks the model's reply against it and applies it whole
// or refuses it whole.
struct PreparedCitationCorrection {
    PreparedUnderstandingPrompt prompt;
    UnderstandingReport originalReport;
    std::string encodedContext;
    std::vector<CitationCorrectionGroup> groups;

    // Throws CitationCorrectionError, the validator's InvalidUnderstandingReport, or an encoder error.
    CorrectedReport apply(std::string_view responseData, const UnderstandingCore::SessionContext& context) const;
};

// One narrowly limited model call that may only re-attach misattached text citations to the
// observation that shows them, or add exact excerpts to claims without a text citation. Pure.
namespace ReportCitationCorrection {

inline constexpr std::string_view version = "citation-correction-v3";

const std::string& instructions();
// Eligible when the validator refuses the report and every issue is "evidence_not_in_observation"
// or "content_claim_without_text".
bool hasEligibleRejection(const UnderstandingReport& report, const UnderstandingCore::SessionContext& context);
// An empty quote is exact only for an empty source; otherwise its bytes occur in the source's bytes.
bool exactCorrectionQuote(std::string_view quote, std::string_view source);
// The context as the correction encoder writes it: keys sorted, "/" raw, dates in milliseconds since 1970.
std::string encodedContext(const UnderstandingCore::SessionContext& context);
std::string outputSchema(const std::vector<CitationCorrectionGroup>& groups);
// Absent when the report is not eligible or cannot be corrected.
std::optional<PreparedCitationCorrection> prepare(const UnderstandingReport& report,
                                                  const UnderstandingCore::SessionContext& context);

} // namespace ReportCitationCorrection

} // namespace UnderstandingEngine
