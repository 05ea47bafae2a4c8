#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/HourlyMemoryAttemptAudit.hpp"

namespace UnderstandingEngine {

// The durable record of one run of one hour: admitted first, rewritten whenever its model attempts
// change, and last with its outcome.
struct HourlyMemoryRunnerAudit {
    enum class State { admitted, accepted, localEmpty, reused, failed, cancelled, invalidated };

    std::int64_t schemaVersion = 1;
    Platform::UUID id;
    Platform::Date hourStart;
    std::string inputDigest;
    Platform::UUID generationID;
    Platform::Date startedAt;
    std::optional<Platform::Date> finishedAt;
    State state = State::admitted;
    std::optional<std::string> errorCode;
    std::vector<HourlyMemoryAttemptAudit> attempts;

    bool operator==(const HourlyMemoryRunnerAudit&) const = default;

    // Seconds from the end of the hour to the end of the run; absent while it runs.
    std::optional<double> freshnessSeconds() const;
    // The run ended more than six minutes after its hour closed.
    bool missedFreshnessTarget() const;

    // The journal's bytes: keys sorted, "/" raw, dates as milliseconds since 1970.
    std::string encoded() const;
    // Reads those bytes; absent or null `finishedAt` and `errorCode` are absent, unknown keys are
    // ignored, `schemaVersion` is not checked. Throws Platform::JSON::DecodingError.
    static HourlyMemoryRunnerAudit decode(std::string_view bytes);
};

std::string_view toString(HourlyMemoryRunnerAudit::State state) noexcept;
std::optional<HourlyMemoryRunnerAudit::State> parseHourlyMemoryRunnerAuditState(std::string_view text) noexcept;

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::HourlyMemoryRunnerAudit::State> {
    static Value encode(UnderstandingEngine::HourlyMemoryRunnerAudit::State value, const Encoder& encoder);
    static UnderstandingEngine::HourlyMemoryRunnerAudit::State decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::HourlyMemoryRunnerAudit> {
    static Value encode(const UnderstandingEngine::HourlyMemoryRunnerAudit& value, const Encoder& encoder);
    static UnderstandingEngine::HourlyMemoryRunnerAudit decode(const Node& node);
};
} // namespace Platform::JSON
