#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/JSONValue.hpp"
#include "UnderstandingEngine/HourlyMemoryAttemptAudit.hpp"
#include "UnderstandingEngine/PreparedUnderstandingPrompt.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryConversationContext.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryQuestionPacket.hpp"

namespace UnderstandingEngine {

class UnderstandingModelClient;

enum class LocalMemoryConversationLanguage { en, fr };

// One sentence of an answer with the packet sources it cites, in the model's alias order.
struct LocalMemoryAnswerStatement {
    std::string text;
    std::vector<LocalMemoryQuestionSource> sources;

    bool operator==(const LocalMemoryAnswerStatement&) const = default;
};

struct LocalMemoryAnswer {
    enum class Sufficiency { complete, needsMoreEvidence };

    bool answered = false;
    std::vector<LocalMemoryAnswerStatement> statements;
    std::optional<std::string> missing; // trimmed; absent when null or blank
    std::vector<HourlyMemoryAttemptAudit> attempts;
    std::optional<std::string> response; // the reply's bytes as received
    std::optional<Sufficiency> sufficiency;

    // Answered with at least one statement, and complete (or, without a judgement, nothing missing).
    bool isSufficient() const noexcept;
    double reservedCostUSD() const noexcept;
    // Absent as soon as one attempt has no estimate; 0 without attempts.
    std::optional<double> estimatedCostUSD() const noexcept;
    double accountedCostUSD() const noexcept;

    bool operator==(const LocalMemoryAnswer&) const = default;
};

std::string_view toString(LocalMemoryAnswer::Sufficiency sufficiency) noexcept;
std::optional<LocalMemoryAnswer::Sufficiency> parseLocalMemoryAnswerSufficiency(std::string_view text) noexcept;

// Turns a prepared packet into a cited answer with at most one model call. Three modes: a plain
// question (answered in English), a follow-up in a conversation, and a user conversation without
// sources that cites nothing.
namespace LocalMemoryAnswerService {

inline constexpr std::string_view version = "local-memory-answer-v10";
inline constexpr std::string_view conversationVersion = "local-memory-answer-context-v5";
inline constexpr std::string_view userConversationVersion = "local-user-conversation-v1";
inline constexpr std::size_t maximumInputBytes = 49'152;
inline constexpr std::size_t maximumArchiveBytes = 4'194'304;
inline constexpr std::size_t maximumResponseBytes = 32'768;

// The request for the model. Throws LocalMemoryAnswerError (invalidConversationContext,
// invalidPacket) and the errors of the encodings.
PreparedUnderstandingPrompt prompt(const LocalMemoryQuestionPacket& packet,
                                   const LocalMemoryConversationContext& conversationContext,
                                   const std::optional<std::string>& question, bool allowUserConversation,
                                   const std::optional<LocalMemoryConversationLanguage>& conversationLanguage);

// Answers the packet. `revalidate` throws when the packet may no longer be used; it runs before
// the call and again before the answer is accepted. `onAuditChange` receives the attempt list
// after every change of the single attempt. Throws LocalMemoryAnswerError, UnderstandingBudgetError,
// UnderstandingModelError, the client's and `revalidate`'s errors, and the cancellation error.
LocalMemoryAnswer answer(const LocalMemoryQuestionPacket& packet, UnderstandingModelClient& client,
                         const LocalMemoryConversationContext& conversationContext,
                         const std::optional<std::string>& question, bool allowUserConversation,
                         const std::optional<LocalMemoryConversationLanguage>& conversationLanguage,
                         double maximumCostUSD, const std::function<void()>& revalidate,
                         const HourlyMemoryAuditCallback& onAuditChange, std::stop_token stop = {});

} // namespace LocalMemoryAnswerService

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::LocalMemoryAnswerStatement> {
    static Value encode(const UnderstandingEngine::LocalMemoryAnswerStatement& value, const Encoder& encoder);
    static UnderstandingEngine::LocalMemoryAnswerStatement decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::LocalMemoryAnswer> {
    static Value encode(const UnderstandingEngine::LocalMemoryAnswer& value, const Encoder& encoder);
    static UnderstandingEngine::LocalMemoryAnswer decode(const Node& node);
};
} // namespace Platform::JSON
