#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"

namespace UnderstandingEngine {

// The understanding of one session context: episodes of short sourced claims, plus limitations.
// The records carry no rule of validity (ReportValidator decides acceptance). Equality compares
// texts under canonical equivalence, while the JSON bytes keep each text as spelled, so two equal
// reports may have different fingerprints.

enum class ClaimKind { subject, objective, problem, proposal, action, result, decision, openQuestion, limitation };
enum class ClaimStatus { observed, proposed, reported, inferred, unknown, superseded };

std::string_view toString(ClaimKind kind) noexcept;
std::string_view toString(ClaimStatus status) noexcept;
// Exact, case-sensitive case names; absent for any other text.
std::optional<ClaimKind> parseClaimKind(std::string_view text) noexcept;
std::optional<ClaimStatus> parseClaimStatus(std::string_view text) noexcept;
const std::vector<ClaimKind>& allClaimKinds();
const std::vector<ClaimStatus>& allClaimStatuses();

// A text citation carries evidenceID and quote, a diagnostic citation diagnosticCode, an
// observation citation neither; the record admits every combination.
struct SourceCitation {
    Platform::UUID observationID;
    std::optional<std::string> evidenceID;
    std::optional<std::string> quote;
    std::optional<std::string> diagnosticCode;

    bool operator==(const SourceCitation& other) const;
};

struct UnderstandingClaim {
    std::string id;
    ClaimKind kind = ClaimKind::subject;
    ClaimStatus status = ClaimStatus::observed;
    std::string text;
    std::optional<std::string> uncertainty;
    std::vector<SourceCitation> citations;
    std::vector<std::string> supersedes;

    bool operator==(const UnderstandingClaim& other) const;
};

struct UnderstandingEpisode {
    std::string id;
    UnderstandingClaim subject;
    std::vector<UnderstandingClaim> claims;

    bool operator==(const UnderstandingEpisode& other) const;
};

struct UnderstandingReport {
    std::int64_t schemaVersion = 1;
    Platform::UUID contextID;
    std::vector<UnderstandingEpisode> episodes;
    std::vector<UnderstandingClaim> limitations;

    // Each episode's subject then its claims, episode by episode, then the limitations. Every
    // check and rewrite of a report walks claims in this order.
    std::vector<UnderstandingClaim> allClaims() const;

    bool operator==(const UnderstandingReport& other) const;
};

// The bytes whose SHA-256 identifies a report: keys sorted, "/" not escaped, compact.
std::string canonicalReportJSON(const UnderstandingReport& report);

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::ClaimKind> {
    static Value encode(UnderstandingEngine::ClaimKind value, const Encoder& encoder);
    static UnderstandingEngine::ClaimKind decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::ClaimStatus> {
    static Value encode(UnderstandingEngine::ClaimStatus value, const Encoder& encoder);
    static UnderstandingEngine::ClaimStatus decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::SourceCitation> {
    static Value encode(const UnderstandingEngine::SourceCitation& value, const Encoder& encoder);
    static UnderstandingEngine::SourceCitation decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::UnderstandingClaim> {
    static Value encode(const UnderstandingEngine::UnderstandingClaim& value, const Encoder& encoder);
    static UnderstandingEngine::UnderstandingClaim decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::UnderstandingEpisode> {
    static Value encode(const UnderstandingEngine::UnderstandingEpisode& value, const Encoder& encoder);
    static UnderstandingEngine::UnderstandingEpisode decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::UnderstandingReport> {
    static Value encode(const UnderstandingEngine::UnderstandingReport& value, const Encoder& encoder);
    static UnderstandingEngine::UnderstandingReport decode(const Node& node);
};
} // namespace Platform::JSON
