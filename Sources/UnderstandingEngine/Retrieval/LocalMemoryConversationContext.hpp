#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/JSONValue.hpp"

namespace UnderstandingEngine {

// The earlier turns of a conversation and an optional draft under discussion, sent with a
// follow-up question. Discussion material only, never evidence.
struct LocalMemoryConversationContext {
    static constexpr std::size_t maximumTurns = 6;
    static constexpr std::size_t maximumTurnBytes = 2'000;
    static constexpr std::size_t maximumDraftBytes = 8'000;
    static constexpr std::size_t maximumEncodedBytes = 16'000;

    struct Turn {
        enum class Role { user, assistant };
        Role role = Role::user;
        std::string text; // as given, not trimmed
        bool operator==(const Turn&) const = default;
    };

    std::vector<Turn> turns; // oldest first
    std::optional<std::string> provisionalDraft;

    // Throws LocalMemoryAnswerError(invalidConversationContext) at the first broken rule: more than
    // 6 turns, a blank turn or one over 2,000 bytes, a draft over 8,000 bytes, or an encoding
    // (slashes escaped, as the platform's default writer does) over 16,000 bytes.
    void validate() const;
    // No turns and no draft, or an empty draft.
    bool isEmpty() const noexcept;

    bool operator==(const LocalMemoryConversationContext&) const = default;
};

std::string_view toString(LocalMemoryConversationContext::Turn::Role role) noexcept;
std::optional<LocalMemoryConversationContext::Turn::Role> parseLocalMemoryConversationRole(std::string_view text) noexcept;

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::LocalMemoryConversationContext::Turn> {
    static Value encode(const UnderstandingEngine::LocalMemoryConversationContext::Turn& value, const Encoder& encoder);
    static UnderstandingEngine::LocalMemoryConversationContext::Turn decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::LocalMemoryConversationContext> {
    static Value encode(const UnderstandingEngine::LocalMemoryConversationContext& value, const Encoder& encoder);
    static UnderstandingEngine::LocalMemoryConversationContext decode(const Node& node);
};
} // namespace Platform::JSON
