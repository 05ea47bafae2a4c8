#include "UnderstandingEngine/HourlyMemoryAttemptAudit.hpp"

#include "Platform/JSON.hpp"

namespace UnderstandingEngine {

std::string_view toString(HourlyMemoryAttemptAudit::State state) noexcept {
    using State = HourlyMemoryAttemptAudit::State;
    switch (state) {
    case State::started: return "started";
    case State::received: return "received";
    case State::accepted: return "accepted";
    case State::rejected: return "rejected";
    case State::failed: return "failed";
    case State::cancelled: return "cancelled";
    }
    return "started";
}

std::optional<HourlyMemoryAttemptAudit::State> parseHourlyMemoryAttemptState(std::string_view text) noexcept {
    using State = HourlyMemoryAttemptAudit::State;
    for (const auto state : {State::started, State::received, State::accepted, State::rejected, State::failed,
                             State::cancelled}) {
        if (toString(state) == text) return state;
    }
    return std::nullopt;
}

double HourlyMemoryRun::reservedCostUSD() const noexcept {
    double total = 0;
    for (const auto& attempt : attempts) total += attempt.reservedCostUSD;
    return total;
}

std::optional<double> HourlyMemoryRun::estimatedCostUSD() const noexcept {
    double total = 0;
    for (const auto& attempt : attempts) {
        if (!attempt.estimatedCostUSD) return std::nullopt;
        total += *attempt.estimatedCostUSD;
    }
    return total;
}

} // namespace UnderstandingEngine

namespace Platform::JSON {

using namespace UnderstandingEngine;

Value Coding<HourlyMemoryAttemptAudit::State>::encode(HourlyMemoryAttemptAudit::State value, const Encoder&) {
    return Value(std::string(toString(value)));
}

HourlyMemoryAttemptAudit::State Coding<HourlyMemoryAttemptAudit::State>::decode(const Node& node) {
    const auto text = node.as<std::string>();
    if (const auto state = parseHourlyMemoryAttemptState(text)) return *state;
    node.fail(DecodingError::Case::dataCorrupted, "unknown value \"" + text + "\"");
}

Value Coding<HourlyMemoryAttemptAudit>::encode(const HourlyMemoryAttemptAudit& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("number", value.number)
        .set("model", value.model)
        .set("inputBytes", value.inputBytes)
        .set("reservedCostUSD", value.reservedCostUSD)
        .set("state", value.state)
        .setIfPresent("inputTokens", value.inputTokens)
        .setIfPresent("outputTokens", value.outputTokens)
        .setIfPresent("estimatedCostUSD", value.estimatedCostUSD)
        .setIfPresent("rejectionCode", value.rejectionCode)
        .setIfPresent("reusedResponse", value.reusedResponse)
        .take();
}

HourlyMemoryAttemptAudit Coding<HourlyMemoryAttemptAudit>::decode(const Node& node) {
    return HourlyMemoryAttemptAudit{
        .number = node.required<std::int64_t>("number"),
        .model = node.required<std::string>("model"),
        .inputBytes = node.required<std::int64_t>("inputBytes"),
        .reservedCostUSD = node.required<double>("reservedCostUSD"),
        .state = node.required<HourlyMemoryAttemptAudit::State>("state"),
        .inputTokens = node.optional<std::int64_t>("inputTokens"),
        .outputTokens = node.optional<std::int64_t>("outputTokens"),
        .estimatedCostUSD = node.optional<double>("estimatedCostUSD"),
        .rejectionCode = node.optional<std::string>("rejectionCode"),
        .reusedResponse = node.optional<bool>("reusedResponse"),
    };
}

Value Coding<HourlyMemoryRun>::encode(const HourlyMemoryRun& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("report", value.report)
        .set("model", value.model)
        .set("startedAt", value.startedAt)
        .set("finishedAt", value.finishedAt)
        .set("attempts", value.attempts)
        .take();
}

HourlyMemoryRun Coding<HourlyMemoryRun>::decode(const Node& node) {
    return HourlyMemoryRun{
        .report = node.required<HourlyMemoryReport>("report"),
        .model = node.required<std::string>("model"),
        .startedAt = node.required<Date>("startedAt"),
        .finishedAt = node.required<Date>("finishedAt"),
        .attempts = node.required<std::vector<HourlyMemoryAttemptAudit>>("attempts"),
    };
}

} // namespace Platform::JSON
