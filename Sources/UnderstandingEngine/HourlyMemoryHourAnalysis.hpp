#pragma once

// The analysis of one closed hour, as the hourly service runs it: locally when the hour holds
// nothing a model could describe, else one request with at most one repair, or the batch
// analysis when the hour does not fit one request. The service hands in its request builder.

#include <cstdint>
#include <stop_token>

#include "UnderstandingEngine/HourlyMemoryAttemptAudit.hpp"
#include "UnderstandingEngine/HourlyMemoryBatches.hpp"

namespace Platform {
class Clock;
}

namespace UnderstandingEngine {

class UnderstandingModelClient;
struct HourlyMemoryInput;

struct HourlyMemoryHourAnalysis {
    // Standard output-token budget of an hourly request, and the most a caller may accept.
    static constexpr std::int64_t maximumOutputTokens = 4000;
    static constexpr std::int64_t hardMaximumOutputTokens = 8000;
    // Largest rendered input of a single-request hour, and of its repair request.
    static constexpr std::int64_t renderingCap = 280'000;
    static constexpr std::int64_t repairInputCap = 300'000;
    static constexpr std::size_t localCitationCap = 8;

    // Every request is priced against `maximumCostUSD` (the first one also reserves the whole
    // repair ceiling when a repair is allowed); `onAuditChange` sees every change of the attempt
    // list. Throws CancellationError, UnderstandingBudgetError, UnderstandingModelError,
    // InvalidHourlyMemoryReport, HourlyMemoryInputError or the client's own errors.
    static HourlyMemoryRun analyze(const HourlyMemoryInput& input, UnderstandingModelClient& client,
                                   double maximumCostUSD, bool allowRepair, double maximumRepairCostUSD,
                                   std::int64_t maximumInputBytes, std::int64_t maximumClientOutputTokens,
                                   const HourlyMemoryAuditCallback& onAuditChange,
                                   const HourlyMemoryRequestBuilder& prompt, const Platform::Clock& clock,
                                   std::stop_token stop = {});
};

} // namespace UnderstandingEngine
