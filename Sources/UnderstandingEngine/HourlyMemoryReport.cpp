#include "UnderstandingEngine/HourlyMemoryReport.hpp"

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"

namespace UnderstandingEngine {

namespace {

constexpr Platform::JSON::WriteOptions reportWriteOptions{.keys = Platform::JSON::KeyOrder::sorted,
                                                          .slashes = Platform::JSON::Slashes::raw};
constexpr Platform::JSON::Encoder reportEncoder{.dates = Platform::JSON::DateStrategy::millisecondsSince1970};
constexpr Platform::JSON::Decoder reportDecoder{.dates = Platform::JSON::DateStrategy::millisecondsSince1970};

} // namespace

std::string_view toString(HourlyMemoryClaimKind kind) noexcept {
    switch (kind) {
    case HourlyMemoryClaimKind::reading: return "reading";
    case HourlyMemoryClaimKind::editing: return "editing";
    case HourlyMemoryClaimKind::unobserved: return "unobserved";
    case HourlyMemoryClaimKind::humanAssertion: return "humanAssertion";
    }
    return "reading";
}

std::optional<HourlyMemoryClaimKind> parseHourlyMemoryClaimKind(std::string_view text) noexcept {
    if (text == "reading") return HourlyMemoryClaimKind::reading;
    if (text == "editing") return HourlyMemoryClaimKind::editing;
    if (text == "unobserved") return HourlyMemoryClaimKind::unobserved;
    if (text == "humanAssertion") return HourlyMemoryClaimKind::humanAssertion;
    return std::nullopt;
}

std::string_view toString(HourlyMemoryEntityCategory category) noexcept {
    switch (category) {
    case HourlyMemoryEntityCategory::person: return "person";
    case HourlyMemoryEntityCategory::organization: return "organization";
    case HourlyMemoryEntityCategory::project: return "project";
    case HourlyMemoryEntityCategory::topic: return "topic";
    }
    return "topic";
}

std::optional<HourlyMemoryEntityCategory> parseHourlyMemoryEntityCategory(std::string_view text) noexcept {
    if (text == "person") return HourlyMemoryEntityCategory::person;
    if (text == "organization") return HourlyMemoryEntityCategory::organization;
    if (text == "project") return HourlyMemoryEntityCategory::project;
    if (text == "topic") return HourlyMemoryEntityCategory::topic;
    return std::nullopt;
}

HourlyMemoryCoverage::HourlyMemoryCoverage(const HourlyMemoryInput& input) {
    eventCount = static_cast<std::int64_t>(input.events.size());
    for (const auto& event : input.events) {
        if (event.change == HourlyMemoryEvent::Change::revisitedSnapshot) ++revisitCount;
    }
    for (const auto& row : input.timeLedger) observedSeconds += row.seconds;
}

std::string HourlyMemoryReport::encoded() const {
    return Platform::JSON::encodeBytes(*this, reportEncoder, reportWriteOptions);
}

HourlyMemoryReport HourlyMemoryReport::decode(std::string_view bytes) {
    return Platform::JSON::decodeBytes<HourlyMemoryReport>(bytes, reportDecoder);
}

std::string HourlyMemoryReport::digest() const { return Platform::sha256Hex(encoded()); }

const Platform::JSON::Value& requireReplyKeys(const Platform::JSON::Value& value,
                                              std::initializer_list<std::string_view> keys) {
    if (!value.is_object() || value.size() != keys.size()) throw InvalidHourlyMemoryReport("json_keys");
    for (const auto key : keys) {
        if (!value.contains(std::string(key))) throw InvalidHourlyMemoryReport("json_keys");
    }
    return value;
}

InvalidHourlyMemoryReport::InvalidHourlyMemoryReport(std::string code)
    : Platform::Error("invalid hourly report: " + code), code_(std::move(code)) {}

std::string InvalidHourlyMemoryReport::typeName() const { return "InvalidHourlyMemoryReport"; }

} // namespace UnderstandingEngine

