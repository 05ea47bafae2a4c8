#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

namespace UnderstandingEngine {

struct PreparedUnderstandingPrompt;

// What one model call returned: the model's final JSON object (not the provider's envelope), the
// model the provider reported, its token counts, and whether it came from a stored recording.
struct UnderstandingModelResponse {
    std::string data;
    std::string model;
    std::optional<std::int64_t> inputTokens;
    std::optional<std::int64_t> outputTokens;
    bool reusedResponse = false;

    bool operator==(const UnderstandingModelResponse&) const = default;
};

// The one interface every model call is written against. Implementations may be called from
// several threads at once; each call is synchronous and honours `stop`.
class UnderstandingModelClient {
public:
    virtual ~UnderstandingModelClient();

    virtual std::string model() const = 0;
    virtual std::int64_t maximumOutputTokens() const = 0;
    // The provider's count of the prompt's input tokens. The default refuses at once with
    // UnderstandingModelError(inputTokenCountUnavailable) and sends nothing.
    virtual std::int64_t countInputTokens(const PreparedUnderstandingPrompt& prompt, std::stop_token stop);
    // One attempt; never retried here.
    virtual UnderstandingModelResponse generate(const PreparedUnderstandingPrompt& prompt, std::stop_token stop) = 0;
};

} // namespace UnderstandingEngine
