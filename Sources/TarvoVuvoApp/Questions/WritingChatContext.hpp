#pragma once

#include <string>
#include <vector>

#include "TarvoVuvoApp/Questions/LocalQuestionRecord.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryConversationContext.hpp"

namespace TarvoVuvoApp {

// The conversation that travels with a question: the newest exchanges that fit, never shortened.
namespace WritingChatContext {

struct Selection {
    UnderstandingEngine::LocalMemoryConversationContext context;
    bool omitted = false; // earlier exchanges without an error were left out
};

// `history` in the order asked. Failed records never enter; a draft over 8,000 bytes is left out.
Selection select(const std::vector<LocalQuestionRecord>& history, const std::string& draft);

} // namespace WritingChatContext

} // namespace TarvoVuvoApp