namespace Platform::JSON {

using namespace UnderstandingEngine;

namespace {
std::string_view claimKindText(HourlyMemoryClaimKind kind) noexcept { return toString(kind); }
std::string_view categoryText(HourlyMemoryEntityCategory category) noexcept { return toString(category); }
} // namespace

Value Coding<HourlyMemoryCitation>::encode(const HourlyMemoryCitation& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("eventID", value.eventID)
        .setOrNull("snapshotRecordID", value.snapshotRecordID)
        .setOrNull("snapshotKey", value.snapshotKey)
        .setOrNull("bodyVersion", value.bodyVersion)
        .setOrNull("blockIndex", value.blockIndex)
        .setOrNull("quote", value.quote)
        .take();
}
HourlyMemoryCitation Coding<HourlyMemoryCitation>::decode(const Node& node) {
    return {.eventID = node.required<UUID>("eventID"),
            .snapshotRecordID = node.optional<UUID>("snapshotRecordID"),
            .snapshotKey = node.optional<std::string>("snapshotKey"),
            .bodyVersion = node.optional<std::string>("bodyVersion"),
            .blockIndex = node.optional<std::int64_t>("blockIndex"),
            .quote = node.optional<std::string>("quote")};
}

Value Coding<HourlyMemoryClaimKind>::encode(const HourlyMemoryClaimKind& value, const Encoder& encoder) {
    return StringEnumCoding<HourlyMemoryClaimKind, claimKindText, parseHourlyMemoryClaimKind>::encode(value, encoder);
}
HourlyMemoryClaimKind Coding<HourlyMemoryClaimKind>::decode(const Node& node) {
    return StringEnumCoding<HourlyMemoryClaimKind, claimKindText, parseHourlyMemoryClaimKind>::decode(node);
}

Value Coding<HourlyMemoryEntityCategory>::encode(const HourlyMemoryEntityCategory& value, const Encoder& encoder) {
    return StringEnumCoding<HourlyMemoryEntityCategory, categoryText, parseHourlyMemoryEntityCategory>::encode(value,
                                                                                                           encoder);
}
HourlyMemoryEntityCategory Coding<HourlyMemoryEntityCategory>::decode(const Node& node) {
    return StringEnumCoding<HourlyMemoryEntityCategory, categoryText, parseHourlyMemoryEntityCategory>::decode(node);
}

Value Coding<HourlyMemoryClaim>::encode(const HourlyMemoryClaim& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .set("kind", value.kind)
        .set("text", value.text)
        .set("citations", value.citations)
        .setIfPresent("correctionIDs", value.correctionIDs)
        .take();
}
HourlyMemoryClaim Coding<HourlyMemoryClaim>::decode(const Node& node) {
    return {.id = node.required<std::string>("id"),
            .kind = node.required<HourlyMemoryClaimKind>("kind"),
            .text = node.required<std::string>("text"),
            .citations = node.required<std::vector<HourlyMemoryCitation>>("citations"),
            .correctionIDs = node.optional<std::vector<UUID>>("correctionIDs")};
}

Value Coding<HourlyMemoryEntityUpdate>::encode(const HourlyMemoryEntityUpdate& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("entity", value.entity)
        .set("category", value.category)
        .set("claims", value.claims)
        .take();
}
HourlyMemoryEntityUpdate Coding<HourlyMemoryEntityUpdate>::decode(const Node& node) {
    return {.entity = node.required<std::string>("entity"),
            .category = node.required<HourlyMemoryEntityCategory>("category"),
            .claims = node.required<std::vector<HourlyMemoryClaim>>("claims")};
}

Value Coding<HourlyMemoryCoverage>::encode(const HourlyMemoryCoverage& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("eventCount", value.eventCount)
        .set("revisitCount", value.revisitCount)
        .set("observedSeconds", value.observedSeconds)
        .take();
}
HourlyMemoryCoverage Coding<HourlyMemoryCoverage>::decode(const Node& node) {
    return HourlyMemoryCoverage(node.required<std::int64_t>("eventCount"), node.required<std::int64_t>("revisitCount"),
                                node.required<double>("observedSeconds"));
}

Value Coding<HourlyMemoryReport>::encode(const HourlyMemoryReport& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("schemaVersion", value.schemaVersion)
        .set("intervalStart", value.intervalStart)
        .set("intervalEnd", value.intervalEnd)
        .set("inputDigest", value.inputDigest)
        .set("coverage", value.coverage)
        .set("chronicle", value.chronicle)
        .set("entityUpdates", value.entityUpdates)
        .take();
}
HourlyMemoryReport Coding<HourlyMemoryReport>::decode(const Node& node) {
    return {.schemaVersion = node.required<std::int64_t>("schemaVersion"),
            .intervalStart = node.required<Date>("intervalStart"),
            .intervalEnd = node.required<Date>("intervalEnd"),
            .inputDigest = node.required<std::string>("inputDigest"),
            .coverage = node.required<HourlyMemoryCoverage>("coverage"),
            .chronicle = node.required<std::vector<HourlyMemoryClaim>>("chronicle"),
            .entityUpdates = node.required<std::vector<HourlyMemoryEntityUpdate>>("entityUpdates")};
}

} // namespace Platform::JSON
