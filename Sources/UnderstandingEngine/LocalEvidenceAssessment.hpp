#pragma once

#include <optional>
#include <string_view>

#include "UnderstandingEngine/UnderstandingReport.hpp"

namespace UnderstandingCore {
struct SessionContext;
}

namespace UnderstandingEngine {

// Settles, without a model, a context that holds nothing from which the work could be understood:
// its report has no episode and one limitation citing every observation.
namespace LocalEvidenceAssessment {

inline constexpr std::string_view processingVersion = "source-policy-v2";
inline constexpr std::string_view modelLabel = "Local source check";

// Absent when the context has usable content or cannot be judged. Throws the validator's
// InvalidUnderstandingReport when the report it built does not pass.
std::optional<UnderstandingReport> reportIfInsufficient(const UnderstandingCore::SessionContext& context);

} // namespace LocalEvidenceAssessment

} // namespace UnderstandingEngine
