#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/JSONValue.hpp"
#include "UnderstandingEngine/HourlyMemoryReport.hpp"

namespace UnderstandingEngine {

// One model attempt of an hour's analysis. `number`, `model`, `inputBytes` and `reservedCostUSD`
// are fixed when the entry is made; the rest follows the attempt until it reaches a final state
// (accepted, rejected, failed or cancelled).
struct HourlyMemoryAttemptAudit {
    enum class State { started, received, accepted, rejected, failed, cancelled };

    std::int64_t number = 0;
    std::string model;
    std::int64_t inputBytes = 0;
    double reservedCostUSD = 0;
    State state = State::started;
    std::optional<std::int64_t> inputTokens;
    std::optional<std::int64_t> outputTokens;
    std::optional<double> estimatedCostUSD;
    std::optional<std::string> rejectionCode;
    // Set only when the client marked the reply as a reused recording.
    std::optional<bool> reusedResponse;

    bool operator==(const HourlyMemoryAttemptAudit&) const = default;

    // What the attempt weighs against a ceiling: the reported cost when known, else the reservation.
    double spentCostUSD() const noexcept { return estimatedCostUSD.value_or(reservedCostUSD); }
};

std::string_view toString(HourlyMemoryAttemptAudit::State state) noexcept;
std::optional<HourlyMemoryAttemptAudit::State> parseHourlyMemoryAttemptState(std::string_view text) noexcept;

// Receives the whole attempt list after every change.
using HourlyMemoryAuditCallback = std::function<void(const std::vector<HourlyMemoryAttemptAudit>&)>;

// The outcome of one hour's analysis. Made once, at the end of a successful analysis.
struct HourlyMemoryRun {
    HourlyMemoryReport report;
    std::string model;
    Platform::Date startedAt;
    Platform::Date finishedAt;
    std::vector<HourlyMemoryAttemptAudit> attempts;

    bool operator==(const HourlyMemoryRun&) const = default;

    // Sum of the reservations in list order; 0 without attempts.
    double reservedCostUSD() const noexcept;
    // Absent as soon as one attempt has no estimate; 0 without attempts.
    std::optional<double> estimatedCostUSD() const noexcept;
};

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::HourlyMemoryAttemptAudit::State> {
    static Value encode(UnderstandingEngine::HourlyMemoryAttemptAudit::State value, const Encoder& encoder);
    static UnderstandingEngine::HourlyMemoryAttemptAudit::State decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::HourlyMemoryAttemptAudit> {
    static Value encode(const UnderstandingEngine::HourlyMemoryAttemptAudit& value, const Encoder& encoder);
    static UnderstandingEngine::HourlyMemoryAttemptAudit decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::HourlyMemoryRun> {
    static Value encode(const UnderstandingEngine::HourlyMemoryRun& value, const Encoder& encoder);
    static UnderstandingEngine::HourlyMemoryRun decode(const Node& node);
};
} // namespace Platform::JSON
