#include "UnderstandingEngine/CitationCorrectionAudit.hpp"

#include "Platform/JSON.hpp"

namespace UnderstandingEngine {

std::string_view toString(CitationCorrectionKind kind) noexcept {
    return kind == CitationCorrectionKind::attachment ? "attachment" : "completion";
}

std::optional<CitationCorrectionKind> parseCitationCorrectionKind(std::string_view text) noexcept {
    if (text == "attachment") return CitationCorrectionKind::attachment;
    if (text == "completion") return CitationCorrectionKind::completion;
    return std::nullopt;
}

} // namespace UnderstandingEngine

namespace Platform::JSON {

using namespace UnderstandingEngine;

Value Coding<CitationCorrectionChange>::encode(const CitationCorrectionChange& value, const Encoder& encoder) {
    ObjectBuilder builder(encoder);
    if (value.kind) builder.setValue("kind", Value(std::string(toString(*value.kind))));
    return builder.set("groupID", value.groupID)
        .setIfPresent("oldObservationID", value.oldObservationID)
        .set("newObservationID", value.newObservationID)
        .set("evidenceID", value.evidenceID)
        .set("quote", value.quote)
        .set("claimIDs", value.claimIDs)
        .set("citationCount", value.citationCount)
        .set("reason", value.reason)
        .take();
}

CitationCorrectionChange Coding<CitationCorrectionChange>::decode(const Node& node) {
    std::optional<CitationCorrectionKind> kind;
    if (const auto text = node.optional<std::string>("kind")) {
        kind = parseCitationCorrectionKind(*text);
        if (!kind) node.member("kind").fail(DecodingError::Case::dataCorrupted, "unknown correction kind \"" + *text + "\"");
    }
    return CitationCorrectionChange{
        .kind = kind,
        .groupID = node.required<std::string>("groupID"),
        .oldObservationID = node.optional<UUID>("oldObservationID"),
        .newObservationID = node.required<UUID>("newObservationID"),
        .evidenceID = node.required<std::string>("evidenceID"),
        .quote = node.required<std::string>("quote"),
        .claimIDs = node.required<std::vector<std::string>>("claimIDs"),
        .citationCount = node.required<std::int64_t>("citationCount"),
        .reason = node.required<std::string>("reason"),
    };
}

Value Coding<CitationCorrectionAudit>::encode(const CitationCorrectionAudit& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("version", value.version)
        .set("originalReport", value.originalReport)
        .set("changes", value.changes)
        .take();
}

CitationCorrectionAudit Coding<CitationCorrectionAudit>::decode(const Node& node) {
    return CitationCorrectionAudit{
        .version = node.required<std::string>("version"),
        .originalReport = node.required<UnderstandingReport>("originalReport"),
        .changes = node.required<std::vector<CitationCorrectionChange>>("changes"),
    };
}

} // namespace Platform::JSON
