#include "TarvoVuvoApp/Questions/LocalQuestionSearchPolicy.hpp"

namespace TarvoVuvoApp {

std::optional<LocalQuestionSearchLevel> localQuestionSearchLevel(long long rawValue) noexcept {
    if (rawValue == 1) return LocalQuestionSearchLevel::compact;
    if (rawValue == 2) return LocalQuestionSearchLevel::expanded;
    return std::nullopt;
}

LocalQuestionSearchPolicy LocalQuestionSearchPolicy::standard() {
    LocalQuestionSearchPolicy policy;
    policy.compact = UnderstandingEngine::LocalMemoryRetrievalLimits::compact();
    policy.expanded = UnderstandingEngine::LocalMemoryRetrievalLimits{};
    policy.questionCapUSD = 0.05;
    policy.deadlineSeconds = 60;
    return policy;
}

} // namespace TarvoVuvoApp
