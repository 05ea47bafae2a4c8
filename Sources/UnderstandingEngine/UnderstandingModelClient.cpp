#include "UnderstandingEngine/UnderstandingModelClient.hpp"

#include "UnderstandingEngine/UnderstandingModelError.hpp"

namespace UnderstandingEngine {

UnderstandingModelClient::~UnderstandingModelClient() = default;

std::int64_t UnderstandingModelClient::countInputTokens(const PreparedUnderstandingPrompt&, std::stop_token) {
    throw UnderstandingModelError(UnderstandingModelError::Case::inputTokenCountUnavailable);
}

} // namespace UnderstandingEngine
