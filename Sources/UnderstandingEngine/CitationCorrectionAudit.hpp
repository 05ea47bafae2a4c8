#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/UnderstandingReport.hpp"

namespace UnderstandingEngine {

enum class CitationCorrectionKind { attachment, completion };

std::string_view toString(CitationCorrectionKind kind) noexcept;
std::optional<CitationCorrectionKind> parseCitationCorrectionKind(std::string_view text) noexcept;

// One applied change of a citation correction: a re-attached citation (all occurrences of one
// misattached citation) or one added text citation.
struct CitationCorrectionChange {
    std::optional<CitationCorrectionKind> kind;
    std::string groupID;
    std::optional<Platform::UUID> oldObservationID;
    Platform::UUID newObservationID;
    std::string evidenceID;
    std::string quote;
    std::vector<std::string> claimIDs;
    std::int64_t citationCount = 0;
    std::string reason;

    // A change stored without a kind is an attachment.
    CitationCorrectionKind effectiveKind() const noexcept { return kind.value_or(CitationCorrectionKind::attachment); }
    bool operator==(const CitationCorrectionChange&) const = default;
};

// The record of one applied citation correction, kept in the run.
struct CitationCorrectionAudit {
    std::string version = "citation-correction-v3";
    UnderstandingReport originalReport;
    std::vector<CitationCorrectionChange> changes;

    bool operator==(const CitationCorrectionAudit&) const = default;
};

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::CitationCorrectionChange> {
    static Value encode(const UnderstandingEngine::CitationCorrectionChange& value, const Encoder& encoder);
    static UnderstandingEngine::CitationCorrectionChange decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::CitationCorrectionAudit> {
    static Value encode(const UnderstandingEngine::CitationCorrectionAudit& value, const Encoder& encoder);
    static UnderstandingEngine::CitationCorrectionAudit decode(const Node& node);
};
} // namespace Platform::JSON
