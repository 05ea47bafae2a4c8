#include "UnderstandingEngine/Retrieval/LocalMemoryAnswerError.hpp"

namespace UnderstandingEngine {

namespace {

std::string nameOf(LocalMemoryAnswerError::Case kind) {
    using Case = LocalMemoryAnswerError::Case;
    switch (kind) {
    case Case::invalidPacket: return "invalidPacket";
    case Case::invalidResponse: return "invalidResponse";
    case Case::unknownAlias: return "unknownAlias";
    case Case::unsupportedStatement: return "unsupportedStatement";
    case Case::inconsistentAnswer: return "inconsistentAnswer";
    case Case::responseLimit: return "responseLimit";
    case Case::invalidConversationContext: return "invalidConversationContext";
    }
    return "unknown";
}

} // namespace

LocalMemoryAnswerError::LocalMemoryAnswerError(Case kind) : Platform::Error(nameOf(kind)), kind_(kind) {}

std::string LocalMemoryAnswerError::typeName() const { return "LocalMemoryAnswerError"; }

} // namespace UnderstandingEngine
