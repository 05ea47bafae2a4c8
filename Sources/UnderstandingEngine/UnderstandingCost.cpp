#include "UnderstandingEngine/UnderstandingCost.hpp"

#include <cstdio>

#include "Platform/JSON.hpp"
#include "UnderstandingEngine/PreparedUnderstandingPrompt.hpp"

namespace UnderstandingEngine {

namespace {

struct Entry {
    std::string_view identifier;
    std::string_view label;
    double inputPrice;
    double outputPrice;
    bool supportsReasoningEffort;
};

// Prices in US dollars per million tokens, exactly as published to the user.
constexpr std::array<Entry, 9> catalogue{{
    {"gpt-5.6-luna", "Luna \u00B7 economy", 0.25, 1.20, true},
    {"gpt-5.6-terra", "Terra \u00B7 intermediate", 2.50, 12.00, true},
    {"gpt-5.6-sol", "Sol \u00B7 advanced", 5.00, 20.00, true},
    {"gpt-6.1-sol", "Sol 6.1 \u00B7 content", 2.50, 10.00, true},
    {"gpt-6-astra", "Astra \u00B7 to evaluate", 12.50, 50.00, true},
    {"gpt-4.1-mini", "GPT-4.1 mini \u00B7 bench", 0.50, 1.60, false},
    {"gpt-4.1-nano", "GPT-4.1 nano \u00B7 bench", 0.125, 0.40, false},
    {"gpt-5.4-mini", "GPT-5.4 mini \u00B7 bench", 0.9375, 4.50, true},
    {"gpt-5-mini", "GPT-5 mini \u00B7 bench", 0.3125, 2.00, true},
}};

const Entry& entry(UnderstandingModel model) { return catalogue[static_cast<std::size_t>(model)]; }

std::string format(const char* pattern, double estimate, double maximum) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, pattern, estimate, maximum);
    return buffer;
}

std::string messageFor(UnderstandingBudgetError::Case kind, double estimate, double maximum) {
    switch (kind) {
    case UnderstandingBudgetError::Case::exceeded:
        return format("High estimate $%.4f above the ceiling of $%.2f. No generation performed.", estimate, maximum);
    case UnderstandingBudgetError::Case::correctionExceeded:
        return format("The initial report is rejected. The citation correction exceeds its budget ($%.4f for $%.2f "
                      "available) and was not sent.",
                      estimate, maximum);
    case UnderstandingBudgetError::Case::unsupportedModel:
        return "Unknown pricing for this model. No call made.";
    }
    return {};
}

} // namespace

const std::array<UnderstandingModel, 9>& allUnderstandingModels() {
    using M = UnderstandingModel;
    static const std::array<UnderstandingModel, 9> models{M::luna,   M::terra,  M::sol,    M::sol61, M::astra,
                                                         M::mini41, M::nano41, M::mini54, M::mini5};
    return models;
}

std::string_view toString(UnderstandingModel model) { return entry(model).identifier; }

std::optional<UnderstandingModel> parseUnderstandingModel(std::string_view identifier) {
    for (std::size_t index = 0; index < catalogue.size(); ++index) {
        if (catalogue[index].identifier == identifier) return static_cast<UnderstandingModel>(index);
    }
    return std::nullopt;
}

std::string_view label(UnderstandingModel model) { return entry(model).label; }
double inputPricePerMillion(UnderstandingModel model) { return entry(model).inputPrice; }
double outputPricePerMillion(UnderstandingModel model) { return entry(model).outputPrice; }
bool supportsReasoningEffort(UnderstandingModel model) { return entry(model).supportsReasoningEffort; }

double costEstimate(UnderstandingModel model, std::int64_t inputTokens, std::int64_t outputTokens) {
    const bool isLong = inputTokens > longContextInputTokens;
    const double inputPart = entry(model).inputPrice * static_cast<double>(inputTokens) * (isLong ? 2.0 : 1.0);
    const double outputPart = (isLong ? 1.5 : 1.0) * (entry(model).outputPrice * static_cast<double>(outputTokens));
    return (inputPart + outputPart) / 1'000'000.0;
}

double costEstimate(UnderstandingModel model, const PreparedUnderstandingPrompt& prompt, std::int64_t maximumOutputTokens) {
    const auto inputBound = static_cast<std::int64_t>(prompt.instructions.size() + prompt.input.size() + prompt.schema.size()) +
                            inputBoundMargin;
    return costEstimate(model, inputBound, maximumOutputTokens);
}

UnderstandingBudgetError::UnderstandingBudgetError(Case kind, double estimate, double maximum)
    : Platform::Error(messageFor(kind, estimate, maximum)), kind_(kind), estimate_(estimate), maximum_(maximum) {}

UnderstandingBudgetError UnderstandingBudgetError::exceeded(double estimate, double maximum) {
    return {Case::exceeded, estimate, maximum};
}

UnderstandingBudgetError UnderstandingBudgetError::correctionExceeded(double estimate, double maximum) {
    return {Case::correctionExceeded, estimate, maximum};
}

UnderstandingBudgetError UnderstandingBudgetError::unsupportedModel() { return {Case::unsupportedModel, 0, 0}; }

std::string UnderstandingBudgetError::typeName() const { return "UnderstandingBudgetError"; }

bool UnderstandingBudgetError::operator==(const UnderstandingBudgetError& other) const {
    return kind_ == other.kind_ && estimate_ == other.estimate_ && maximum_ == other.maximum_;
}

} // namespace UnderstandingEngine

namespace Platform::JSON {

Value Coding<UnderstandingEngine::UnderstandingModel>::encode(UnderstandingEngine::UnderstandingModel value, const Encoder&) {
    return Value(std::string(UnderstandingEngine::toString(value)));
}

UnderstandingEngine::UnderstandingModel Coding<UnderstandingEngine::UnderstandingModel>::decode(const Node& node) {
    const auto text = Coding<std::string>::decode(node);
    if (auto model = UnderstandingEngine::parseUnderstandingModel(text)) return *model;
    node.fail(DecodingError::Case::dataCorrupted, "unknown model \"" + text + "\"");
}

} // namespace Platform::JSON
