#include "UnderstandingEngine/HourlyMemoryRunnerAudit.hpp"

#include <array>

#include "Platform/JSON.hpp"

namespace UnderstandingEngine {

namespace {

using State = HourlyMemoryRunnerAudit::State;

constexpr std::array<std::pair<State, std::string_view>, 7> stateNames{{
    {State::admitted, "admitted"},
    {State::accepted, "accepted"},
    {State::localEmpty, "localEmpty"},
    {State::reused, "reused"},
    {State::failed, "failed"},
    {State::cancelled, "cancelled"},
    {State::invalidated, "invalidated"},
}};

constexpr double hourSeconds = 3600;
constexpr double freshnessTargetSeconds = 360;

const Platform::JSON::Encoder& journalEncoder() {
    static const Platform::JSON::Encoder encoder{.dates = Platform::JSON::DateStrategy::millisecondsSince1970};
    return encoder;
}

} // namespace

std::string_view toString(State state) noexcept {
    for (const auto& [value, name] : stateNames) {
        if (value == state) return name;
    }
    return "admitted";
}

std::optional<State> parseHourlyMemoryRunnerAuditState(std::string_view text) noexcept {
    for (const auto& [value, name] : stateNames) {
        if (name == text) return value;
    }
    return std::nullopt;
}

std::optional<double> HourlyMemoryRunnerAudit::freshnessSeconds() const {
    if (!finishedAt) return std::nullopt;
    return finishedAt->secondsSince1970 - (hourStart.secondsSince1970 + hourSeconds);
}

bool HourlyMemoryRunnerAudit::missedFreshnessTarget() const {
    const auto freshness = freshnessSeconds();
    return freshness && *freshness > freshnessTargetSeconds;
}

std::string HourlyMemoryRunnerAudit::encoded() const {
    return Platform::JSON::encodeBytes(*this, journalEncoder(),
                                       {.keys = Platform::JSON::KeyOrder::sorted, .slashes = Platform::JSON::Slashes::raw});
}

HourlyMemoryRunnerAudit HourlyMemoryRunnerAudit::decode(std::string_view bytes) {
    static const Platform::JSON::Decoder decoder{.dates = Platform::JSON::DateStrategy::millisecondsSince1970};
    return Platform::JSON::decodeBytes<HourlyMemoryRunnerAudit>(bytes, decoder);
}

} // namespace UnderstandingEngine

namespace Platform::JSON {

using UnderstandingEngine::HourlyMemoryRunnerAudit;

Value Coding<HourlyMemoryRunnerAudit::State>::encode(HourlyMemoryRunnerAudit::State value, const Encoder&) {
    return Value(std::string(UnderstandingEngine::toString(value)));
}

HourlyMemoryRunnerAudit::State Coding<HourlyMemoryRunnerAudit::State>::decode(const Node& node) {
    const auto text = node.as<std::string>();
    if (auto state = UnderstandingEngine::parseHourlyMemoryRunnerAuditState(text)) return *state;
    node.fail(DecodingError::Case::dataCorrupted, "unknown run state \"" + text + "\"");
}

Value Coding<HourlyMemoryRunnerAudit>::encode(const HourlyMemoryRunnerAudit& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("schemaVersion", value.schemaVersion)
        .set("id", value.id)
        .set("hourStart", value.hourStart)
        .set("inputDigest", value.inputDigest)
        .set("generationID", value.generationID)
        .set("startedAt", value.startedAt)
        .setIfPresent("finishedAt", value.finishedAt)
        .set("state", value.state)
        .setIfPresent("errorCode", value.errorCode)
        .set("attempts", value.attempts)
        .take();
}

HourlyMemoryRunnerAudit Coding<HourlyMemoryRunnerAudit>::decode(const Node& node) {
    HourlyMemoryRunnerAudit audit;
    audit.schemaVersion = node.required<std::int64_t>("schemaVersion");
    audit.id = node.required<UUID>("id");
    audit.hourStart = node.required<Date>("hourStart");
    audit.inputDigest = node.required<std::string>("inputDigest");
    audit.generationID = node.required<UUID>("generationID");
    audit.startedAt = node.required<Date>("startedAt");
    audit.finishedAt = node.optional<Date>("finishedAt");
    audit.state = node.required<HourlyMemoryRunnerAudit::State>("state");
    audit.errorCode = node.optional<std::string>("errorCode");
    audit.attempts = node.required<std::vector<UnderstandingEngine::HourlyMemoryAttemptAudit>>("attempts");
    return audit;
}

} // namespace Platform::JSON
