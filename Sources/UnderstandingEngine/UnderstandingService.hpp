#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>

#include "UnderstandingEngine/UnderstandingRun.hpp"

namespace Platform {
class Clock;
}

namespace UnderstandingCore {
struct SessionContext;
}

namespace UnderstandingEngine {

class UnderstandingModelClient;

enum class UnderstandingAnalysisPhase { countingTokens, analyzing, correctingCitations };

// The whole single-pass analysis of one interval: local assessment, secret filtering, one prompt,
// cost admission (with a remote token count when allowed), generation, decoding, provenance
// resolution, and at most one citation-correction call paid from a reserve. Keeps nothing between
// calls. Callbacks run synchronously on the calling thread, in step order.
class UnderstandingService {
public:
    static constexpr std::string_view localAssessmentPromptVersion = "not used";

    explicit UnderstandingService(const Platform::Clock& clock);

    // The run of a context that the local assessment settles, or absent when the model is needed.
    // Throws the validator's error when the local report does not pass.
    std::optional<UnderstandingRun> localAssessment(const UnderstandingCore::SessionContext& context) const;

    // Evidence that looks secret never reaches a model: the context is cleared by the sensitive
    // evidence filter before anything is prepared, and the report is checked against that context.
    UnderstandingRun analyze(const UnderstandingCore::SessionContext& context, UnderstandingModelClient& client,
                             double maximumCostUSD, bool allowRemoteTokenCount,
                             UnderstandingModelClient* citationCorrectionClient,
                             double citationCorrectionMaximumCostUSD,
                             const std::function<void(UnderstandingAnalysisPhase)>& onPhaseChange,
                             const std::function<void(const UnderstandingAnalysisAudit&)>& onAudit,
                             std::stop_token stop) const;

private:
    const Platform::Clock& clock_;
};

} // namespace UnderstandingEngine
