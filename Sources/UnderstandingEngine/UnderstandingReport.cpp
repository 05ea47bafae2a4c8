#include "UnderstandingEngine/UnderstandingReport.hpp"

#include <array>

#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"

namespace UnderstandingEngine {

namespace {

constexpr std::array<std::string_view, 9> kindNames{"subject", "objective", "problem",  "proposal",    "action",
                                                    "result",  "decision",  "openQuestion", "limitation"};
constexpr std::array<std::string_view, 6> statusNames{"observed", "proposed", "reported",
                                                      "inferred", "unknown",  "superseded"};

bool equalText(const std::string& a, const std::string& b) { return Platform::Text::canonicallyEquivalent(a, b); }

bool equalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || equalText(*a, *b);
}

bool equalTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t index = 0; index < a.size(); ++index) {
        if (!equalText(a[index], b[index])) return false;
    }
    return true;
}

} // namespace

std::string_view toString(ClaimKind kind) noexcept { return kindNames[static_cast<std::size_t>(kind)]; }
std::string_view toString(ClaimStatus status) noexcept { return statusNames[static_cast<std::size_t>(status)]; }

std::optional<ClaimKind> parseClaimKind(std::string_view text) noexcept {
    for (std::size_t index = 0; index < kindNames.size(); ++index) {
        if (kindNames[index] == text) return static_cast<ClaimKind>(index);
    }
    return std::nullopt;
}

std::optional<ClaimStatus> parseClaimStatus(std::string_view text) noexcept {
    for (std::size_t index = 0; index < statusNames.size(); ++index) {
        if (statusNames[index] == text) return static_cast<ClaimStatus>(index);
    }
    return std::nullopt;
}

const std::vector<ClaimKind>& allClaimKinds() {
    static const std::vector<ClaimKind> all{ClaimKind::subject,  ClaimKind::objective, ClaimKind::problem,
                                            ClaimKind::proposal, ClaimKind::action,    ClaimKind::result,
                                            ClaimKind::decision, ClaimKind::openQuestion, ClaimKind::limitation};
    return all;
}

const std::vector<ClaimStatus>& allClaimStatuses() {
    static const std::vector<ClaimStatus> all{ClaimStatus::observed, ClaimStatus::proposed, ClaimStatus::reported,
                                              ClaimStatus::inferred, ClaimStatus::unknown,  ClaimStatus::superseded};
    return all;
}

bool SourceCitation::operator==(const SourceCitation& other) const {
    return observationID == other.observationID && equalText(evidenceID, other.evidenceID) &&
           equalText(quote, other.quote) && equalText(diagnosticCode, other.diagnosticCode);
}

bool UnderstandingClaim::operator==(const UnderstandingClaim& other) const {
    return equalText(id, other.id) && kind == other.kind && status == other.status && equalText(text, other.text) &&
           equalText(uncertainty, other.uncertainty) && citations == other.citations &&
           equalTexts(supersedes, other.supersedes);
}

bool UnderstandingEpisode::operator==(const UnderstandingEpisode& other) const {
    return equalText(id, other.id) && subject == other.subject && claims == other.claims;
}

bool UnderstandingReport::operator==(const UnderstandingReport& other) const {
    return schemaVersion == other.schemaVersion && contextID == other.contextID && episodes == other.episodes &&
           limitations == other.limitations;
}

std::vector<UnderstandingClaim> UnderstandingReport::allClaims() const {
    std::vector<UnderstandingClaim> claims;
    for (const auto& episode : episodes) {
        claims.push_back(episode.subject);
        claims.insert(claims.end(), episode.claims.begin(), episode.claims.end());
    }
    claims.insert(claims.end(), limitations.begin(), limitations.end());
    return claims;
}

std::string canonicalReportJSON(const UnderstandingReport& report) {
    return Platform::JSON::encodeBytes(report, {}, {.keys = Platform::JSON::KeyOrder::sorted,
                                                    .slashes = Platform::JSON::Slashes::raw});
}

} // namespace UnderstandingEngine

namespace Platform::JSON {

using namespace UnderstandingEngine;

Value Coding<ClaimKind>::encode(ClaimKind value, const Encoder&) { return Value(std::string(toString(value))); }
ClaimKind Coding<ClaimKind>::decode(const Node& node) {
    const auto text = Coding<std::string>::decode(node);
    if (const auto kind = parseClaimKind(text)) return *kind;
    node.fail(DecodingError::Case::dataCorrupted, "unknown claim kind \"" + text + "\"");
}

Value Coding<ClaimStatus>::encode(ClaimStatus value, const Encoder&) { return Value(std::string(toString(value))); }
ClaimStatus Coding<ClaimStatus>::decode(const Node& node) {
    const auto text = Coding<std::string>::decode(node);
    if (const auto status = parseClaimStatus(text)) return *status;
    node.fail(DecodingError::Case::dataCorrupted, "unknown claim status \"" + text + "\"");
}

Value Coding<SourceCitation>::encode(const SourceCitation& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("observationID", value.observationID)
        .setIfPresent("evidenceID", value.evidenceID)
        .setIfPresent("quote", value.quote)
        .setIfPresent("diagnosticCode", value.diagnosticCode)
        .take();
}

SourceCitation Coding<SourceCitation>::decode(const Node& node) {
    return SourceCitation{
        .observationID = node.required<UUID>("observationID"),
        .evidenceID = node.optional<std::string>("evidenceID"),
        .quote = node.optional<std::string>("quote"),
        .diagnosticCode = node.optional<std::string>("diagnosticCode"),
    };
}

Value Coding<UnderstandingClaim>::encode(const UnderstandingClaim& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .set("kind", value.kind)
        .set("status", value.status)
        .set("text", value.text)
        .setIfPresent("uncertainty", value.uncertainty)
        .set("citations", value.citations)
        .set("supersedes", value.supersedes)
        .take();
}

UnderstandingClaim Coding<UnderstandingClaim>::decode(const Node& node) {
    return UnderstandingClaim{
        .id = node.required<std::string>("id"),
        .kind = node.required<ClaimKind>("kind"),
        .status = node.required<ClaimStatus>("status"),
        .text = node.required<std::string>("text"),
        .uncertainty = node.optional<std::string>("uncertainty"),
        .citations = node.required<std::vector<SourceCitation>>("citations"),
        .supersedes = node.required<std::vector<std::string>>("supersedes"),
    };
}

Value Coding<UnderstandingEpisode>::encode(const UnderstandingEpisode& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .set("subject", value.subject)
        .set("claims", value.claims)
        .take();
}

UnderstandingEpisode Coding<UnderstandingEpisode>::decode(const Node& node) {
    return UnderstandingEpisode{
        .id = node.required<std::string>("id"),
        .subject = node.required<UnderstandingClaim>("subject"),
        .claims = node.required<std::vector<UnderstandingClaim>>("claims"),
    };
}

Value Coding<UnderstandingReport>::encode(const UnderstandingReport& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("schemaVersion", value.schemaVersion)
        .set("contextID", value.contextID)
        .set("episodes", value.episodes)
        .set("limitations", value.limitations)
        .take();
}

UnderstandingReport Coding<UnderstandingReport>::decode(const Node& node) {
    return UnderstandingReport{
        .schemaVersion = node.required<std::int64_t>("schemaVersion"),
        .contextID = node.required<UUID>("contextID"),
        .episodes = node.required<std::vector<UnderstandingEpisode>>("episodes"),
        .limitations = node.required<std::vector<UnderstandingClaim>>("limitations"),
    };
}

} // namespace Platform::JSON
