#include "UnderstandingEngine/Retrieval/LocalMemoryQuestionPacket.hpp"

#include "Platform/JSON.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryCanonicalJSON.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryCompactInput.hpp"

namespace UnderstandingEngine {

LocalMemoryQuestionSource LocalMemoryQuestionSource::withAlias(std::string newAlias) const {
    auto copy = *this;
    copy.alias = std::move(newAlias);
    return copy;
}

std::string_view toString(LocalMemoryQuestionSource::Kind kind) {
    using Kind = LocalMemoryQuestionSource::Kind;
    switch (kind) {
    case Kind::sourceBlock: return "sourceBlock";
    case Kind::sourcePassage: return "sourcePassage";
    case Kind::hourlyClaim: return "hourlyClaim";
    case Kind::humanCorrection: return "humanCorrection";
    case Kind::meetingPassage: return "meetingPassage";
    }
    return "sourceBlock";
}

std::optional<LocalMemoryQuestionSource::Kind> parseLocalMemoryQuestionSourceKind(std::string_view text) {
    using Kind = LocalMemoryQuestionSource::Kind;
    for (const auto kind : {Kind::sourceBlock, Kind::sourcePassage, Kind::hourlyClaim, Kind::humanCorrection,
                            Kind::meetingPassage}) {
        if (toString(kind) == text) return kind;
    }
    return std::nullopt;
}

std::string LocalMemoryQuestionPacket::encoded() const { return LocalMemoryRetrieval::encode(*this); }

std::int64_t LocalMemoryQuestionPacket::modelInputBytes() const {
    return static_cast<std::int64_t>(
        LocalMemoryCompactInput::encode(*this, LocalMemoryCompactInput::Format::current).size());
}

LocalMemoryQuestionPacket LocalMemoryQuestionPacket::replacingSources(std::vector<LocalMemoryQuestionSource> newSources,
                                                                      LocalMemorySelectionCoverage newCoverage) const {
    auto copy = *this;
    copy.sources = std::move(newSources);
    copy.coverage = newCoverage;
    return copy;
}

bool LocalMemoryRetrievalLimits::isAccepted() const noexcept {
    const auto within = [](std::int64_t value, std::int64_t upper) { return value >= 1 && value <= upper; };
    return within(maximumEntries, 256) && within(maximumSources, 64) && within(maximumCandidateSources, 4'096) &&
           within(maximumPayloadBytes, 33'554'432) && within(maximumDecodedBytes, 67'108'864) &&
           within(maximumPacketBytes, 49'152) && within(maximumArchiveBytes, 4'194'304);
}

LocalMemoryRetrievalLimits LocalMemoryRetrievalLimits::compact() {
    LocalMemoryRetrievalLimits limits;
    limits.maximumEntries = 16;
    limits.maximumSources = 6;
    limits.maximumPacketBytes = 16'384;
    return limits;
}

} // namespace UnderstandingEngine

namespace Platform::JSON {

using namespace UnderstandingEngine;

Value Coding<LocalMemoryPassageSegment>::encode(const LocalMemoryPassageSegment& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("text", value.text)
        .set("kind", value.kind)
        .set("role", value.role)
        .set("attribute", value.attribute)
        .set("visibility", value.visibility)
        .set("isFocused", value.isFocused)
        .set("citationIndices", value.citationIndices)
        .take();
}
LocalMemoryPassageSegment Coding<LocalMemoryPassageSegment>::decode(const Node& node) {
    return {.text = node.required<std::string>("text"),
            .kind = node.required<VazozerCore::TextKind>("kind"),
            .role = node.required<std::string>("role"),
            .attribute = node.required<std::string>("attribute"),
            .visibility = node.required<VazozerCore::TextVisibility>("visibility"),
            .isFocused = node.required<bool>("isFocused"),
            .citationIndices = node.required<std::vector<std::int64_t>>("citationIndices")};
}

Value Coding<VelnorMeetingSource>::encode(const VelnorMeetingSource& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("sessionID", value.sessionID)
        .set("revisionDigest", value.revisionDigest)
        .set("title", value.title)
        .set("startedAt", value.startedAt)
        .set("endedAt", value.endedAt)
        .set("turnID", value.turnID)
        .set("track", value.track)
        .set("speaker", value.speaker)
        .setIfPresent("speakerID", value.speakerID)
        .set("startSeconds", value.startSeconds)
        .set("endSeconds", value.endSeconds)
        .set("warnings", value.warnings)
        .take();
}
VelnorMeetingSource Coding<VelnorMeetingSource>::decode(const Node& node) {
    return {.sessionID = node.required<UUID>("sessionID"),
            .revisionDigest = node.required<std::string>("revisionDigest"),
            .title = node.required<std::string>("title"),
            .startedAt = node.required<Date>("startedAt"),
            .endedAt = node.required<Date>("endedAt"),
            .turnID = node.required<std::string>("turnID"),
            .track = node.required<std::string>("track"),
            .speaker = node.required<std::string>("speaker"),
            .speakerID = node.optional<std::string>("speakerID"),
            .startSeconds = node.required<double>("startSeconds"),
            .endSeconds = node.required<double>("endSeconds"),
            .warnings = node.required<std::vector<std::string>>("warnings")};
}

Value Coding<LocalMemoryVisit>::encode(const LocalMemoryVisit& value, const Encoder& encoder) {
    return ObjectBuilder(encoder).set("entry", value.entry).setIfPresent("source", value.source).take();
}
LocalMemoryVisit Coding<LocalMemoryVisit>::decode(const Node& node) {
    return {.entry = node.required<LocalVazozerEntry>("entry"),
            .source = node.optional<VazozerCore::VazozerSource>("source")};
}

Value Coding<LocalMemorySelectionCoverage>::encode(const LocalMemorySelectionCoverage& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("candidateVisits", value.candidateVisits)
        .set("candidateLimitReached", value.candidateLimitReached)
        .set("decodedPayloadBytes", value.decodedPayloadBytes)
        .set("oversizedPayloads", value.oversizedPayloads)
        .set("consideredSources", value.consideredSources)
        .set("omittedSources", value.omittedSources)
        .set("staleSources", value.staleSources)
        .set("skippedHourlyRecords", value.skippedHourlyRecords)
        .set("selectedSources", value.selectedSources)
        .set("selectedVisits", value.selectedVisits)
        .take();
}
LocalMemorySelectionCoverage Coding<LocalMemorySelectionCoverage>::decode(const Node& node) {
    return {.candidateVisits = node.required<std::int64_t>("candidateVisits"),
            .candidateLimitReached = node.required<bool>("candidateLimitReached"),
            .decodedPayloadBytes = node.required<std::int64_t>("decodedPayloadBytes"),
            .oversizedPayloads = node.required<std::int64_t>("oversizedPayloads"),
            .consideredSources = node.required<std::int64_t>("consideredSources"),
            .omittedSources = node.required<std::int64_t>("omittedSources"),
            .staleSources = node.required<std::int64_t>("staleSources"),
            .skippedHourlyRecords = node.required<std::int64_t>("skippedHourlyRecords"),
            .selectedSources = node.required<std::int64_t>("selectedSources"),
            .selectedVisits = node.required<std::int64_t>("selectedVisits")};
}

namespace {
std::string kindText(LocalMemoryQuestionSource::Kind kind) { return std::string(toString(kind)); }
} // namespace

Value Coding<LocalMemoryQuestionSource::Kind>::encode(const LocalMemoryQuestionSource::Kind& value,
                                                      const Encoder& encoder) {
    return StringEnumCoding<LocalMemoryQuestionSource::Kind, kindText, parseLocalMemoryQuestionSourceKind>::encode(
        value, encoder);
}
LocalMemoryQuestionSource::Kind Coding<LocalMemoryQuestionSource::Kind>::decode(const Node& node) {
    return StringEnumCoding<LocalMemoryQuestionSource::Kind, kindText, parseLocalMemoryQuestionSourceKind>::decode(
        node);
}

Value Coding<LocalMemoryQuestionSource>::encode(const LocalMemoryQuestionSource& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("alias", value.alias)
        .set("kind", value.kind)
        .set("nature", value.nature)
        .set("text", value.text)
        .set("visits", value.visits)
        .set("citations", value.citations)
        .setIfPresent("hourlyVersionID", value.hourlyVersionID)
        .setIfPresent("hourlyReportDigest", value.hourlyReportDigest)
        .setIfPresent("correction", value.correction)
        .setIfPresent("segments", value.segments)
        .setIfPresent("hourlyEvidence", value.hourlyEvidence)
        .setIfPresent("meeting", value.meeting)
        .take();
}
LocalMemoryQuestionSource Coding<LocalMemoryQuestionSource>::decode(const Node& node) {
    return {.alias = node.required<std::string>("alias"),
            .kind = node.required<LocalMemoryQuestionSource::Kind>("kind"),
            .nature = node.required<std::string>("nature"),
            .text = node.required<std::string>("text"),
            .visits = node.required<std::vector<LocalMemoryVisit>>("visits"),
            .citations = node.required<std::vector<HourlyMemoryCitation>>("citations"),
            .hourlyVersionID = node.optional<std::string>("hourlyVersionID"),
            .hourlyReportDigest = node.optional<std::string>("hourlyReportDigest"),
            .correction = node.optional<LocalMemoryCorrection>("correction"),
            .segments = node.optional<std::vector<LocalMemoryPassageSegment>>("segments"),
            .hourlyEvidence = node.optional<std::vector<LocalMemoryPassageSegment>>("hourlyEvidence"),
            .meeting = node.optional<VelnorMeetingSource>("meeting")};
}

Value Coding<LocalMemoryQuestionPacket>::encode(const LocalMemoryQuestionPacket& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("version", value.version)
        .set("question", value.question)
        .set("asOf", value.asOf)
        .set("timeZoneIdentifier", value.timeZoneIdentifier)
        .set("intervalStart", value.intervalStart)
        .set("intervalEnd", value.intervalEnd)
        .set("queryTerms", value.queryTerms)
        .set("sources", value.sources)
        .set("coverage", value.coverage)
        .take();
}
LocalMemoryQuestionPacket Coding<LocalMemoryQuestionPacket>::decode(const Node& node) {
    return {.version = node.required<std::string>("version"),
            .question = node.required<std::string>("question"),
            .asOf = node.required<Date>("asOf"),
            .timeZoneIdentifier = node.required<std::string>("timeZoneIdentifier"),
            .intervalStart = node.required<Date>("intervalStart"),
            .intervalEnd = node.required<Date>("intervalEnd"),
            .queryTerms = node.required<std::vector<std::string>>("queryTerms"),
            .sources = node.required<std::vector<LocalMemoryQuestionSource>>("sources"),
            .coverage = node.required<LocalMemorySelectionCoverage>("coverage")};
}

} // namespace Platform::JSON
