#include <gtest/gtest.h>

#include "Platform/JSON.hpp"
#include "UnderstandingEngine/PreparedUnderstandingPrompt.hpp"
#include "UnderstandingEngine/UnderstandingCost.hpp"
#include "UnderstandingEngine/UnderstandingModelClient.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

using namespace UnderstandingEngine;

TEST(UnderstandingModelCatalogue, IdentifiersMatchExactly) {
    const struct {
        const char* text;
        std::optional<UnderstandingModel> model;
    } cases[] = {
        {"gpt-5.6-luna", UnderstandingModel::luna},
        {"GPT-5.6-LUNA", std::nullopt},
        {"gpt-5.6-luna ", std::nullopt},
        {"gpt-5.6-luna-2026-01-01", std::nullopt},
        {"gpt-6.1-sol", UnderstandingModel::sol61},
        {"gpt-5.6-sol", UnderstandingModel::sol},
        {"gpt-5-mini", UnderstandingModel::mini5},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseUnderstandingModel(c.text), c.model) << c.text;

    for (auto model : allUnderstandingModels()) {
        EXPECT_EQ(parseUnderstandingModel(toString(model)), model);
        const auto json = Platform::JSON::write(Platform::JSON::encode(model));
        EXPECT_EQ(Platform::JSON::decodeBytes<UnderstandingModel>(json), model);
        const bool noReasoning = toString(model) == "gpt-4.1-mini" || toString(model) == "gpt-4.1-nano";
        EXPECT_EQ(supportsReasoningEffort(model), !noReasoning) << toString(model);
    }
    EXPECT_THROW(Platform::JSON::decodeBytes<UnderstandingModel>("\"gpt-7\""), Platform::JSON::DecodingError);
    EXPECT_EQ(label(UnderstandingModel::luna), "Luna \u00B7 economy");
    EXPECT_EQ(allUnderstandingModels().front(), UnderstandingModel::luna);
    EXPECT_EQ(allUnderstandingModels().back(), UnderstandingModel::mini5);
}

TEST(UnderstandingModelCatalogue, CostOfTokenCounts) {
    const struct {
        UnderstandingModel model;
        std::int64_t input;
        std::int64_t output;
        double cost;
    } cases[] = {
        {UnderstandingModel::luna, 272'000, 1'000, 0.0692},
        {UnderstandingModel::luna, 272'001, 1'000, 0.1378005},
        {UnderstandingModel::terra, 0, 4'000, 0.048},
        {UnderstandingModel::mini54, 1'000, 200, 0.0018375},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(costEstimate(c.model, c.input, c.output), c.cost) << toString(c.model);
    for (auto model : allUnderstandingModels()) EXPECT_EQ(costEstimate(model, 0, 0), 0.0);
}

TEST(UnderstandingModelCatalogue, PromptBoundCountsBytesPlusMargin) {
    EXPECT_DOUBLE_EQ(costEstimate(UnderstandingModel::luna, PreparedUnderstandingPrompt{}, 4'000), 0.005824);

    PreparedUnderstandingPrompt prompt{std::string(1'000, 'i'), std::string(10'000, 'x'), std::string(2'000, 's'), "v1", "raw"};
    EXPECT_DOUBLE_EQ(costEstimate(UnderstandingModel::terra, prompt, 4'000), 0.09074);

    // 900 ASCII characters and 100 "é" count 1,100 bytes.
    std::string input(900, 'a');
    for (int i = 0; i < 100; ++i) input += "\u00E9";
    PreparedUnderstandingPrompt accented{"", input, "", "", ""};
    EXPECT_DOUBLE_EQ(costEstimate(UnderstandingModel::luna, accented, 0), costEstimate(UnderstandingModel::luna, 1'100 + 4'096, 0));

    // Long-context pricing is decided on the bound, margin included.
    PreparedUnderstandingPrompt longPrompt{"", std::string(272'000 - 4'096 + 1, 'x'), "", "", ""};
    EXPECT_DOUBLE_EQ(costEstimate(UnderstandingModel::luna, longPrompt, 0), costEstimate(UnderstandingModel::luna, 272'001, 0));
}

TEST(UnderstandingModelCatalogue, BudgetErrorMessages) {
    EXPECT_EQ(UnderstandingBudgetError::exceeded(0.123456, 0.1).message(),
              "High estimate $0.1235 above the ceiling of $0.10. No generation performed.");
    EXPECT_EQ(UnderstandingBudgetError::correctionExceeded(0.5, 0.25).message(),
              "The initial report is rejected. The citation correction exceeds its budget ($0.5000 for $0.25 available) and "
              "was not sent.");
    EXPECT_EQ(UnderstandingBudgetError::unsupportedModel().message(), "Unknown pricing for this model. No call made.");
}

TEST(UnderstandingModelErrors, MessagesAndEquality) {
    using E = UnderstandingModelError;
    EXPECT_EQ(E::httpError(404).message(), "The understanding request failed (HTTP 404).");
    EXPECT_EQ(E::httpError(12345).message(), "The understanding request failed (HTTP 12345).");
    EXPECT_NE(E::httpError(404), E::httpError(500));
    EXPECT_EQ(E(E::Case::timedOut), E(E::Case::timedOut));
    EXPECT_EQ(E(E::Case::tarvoSpendBudgetExceeded).message(),
              "Tarvo\u2019s spending safety limit refused this request. No automatic retry.");
    EXPECT_EQ(E(E::Case::invalidJSONOutput).message(), "The engine's final text is not a valid JSON object.");
    EXPECT_EQ(E(E::Case::goalTokenCountUnavailable).message(),
              "The remote counting rate is not qualified for this goal. Use the local preparation without a network call.");
}

namespace {

class NoCountClient : public UnderstandingModelClient {
public:
    int generations = 0;
    std::string model() const override { return "gpt-5.6-luna"; }
    std::int64_t maximumOutputTokens() const override { return 10; }
    UnderstandingModelResponse generate(const PreparedUnderstandingPrompt&, std::stop_token) override {
        ++generations;
        return {};
    }
};

} // namespace

TEST(UnderstandingModelErrors, ClientsWithoutCountingRefuseAtOnce) {
    NoCountClient client;
    try {
        client.countInputTokens({}, {});
        FAIL() << "expected a refusal";
    } catch (const UnderstandingModelError& error) {
        EXPECT_EQ(error, UnderstandingModelError(UnderstandingModelError::Case::inputTokenCountUnavailable));
    }
    EXPECT_EQ(client.generations, 0);
}
