#include "UnderstandingEngine/Retrieval/LocalMemoryConversationContext.hpp"

#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryAnswerError.hpp"

namespace UnderstandingEngine {

namespace {

[[noreturn]] void invalid() {
    throw LocalMemoryAnswerError(LocalMemoryAnswerError::Case::invalidConversationContext);
}

} // namespace

std::string_view toString(LocalMemoryConversationContext::Turn::Role role) noexcept {
    return role == LocalMemoryConversationContext::Turn::Role::user ? "user" : "assistant";
}

std::optional<LocalMemoryConversationContext::Turn::Role> parseLocalMemoryConversationRole(std::string_view text) noexcept {
    using Role = LocalMemoryConversationContext::Turn::Role;
    if (text == "user") return Role::user;
    if (text == "assistant") return Role::assistant;
    return std::nullopt;
}

void LocalMemoryConversationContext::validate() const {
    if (turns.size() > maximumTurns) invalid();
    for (const auto& turn : turns) {
        if (Platform::Text::isBlank(turn.text) || turn.text.size() > maximumTurnBytes) invalid();
    }
    if (provisionalDraft && provisionalDraft->size() > maximumDraftBytes) invalid();
    if (Platform::JSON::encodeBytes(*this, {}, {}).size() > maximumEncodedBytes) invalid();
}

bool LocalMemoryConversationContext::isEmpty() const noexcept {
    return turns.empty() && (!provisionalDraft || provisionalDraft->empty());
}

} // namespace UnderstandingEngine

namespace Platform::JSON {

using UnderstandingEngine::LocalMemoryConversationContext;
using Turn = LocalMemoryConversationContext::Turn;

Value Coding<Turn>::encode(const Turn& value, const Encoder& encoder) {
    return ObjectBuilder(encoder).setValue("role", Value(std::string(toString(value.role)))).set("text", value.text).take();
}
Turn Coding<Turn>::decode(const Node& node) {
    const auto roleNode = node.member("role");
    const auto role = UnderstandingEngine::parseLocalMemoryConversationRole(roleNode.as<std::string>());
    if (!role) roleNode.fail(DecodingError::Case::dataCorrupted, "unknown role");
    return {.role = *role, .text = node.required<std::string>("text")};
}

Value Coding<LocalMemoryConversationContext>::encode(const LocalMemoryConversationContext& value, const Encoder& encoder) {
    return ObjectBuilder(encoder).set("turns", value.turns).setIfPresent("provisionalDraft", value.provisionalDraft).take();
}
LocalMemoryConversationContext Coding<LocalMemoryConversationContext>::decode(const Node& node) {
    return {.turns = node.required<std::vector<Turn>>("turns"),
            .provisionalDraft = node.optional<std::string>("provisionalDraft")};
}

} // namespace Platform::JSON
