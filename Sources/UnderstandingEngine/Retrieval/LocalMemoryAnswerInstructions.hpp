#pragma once

#include <string>

// The instruction texts of a local memory answer, byte for byte.
namespace UnderstandingEngine::LocalMemoryAnswerInstructions {

// How a plain question is answered from the packet's sources (14 paragraphs).
const std::string& answerContract();
// Added after the adapted contract for a follow-up in a conversation.
const std::string& followUp();
// The whole instructions when there are no sources and the user only converses.
const std::string& userConversation();

} // namespace UnderstandingEngine::LocalMemoryAnswerInstructions
