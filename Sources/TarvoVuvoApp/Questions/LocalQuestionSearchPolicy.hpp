#pragma once

#include <functional>
#include <optional>

#include "UnderstandingEngine/Retrieval/LocalMemoryQuestionPacket.hpp"

namespace TarvoVuvoApp {

// The two search levels of a question, stored everywhere as their raw integers.
enum class LocalQuestionSearchLevel : int { compact = 1, expanded = 2 };

std::optional<LocalQuestionSearchLevel> localQuestionSearchLevel(long long rawValue) noexcept;

// Retrieval limits per level, and the cost cap and time allowed to one question.
struct LocalQuestionSearchPolicy {
    UnderstandingEngine::LocalMemoryRetrievalLimits compact;
    UnderstandingEngine::LocalMemoryRetrievalLimits expanded;
    double questionCapUSD = 0;
    double deadlineSeconds = 0;

    // What the application asks with: 16 entries, 6 sources and 16 KiB compact; the default
    // limits expanded; 0.05 USD and 60 s per question.
    static LocalQuestionSearchPolicy standard();
};

// The instant on the coordinator's monotonic clock at which a question expires. Expired at
// exactly `expiresAt`.
struct LocalQuestionDeadline {
    std::function<double()> uptime;
    double expiresAt = 0;

    bool isExpired() const { return expiresAt <= uptime(); }
};

} // namespace TarvoVuvoApp
