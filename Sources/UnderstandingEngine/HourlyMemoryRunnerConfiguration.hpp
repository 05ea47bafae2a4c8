#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Date.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/HourlyMemoryRunnerAudit.hpp"

namespace UnderstandingEngine {

// The limits and switches the application hands to the hourly runner. Checked by the runner when
// it is made, not here.
struct HourlyMemoryRunnerConfiguration {
    double maximumCostUSD;
    std::int64_t maximumInputBytes;
    std::int64_t maximumArchiveBytes;
    bool allowRepair;
    double maximumRepairCostUSD;
    std::int64_t pageSize;
    std::int64_t maximumHoursPerPass;
    bool automaticScheduling;

    static constexpr std::int64_t largestPage = 256;
    static constexpr std::int64_t largestPass = 256;
    static constexpr std::int64_t largestArchive = 268'435'456;

    // The application's values.
    static HourlyMemoryRunnerConfiguration application() {
        return {.maximumCostUSD = 4.5,
                .maximumInputBytes = 4'194'304,
                .maximumArchiveBytes = largestArchive,
                .allowRepair = true,
                .maximumRepairCostUSD = 2.25,
                .pageSize = 24,
                .maximumHoursPerPass = 24,
                .automaticScheduling = true};
    }

    // The runner's acceptance rules.
    bool isValid() const;
};

// An hour input and the capture-index generation it was read from.
struct HourlyMemoryProvidedInput {
    HourlyMemoryInput input;
    Platform::UUID generationID;
};

// What the runner publishes after every visible change. `revision` only grows.
struct HourlyMemoryRunnerSnapshot {
    std::uint64_t revision = 0;
    bool isActive = false;
    std::optional<Platform::Date> runningHour;
    std::optional<Platform::Date> vuvoRunAt;
    std::optional<HourlyMemoryRunnerAudit> lastAudit;
    std::optional<std::string> noticeCode;
};

} // namespace UnderstandingEngine
