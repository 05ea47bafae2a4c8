#include <gtest/gtest.h>

#include "MemoryFixtures.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/Retrieval/MemoryAnswer.hpp"
#include "UnderstandingEngine/UnderstandingCost.hpp"
#include "UnderstandingEngine/UnderstandingModelClient.hpp"

namespace {

using namespace MemoryTesting;
namespace JSON = Platform::JSON;

class ScriptedClient final : public UnderstandingModelClient {
public:
    std::string model() const override { return modelID; }
    std::int64_t maximumOutputTokens() const override { return 1000; }
    UnderstandingModelResponse generate(const PreparedUnderstandingPrompt& prompt, std::stop_token) override {
        prompts.push_back(prompt);
        return UnderstandingModelResponse{reply, modelID, inputTokens, outputTokens, false};
    }

    std::string modelID = "gpt-5.6-luna";
    std::string reply;
    std::optional<std::int64_t> inputTokens;
    std::optional<std::int64_t> outputTokens;
    std::vector<PreparedUnderstandingPrompt> prompts;
};

MemoryClaimView budgetClaim(int n, std::vector<std::string> quotes = {"budget line"}) {
    std::vector<SourceCitation> citations;
    for (auto& quote : quotes) citations.push_back(SourceCitation{.observationID = uuid(n), .evidenceID = "e1", .quote = quote});
    const MemoryClaimRef reference{MemoryReportRef{uuid(1), uuid(2), "v"}, "c" + std::to_string(n)};
    return MemoryClaimView{MemoryClaimRecord{reference, memoryClaim(reference.claimID, ClaimKind::decision, "Budget approved", citations), {}},
                           MemoryClaimDisposition::active};
}

const Platform::Date now = *Platform::Date::parseISO8601("2024-03-06T11:00:00Z");

template <class F>
MemoryAnswerError answerError(F&& operation) {
    try {
        operation();
    } catch (const MemoryAnswerError& error) {
        return error;
    }
    ADD_FAILURE() << "no MemoryAnswerError";
    return MemoryAnswerError::noCandidates();
}

class MemoryAnswerTest : public ::testing::Test {
protected:
    MemoryAnswer ask(double maximum = 1.0) {
        return MemoryAnswerService::answer("What about the budget?", snapshot, client, maximum, {}, {}, 12, now, {},
                                           "Europe/Paris");
    }
    MemorySnapshot snapshot{.claims = {budgetClaim(1), budgetClaim(2)}};
    ScriptedClient client;
};

TEST_F(MemoryAnswerTest, RefusesBeforeSendingWhenModelCandidatesOrCostForbid) {
    client.modelID = "unknown-model";
    snapshot.claims.clear();
    EXPECT_THROW(ask(), UnderstandingBudgetError);
    client.modelID = "gpt-5.6-luna";
    EXPECT_EQ(answerError([&] { ask(); }), MemoryAnswerError::noCandidates());

    snapshot.claims = {budgetClaim(1)};
    auto candidates = MemoryRetrieval::search("What about the budget?", snapshot, 12, true, {}, {}, now, "Europe/Paris").candidates;
    const auto request = MemoryAnswerService::prompt("What about the budget?", candidates, {}, now, "Europe/Paris");
    const auto estimate = costEstimate(UnderstandingModel::luna, request.prompt, 1000);
    try {
        ask(estimate - 0.0001);
        FAIL();
    } catch (const UnderstandingBudgetError& error) {
        EXPECT_EQ(error.kind(), UnderstandingBudgetError::Case::exceeded);
    }
    EXPECT_TRUE(client.prompts.empty());
    client.reply = R"({"answered":true,"statements":[{"text":"Approved.","claimAliases":["a1"]}],"missing":null})";
    EXPECT_NO_THROW(ask(estimate));
    ASSERT_EQ(client.prompts.size(), 1u);
    EXPECT_EQ(client.prompts[0], request.prompt);
}

TEST_F(MemoryAnswerTest, RequestPresentsCandidatesUnderNumberedAliases) {
    EXPECT_EQ(MemoryAnswerService::instructions().size(), 1060u);
    EXPECT_EQ(MemoryAnswerService::schema({"a1", "a2"}),
              R"({"additionalProperties":false,"properties":{"answered":{"type":"boolean"},"missing":{"type":["string","null"]},)"
              R"("statements":{"items":{"additionalProperties":false,"properties":{"claimAliases":{"items":{"enum":["a1","a2"],)"
              R"("type":"string"},"minItems":1,"type":"array"},"text":{"pattern":"\\S","type":"string"}},"required":["text",)"
              R"("claimAliases"],"type":"object"},"type":"array"}},"required":["answered","statements","missing"],"type":"object"})");

    std::vector<MemoryRetrievalCandidate> candidates;
    for (int n = 1; n <= 12; ++n) candidates.push_back({budgetClaim(n), 1.0, {}});
    candidates[0].view.record.claim.citations = {
        SourceCitation{.observationID = uuid(1), .evidenceID = "e1", .quote = std::string(300, 'q')},
        SourceCitation{.observationID = uuid(7), .evidenceID = "e1", .quote = "b/c"},
        SourceCitation{.observationID = uuid(7), .evidenceID = "e1", .quote = "b/c"},
        SourceCitation{.observationID = uuid(8), .evidenceID = "e1", .quote = ""},
        SourceCitation{.observationID = uuid(8)},
        SourceCitation{.observationID = uuid(9), .evidenceID = "e1", .quote = "third"},
        SourceCitation{.observationID = uuid(9), .evidenceID = "e1", .quote = "fourth"}};
    const std::unordered_map<Platform::UUID, Platform::Date> dates{{uuid(7), *Platform::Date::parseISO8601("2024-03-05T09:00:00Z")},
                                                                   {uuid(9), *Platform::Date::parseISO8601("2024-03-05T10:30:00Z")}};
    const auto request = MemoryAnswerService::prompt("Budget?", candidates, dates, now, "Europe/Paris");
    EXPECT_EQ(request.prompt.promptVersion, "memory-answer-v3");
    EXPECT_EQ(request.prompt.inputFormat, "memory-answer-v1");
    EXPECT_EQ(request.aliases.size(), 12u);
    EXPECT_NE(request.prompt.schema.find(R"("enum":["a1","a2","a3","a4","a5","a6","a7","a8","a9","a10","a11","a12"])"),
              std::string::npos);

    const auto input = JSON::parse(request.prompt.input);
    EXPECT_EQ(input["today"], "Wednesday, March 6, 2024 12:00");
    const auto& first = input["sources"][0];
    EXPECT_EQ(first["date"], "Tuesday, March 5, 2024 10:00");
    EXPECT_EQ(first["excerpts"], (JSON::Value{std::string(240, 'q'), "b/c", "third"}));
    EXPECT_EQ(first["uncertainty"], "");
    EXPECT_EQ(input["sources"][1]["date"], "unknown");
    EXPECT_EQ(input["sources"][11]["alias"], "a12");
    EXPECT_EQ(request.prompt.input.rfind(R"({"question":"Budget?","sources":[{"alias":"a1","date":)", 0), 0u);
    EXPECT_NE(request.prompt.input.find(R"("b\/c")"), std::string::npos);
}

TEST_F(MemoryAnswerTest, RepliesAreCheckedStatementByStatement) {
    struct Case {
        std::string reply;
        std::optional<MemoryAnswerError> error;
    };
    const std::vector<Case> cases{
        {R"({"answered":true,"statements":[{"text":"x","claimAliases":["a13"]}]})", MemoryAnswerError::unknownAlias("a13")},
        {R"({"answered":false,"missing":"m","statements":[{"text":"x","claimAliases":["a1"]},{"text":" \n ","claimAliases":["a1"]}]})",
         MemoryAnswerError::unsupportedStatement(1)},
        {R"({"answered":true,"statements":[{"text":"x","claimAliases":[]}]})", MemoryAnswerError::unsupportedStatement(0)},
        {R"({"answered":true,"statements":[{"text":"x","claimAliases":["zz"]},{"text":"","claimAliases":["a1"]}]})",
         MemoryAnswerError::unknownAlias("zz")},
        {R"({"answered":true,"statements":[]})", MemoryAnswerError::emptyAnswer()},
        {R"({"answered":false,"statements":[],"missing":null})", MemoryAnswerError::missingExplanation()},
        {R"({"answered":false,"statements":[]})", MemoryAnswerError::missingExplanation()},
        {R"({"answered":false,"statements":[],"missing":"  "})", MemoryAnswerError::missingExplanation()},
        {R"({"answered":false,"statements":[{"text":" Partly ","claimAliases":["a1","a1"]}],"missing":"dates"})", std::nullopt},
    };
    for (const auto& item : cases) {
        client.reply = item.reply;
        if (item.error) {
            EXPECT_EQ(answerError([&] { ask(); }), *item.error) << item.reply;
            continue;
        }
        const auto answer = ask();
        ASSERT_EQ(answer.statements.size(), 1u);
        EXPECT_EQ(answer.statements[0].text, " Partly ");
        ASSERT_EQ(answer.statements[0].citations.size(), 2u);
        EXPECT_EQ(answer.statements[0].citations[0], answer.statements[0].citations[1]);
        EXPECT_EQ(answer.missing, "dates");
        EXPECT_EQ(answer.inputTokens, 0);
        EXPECT_EQ(answer.estimatedCostUSD, 0);
        EXPECT_EQ(answer.candidates.size(), 2u);
        EXPECT_EQ(answer.response, item.reply);
    }
    client.reply = R"({"answered":true,"statements":[{"text":"Yes","claimAliases":["a2"]}]})";
    client.inputTokens = 1'000'000;
    client.outputTokens = 0;
    EXPECT_DOUBLE_EQ(ask().estimatedCostUSD, 0.5); // a long input: the input price doubles
}

} // namespace
