#include "UnderstandingEngine/HourlyMemoryStoreRecords.hpp"

#include "Platform/JSON.hpp"

namespace UnderstandingEngine {

std::string_view toString(HourlyMemoryState state) noexcept {
    switch (state) {
    case HourlyMemoryState::pending: return "pending";
    case HourlyMemoryState::current: return "current";
    case HourlyMemoryState::superseded: return "superseded";
    case HourlyMemoryState::needsRegeneration: return "needsRegeneration";
    }
    return "pending";
}

std::optional<HourlyMemoryState> parseHourlyMemoryState(std::string_view text) noexcept {
    if (text == "pending") return HourlyMemoryState::pending;
    if (text == "current") return HourlyMemoryState::current;
    if (text == "superseded") return HourlyMemoryState::superseded;
    if (text == "needsRegeneration") return HourlyMemoryState::needsRegeneration;
    return std::nullopt;
}

std::string_view toString(HourlyMemoryInvalidation invalidation) noexcept {
    switch (invalidation) {
    case HourlyMemoryInvalidation::sourceCorrected: return "sourceCorrected";
    case HourlyMemoryInvalidation::sourceDeleted: return "sourceDeleted";
    case HourlyMemoryInvalidation::indexReplaced: return "indexReplaced";
    }
    return "sourceCorrected";
}

std::optional<HourlyMemoryInvalidation> parseHourlyMemoryInvalidation(std::string_view text) noexcept {
    if (text == "sourceCorrected") return HourlyMemoryInvalidation::sourceCorrected;
    if (text == "sourceDeleted") return HourlyMemoryInvalidation::sourceDeleted;
    if (text == "indexReplaced") return HourlyMemoryInvalidation::indexReplaced;
    return std::nullopt;
}

} // namespace UnderstandingEngine

namespace Platform::JSON {

using namespace UnderstandingEngine;

namespace {
std::string_view stateText(HourlyMemoryState value) noexcept { return toString(value); }
std::string_view invalidationText(HourlyMemoryInvalidation value) noexcept { return toString(value); }
using StateCoding = StringEnumCoding<HourlyMemoryState, stateText, parseHourlyMemoryState>;
using InvalidationCoding = StringEnumCoding<HourlyMemoryInvalidation, invalidationText, parseHourlyMemoryInvalidation>;
} // namespace

Value Coding<HourlyMemoryState>::encode(const HourlyMemoryState& value, const Encoder& encoder) {
    return StateCoding::encode(value, encoder);
}
HourlyMemoryState Coding<HourlyMemoryState>::decode(const Node& node) { return StateCoding::decode(node); }

Value Coding<HourlyMemoryInvalidation>::encode(const HourlyMemoryInvalidation& value, const Encoder& encoder) {
    return InvalidationCoding::encode(value, encoder);
}
HourlyMemoryInvalidation Coding<HourlyMemoryInvalidation>::decode(const Node& node) {
    return InvalidationCoding::decode(node);
}

Value Coding<HourlyMemoryUpdateTicket>::encode(const HourlyMemoryUpdateTicket& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("storeID", value.storeID)
        .set("epoch", value.epoch)
        .set("indexGenerationID", value.indexGenerationID)
        .set("versionID", value.versionID)
        .set("hourStart", value.hourStart)
        .set("inputVersion", value.inputVersion)
        .set("inputDigest", value.inputDigest)
        .take();
}
HourlyMemoryUpdateTicket Coding<HourlyMemoryUpdateTicket>::decode(const Node& node) {
    return {.storeID = node.required<UUID>("storeID"),
            .epoch = node.required<std::int64_t>("epoch"),
            .indexGenerationID = node.required<UUID>("indexGenerationID"),
            .versionID = node.required<std::string>("versionID"),
            .hourStart = node.required<Date>("hourStart"),
            .inputVersion = node.required<std::string>("inputVersion"),
            .inputDigest = node.required<std::string>("inputDigest")};
}

Value Coding<HourlyMemoryRecord>::encode(const HourlyMemoryRecord& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("versionID", value.versionID)
        .set("hourStart", value.hourStart)
        .set("inputVersion", value.inputVersion)
        .set("inputDigest", value.inputDigest)
        .set("indexGenerationID", value.indexGenerationID)
        .set("state", value.state)
        .setIfPresent("invalidation", value.invalidation)
        .setIfPresent("reportDigest", value.reportDigest)
        .setIfPresent("report", value.report)
        .take();
}
HourlyMemoryRecord Coding<HourlyMemoryRecord>::decode(const Node& node) {
    return {.versionID = node.required<std::string>("versionID"),
            .hourStart = node.required<Date>("hourStart"),
            .inputVersion = node.required<std::string>("inputVersion"),
            .inputDigest = node.required<std::string>("inputDigest"),
            .indexGenerationID = node.required<UUID>("indexGenerationID"),
            .state = node.required<HourlyMemoryState>("state"),
            .invalidation = node.optional<HourlyMemoryInvalidation>("invalidation"),
            .reportDigest = node.optional<std::string>("reportDigest"),
            .report = node.optional<HourlyMemoryReport>("report")};
}

Value Coding<HourlyMemoryEntityRecord>::encode(const HourlyMemoryEntityRecord& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("versionID", value.versionID)
        .set("hourStart", value.hourStart)
        .set("update", value.update)
        .take();
}
HourlyMemoryEntityRecord Coding<HourlyMemoryEntityRecord>::decode(const Node& node) {
    return {.versionID = node.required<std::string>("versionID"),
            .hourStart = node.required<Date>("hourStart"),
            .update = node.required<HourlyMemoryEntityUpdate>("update")};
}

Value Coding<HourlyMemoryCorrectionRevision>::encode(const HourlyMemoryCorrectionRevision& value,
                                                     const Encoder& encoder) {
    return ObjectBuilder(encoder).set("storeID", value.storeID).set("epoch", value.epoch).take();
}
HourlyMemoryCorrectionRevision Coding<HourlyMemoryCorrectionRevision>::decode(const Node& node) {
    return {.storeID = node.required<UUID>("storeID"), .epoch = node.required<std::int64_t>("epoch")};
}

} // namespace Platform::JSON
