#pragma once

// The closed catalogue of the models the system can price, and the cost estimates every
// budgeted call uses before it is sent and when it is settled. Amounts are US dollars, never
// rounded here.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Platform/Error.hpp"
#include "Platform/JSONValue.hpp"

namespace UnderstandingEngine {

struct PreparedUnderstandingPrompt;

enum class UnderstandingModel { luna, terra, sol, sol61, astra, mini41, nano41, mini54, mini5 };

// The nine models in catalogue order.
const std::array<UnderstandingModel, 9>& allUnderstandingModels();

// The identifier sent to the provider.
std::string_view toString(UnderstandingModel model);
// Exact, case-sensitive match of the whole identifier.
std::optional<UnderstandingModel> parseUnderstandingModel(std::string_view identifier);

std::string_view label(UnderstandingModel model);
double inputPricePerMillion(UnderstandingModel model);
double outputPricePerMillion(UnderstandingModel model);
bool supportsReasoningEffort(UnderstandingModel model);

// Above this many input tokens a call is long: input price doubled, output price raised by half.
inline constexpr std::int64_t longContextInputTokens = 272'000;
// Added to a request's byte count to bound its input tokens.
inline constexpr std::int64_t inputBoundMargin = 4096;

// The cost of the given token counts. Counts are not validated.
double costEstimate(UnderstandingModel model, std::int64_t inputTokens, std::int64_t outputTokens);
// An upper bound of a prepared prompt's cost: its instruction, input and schema bytes plus 4096
// taken as input tokens, and `maximumOutputTokens` output tokens.
double costEstimate(UnderstandingModel model, const PreparedUnderstandingPrompt& prompt, std::int64_t maximumOutputTokens);

// A cost refusal raised by a caller before anything is sent.
class UnderstandingBudgetError : public Platform::Error {
public:
    enum class Case { exceeded, correctionExceeded, unsupportedModel };

    static UnderstandingBudgetError exceeded(double estimate, double maximum);
    static UnderstandingBudgetError correctionExceeded(double estimate, double maximum);
    static UnderstandingBudgetError unsupportedModel();

    Case kind() const noexcept { return kind_; }
    double estimate() const noexcept { return estimate_; }
    double maximum() const noexcept { return maximum_; }

    std::string typeName() const override;
    bool operator==(const UnderstandingBudgetError& other) const;

private:
    UnderstandingBudgetError(Case kind, double estimate, double maximum);

    Case kind_;
    double estimate_;
    double maximum_;
};

} // namespace UnderstandingEngine

template <>
struct Platform::JSON::Coding<UnderstandingEngine::UnderstandingModel> {
    static Value encode(UnderstandingEngine::UnderstandingModel value, const Encoder& encoder);
    static UnderstandingEngine::UnderstandingModel decode(const Node& node);
};
