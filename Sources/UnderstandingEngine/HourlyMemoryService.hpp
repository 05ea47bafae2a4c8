#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "UnderstandingEngine/HourlyMemoryAttemptAudit.hpp"
#include "UnderstandingEngine/PreparedUnderstandingPrompt.hpp"

namespace Platform {
class Clock;
}

namespace UnderstandingEngine {

struct HourlyMemoryInput;
class HourlyMemoryVersionedModelInput;
class UnderstandingModelClient;

// The analysis of one closed hour into a validated chronicle. The request builder here is the
// one source of every model request about an hour, a part of an hour or its single repair.
class HourlyMemoryService {
public:
    static constexpr std::string_view version = "hourly-memory-prompt-v16";
    static constexpr std::string_view repairVersion = "hourly-memory-prompt-v16-citation-constraints-v1";
    static constexpr std::string_view inputFormat = "hourly-memory-versioned-model-input-v6";
    // Standard output-token budget of an hourly request, and the most a caller may accept.
    static constexpr std::int64_t maximumOutputTokens = 4000;
    static constexpr std::int64_t hardMaximumOutputTokens = 8000;

    // One closed hour into a validated run: locally when it holds nothing to describe, else one
    // request with at most one repair, or the batch analysis when it does not fit one request.
    // Every request is priced against `maximumCostUSD` before it is sent (the first one also
    // reserves the whole repair ceiling when a repair is allowed); `onAuditChange` sees every
    // change of the attempt list. Throws CancellationError, UnderstandingBudgetError,
    // UnderstandingModelError, InvalidHourlyMemoryReport, HourlyMemoryInputError or the client's
    // own errors.
    static HourlyMemoryRun analyze(const HourlyMemoryInput& input, UnderstandingModelClient& client,
                                   double maximumCostUSD, bool allowRepair, double maximumRepairCostUSD,
                                   std::int64_t maximumInputBytes, std::int64_t maximumClientOutputTokens,
                                   const HourlyMemoryAuditCallback& onAuditChange, const Platform::Clock& clock,
                                   std::stop_token stop = {});

    // The request for a rendered hour or part. `rejected` (a refused reply as UTF-8 text) makes it
    // a repair; the repair section is added to the input only when `rejection` (the refusal's
    // code) is given too. Throws HourlyMemoryInputError::limitExceeded when the input, repair
    // section included, is longer than `maximumBytes`; diagnostics and writer errors pass through.
    static PreparedUnderstandingPrompt prompt(const HourlyMemoryVersionedModelInput& prepared, std::int64_t maximumBytes,
                                              const std::optional<std::string>& rejected = std::nullopt,
                                              const std::optional<std::string>& rejection = std::nullopt);
    // The first request of a whole hour, without any model call.
    static PreparedUnderstandingPrompt prepare(const HourlyMemoryInput& input, std::int64_t maximumInputBytes);

private:
    friend struct HourlyMemoryServiceTestAccess;

    // The reply schema, compact with sorted keys; a repair restricts editing citations to
    // `editingAliases`.
    static std::string schema(const std::optional<std::vector<std::string>>& editingAliases);
};

} // namespace UnderstandingEngine
