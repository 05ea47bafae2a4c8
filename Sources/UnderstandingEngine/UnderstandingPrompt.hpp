#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Error.hpp"
#include "UnderstandingEngine/PreparedUnderstandingPrompt.hpp"

namespace UnderstandingCore {
struct SessionContext;
}

namespace UnderstandingEngine {

// UTF-8 bytes of the prompt's `input` only (instructions and schema are not counted): the size by
// which callers measure and record a model input.
inline std::int64_t inputBytes(const PreparedUnderstandingPrompt& prompt) noexcept {
    return static_cast<std::int64_t>(prompt.input.size());
}

// Why an interval cannot be prepared; the message is what the user reads.
class UnderstandingInputError : public Platform::Error {
public:
    enum class Case { tooLarge, emptyInterval };

    static UnderstandingInputError tooLarge(std::int64_t actual, std::int64_t limit);
    static UnderstandingInputError emptyInterval();

    Case kind() const noexcept { return kind_; }
    std::int64_t actual() const noexcept { return actual_; }
    std::int64_t limit() const noexcept { return limit_; }
    std::string typeName() const override;

private:
    UnderstandingInputError(Case kind, std::int64_t actual, std::int64_t limit);
    Case kind_;
    std::int64_t actual_;
    std::int64_t limit_;
};

// The single-pass model request for a whole interval: the plain enriched context JSON, or, when it
// does not fit, the factored form, then the readable-blocks form; with the instructions and prompt
// version of that form and the strict reply schema of the report. Pure.
namespace UnderstandingPrompt {

inline constexpr std::string_view version = "understanding-v6";
inline constexpr std::string_view compactVersion = "understanding-v6-compact-v1";
inline constexpr std::string_view readableVersion = "understanding-v6-readable-blocks-v1";
inline constexpr std::int64_t defaultMaximumInputBytes = 400000;
inline constexpr std::int64_t defaultMaximumReadableInputBytes = 1500000;

const std::string& instructions();
const std::string& compactInstructions();
const std::string& readableInstructions();

// The enriched context JSON: the context with readable dates and a text summary per observation.
std::string enrichedContextJSON(const UnderstandingCore::SessionContext& context);

// Throws UnderstandingInputError, or the errors of the encoders unchanged.
PreparedUnderstandingPrompt prepare(const UnderstandingCore::SessionContext& context,
                                    std::int64_t maximumInputBytes = defaultMaximumInputBytes,
                                    std::optional<std::int64_t> maximumReadableInputBytes = std::nullopt);

// The reply schema bytes: every object lists all its properties as required, sorted, and forbids
// others; written with sorted keys and no whitespace.
std::string outputSchema();

} // namespace UnderstandingPrompt

} // namespace UnderstandingEngine
