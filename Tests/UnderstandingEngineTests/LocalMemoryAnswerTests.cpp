#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "LocalMemoryRetrievalFixtures.hpp"
#include "Platform/Error.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryAnswer.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryAnswerError.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryAnswerInstructions.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryCompactInput.hpp"
#include "UnderstandingEngine/UnderstandingCost.hpp"
#include "UnderstandingEngine/UnderstandingModelClient.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

using namespace LocalMemoryFixtures;

namespace {

using AnswerCase = LocalMemoryAnswerError::Case;
using State = HourlyMemoryAttemptAudit::State;
using Context = LocalMemoryConversationContext;
using Turn = Context::Turn;

class FakeModelClient final : public UnderstandingModelClient {
public:
    std::string model() const override { return modelID; }
    std::int64_t maximumOutputTokens() const override { return outputLimit; }
    UnderstandingModelResponse generate(const PreparedUnderstandingPrompt& prompt, std::stop_token) override {
        prompts.push_back(prompt);
        if (failure) failure();
        return {reply, modelID, inputTokens, outputTokens, false};
    }

    std::string modelID = "gpt-5.6-luna";
    std::int64_t outputLimit = 1'000;
    std::string reply;
    std::optional<std::int64_t> inputTokens = 1'000;
    std::optional<std::int64_t> outputTokens = 100;
    std::function<void()> failure;
    std::vector<PreparedUnderstandingPrompt> prompts;
};

LocalMemoryQuestionSource cited(const char* alias, int event, std::string text) {
    return {.alias = alias, .kind = LocalMemoryQuestionSource::Kind::sourceBlock, .nature = "reading",
            .text = std::move(text), .visits = {{.entry = entry(event, "2025-03-04T08:15:00Z"), .source = window()}}};
}

LocalMemoryQuestionPacket twoSources() {
    return packet({cited("a1", 1, "Delivery planned for 12 March"), cited("a2", 2, "Order 27 confirmed")});
}

struct Outcome {
    std::optional<LocalMemoryAnswer> answer;
    std::optional<AnswerCase> error;
    std::vector<std::vector<HourlyMemoryAttemptAudit>> audits;
};

Outcome run(FakeModelClient& client, const LocalMemoryQuestionPacket& value = twoSources(),
            const std::function<void()>& revalidate = [] {}, double budget = 10.0,
            const std::optional<std::string>& question = std::nullopt, bool allowUserConversation = false,
            std::stop_token stop = {}) {
    Outcome outcome;
    try {
        outcome.answer = LocalMemoryAnswerService::answer(
            value, client, {}, question, allowUserConversation, std::nullopt, budget, revalidate,
            [&](const std::vector<HourlyMemoryAttemptAudit>& audits) { outcome.audits.push_back(audits); }, stop);
    } catch (const LocalMemoryAnswerError& error) {
        outcome.error = error.kind();
    }
    return outcome;
}

std::string reply(bool answered, const std::string& statements, const std::string& missing,
                  const std::string& sufficiency = R"("complete")") {
    std::string text = R"({"answered":)" + std::string(answered ? "true" : "false") + R"(,"statements":[)" + statements +
                       R"(],"missing":)" + missing;
    if (!sufficiency.empty()) text += R"(,"sufficiency":)" + sufficiency;
    return text + "}";
}

std::string statement(const std::string& text, const std::string& aliases) {
    return R"({"text":")" + text + R"(","claimAliases":[)" + aliases + "]}";
}

std::string repeated(const std::string& item, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + item;
    return text;
}

} // namespace

TEST(LocalMemoryAnswerPromptTest, ModesChooseInstructionsInputAndVersion) {
    const auto value = twoSources();
    const auto compact = LocalMemoryCompactInput::encode(value, LocalMemoryCompactInput::Format::current);
    const auto& contract = LocalMemoryAnswerInstructions::answerContract();
    EXPECT_EQ(LocalMemoryAnswerInstructions::followUp().size(), 2'262u);
    EXPECT_EQ(LocalMemoryAnswerInstructions::userConversation().size(), 1'775u);

    // Plain: the compact input unchanged, English, and a language changes nothing.
    const auto plain = LocalMemoryAnswerService::prompt(value, {}, std::nullopt, false, LocalMemoryConversationLanguage::fr);
    EXPECT_EQ(plain.input, compact);
    EXPECT_EQ(plain.instructions, contract);
    EXPECT_EQ(plain.promptVersion, "local-memory-answer-v10");
    EXPECT_EQ(plain.inputFormat, "local-memory-prompt-input-v6");
    EXPECT_EQ(LocalMemoryAnswerService::prompt(value, Context{{}, ""}, std::nullopt, false, std::nullopt).promptVersion,
              "local-memory-answer-v10");

    // Follow-up in French.
    const auto french = LocalMemoryAnswerService::prompt(value, Context{{Turn{Turn::Role::user, "Et la livraison ?"}}, {}},
                                                         "Quand ?", false, LocalMemoryConversationLanguage::fr);
    EXPECT_EQ(french.promptVersion, "local-memory-answer-context-v5-interface-language-v1");
    EXPECT_EQ(french.instructions.rfind("Reply naturally and briefly, from the sources of this packet only.", 0), 0u);
    EXPECT_NE(french.instructions.find("Respond conversationally to question, using"), std::string::npos);
    EXPECT_NE(french.instructions.find("including clarification and missing, in French. The selected"), std::string::npos);
    const auto input = Platform::JSON::parse(french.input);
    EXPECT_EQ(input["question"], "Quand ?");
    EXPECT_EQ(input["retrievalQuestion"], value.question);
    EXPECT_EQ(input["conversationContext"]["turns"][0]["text"], "Et la livraison ?");
    EXPECT_FALSE(input.contains("answerBasis"));

    // Follow-up without language: the adapted contract, a line feed and the follow-up text.
    const auto follow = LocalMemoryAnswerService::prompt(value, {}, "And then?", false, std::nullopt);
    EXPECT_EQ(follow.promptVersion, "local-memory-answer-context-v5");
    EXPECT_EQ(follow.instructions.size(),
              contract.size() + std::string("Reply naturally and briefly in the language of the user's current question").size() -
                  std::string("Answer question briefly in English").size() + 1 + LocalMemoryAnswerInstructions::followUp().size());
    EXPECT_TRUE(follow.instructions.ends_with(LocalMemoryAnswerInstructions::followUp()));

    // A draft alone: follow-up, the packet's question stays, no retrieval question.
    const auto draft = Platform::JSON::parse(
        LocalMemoryAnswerService::prompt(value, Context{{}, "Draft post"}, std::nullopt, false, std::nullopt).input);
    EXPECT_EQ(draft["question"], value.question);
    EXPECT_FALSE(draft.contains("retrievalQuestion"));
    EXPECT_EQ(draft["conversationContext"]["provisionalDraft"], "Draft post");

    // User conversation: no sources, nothing to cite.
    const auto user = LocalMemoryAnswerService::prompt(packet(), {}, "An idea?", true, std::nullopt);
    EXPECT_EQ(user.promptVersion, "local-user-conversation-v1");
    EXPECT_EQ(user.instructions, LocalMemoryAnswerInstructions::userConversation());
    EXPECT_EQ(Platform::JSON::parse(user.input)["answerBasis"], "user_conversation");
    const auto userSchema = Platform::JSON::parse(user.schema);
    const auto& claimAliases = userSchema["properties"]["statements"]["items"]["properties"]["claimAliases"];
    EXPECT_EQ(claimAliases["minItems"], 0);
    EXPECT_EQ(claimAliases["maxItems"], 0);
    EXPECT_EQ(LocalMemoryAnswerService::prompt(packet(), {}, "An idea?", true, LocalMemoryConversationLanguage::en).promptVersion,
              "local-user-conversation-v1-interface-language-v1");

    const auto schema = Platform::JSON::parse(plain.schema);
    EXPECT_EQ(schema["required"], Platform::JSON::Value::array({"answered", "statements", "missing", "sufficiency"}));
    const auto& aliases = schema["properties"]["statements"]["items"]["properties"]["claimAliases"];
    EXPECT_EQ(aliases["items"]["enum"], Platform::JSON::Value::array({"a1", "a2"}));
    EXPECT_EQ(aliases["minItems"], 1);
    EXPECT_FALSE(aliases.contains("maxItems"));
}

TEST(LocalMemoryAnswerPromptTest, RefusesBadMessagesAndPackets) {
    const auto failure = [](const std::function<void()>& work) -> std::optional<AnswerCase> {
        try {
            work();
            return std::nullopt;
        } catch (const LocalMemoryAnswerError& error) {
            return error.kind();
        }
    };
    const auto withSources = [](std::vector<LocalMemoryQuestionSource> sources) { return packet(std::move(sources)); };
    std::vector<LocalMemoryQuestionSource> many;
    for (int i = 0; i < 65; ++i) many.push_back(cited(("a" + std::to_string(i + 1)).c_str(), i + 1, "x"));
    struct Row {
        const char* name;
        LocalMemoryQuestionPacket value;
        std::optional<std::string> question;
        bool allowUser;
        std::optional<AnswerCase> expected;
    };
    const std::vector<Row> rows{
        {"4096-byte message", twoSources(), std::string(4'096, 'q'), false, std::nullopt},
        {"4097-byte message", twoSources(), std::string(4'097, 'q'), false, AnswerCase::invalidConversationContext},
        {"blank message", twoSources(), " \n ", false, AnswerCase::invalidConversationContext},
        {"user conversation without message", packet(), std::nullopt, true, AnswerCase::invalidConversationContext},
        {"repeated alias", withSources({cited("a1", 1, "x"), cited("a1", 2, "y")}), std::nullopt, false, AnswerCase::invalidPacket},
        {"empty alias", withSources({cited("", 1, "x")}), std::nullopt, false, AnswerCase::invalidPacket},
        {"33-byte alias", withSources({cited(std::string(33, 'a').c_str(), 1, "x")}), std::nullopt, false, AnswerCase::invalidPacket},
        {"65 sources", withSources(many), std::nullopt, false, AnswerCase::invalidPacket},
        {"input over 49152", withSources({cited("a1", 1, std::string(49'200, 'x'))}), std::nullopt, false, AnswerCase::invalidPacket},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(failure([&] { LocalMemoryAnswerService::prompt(row.value, {}, row.question, row.allowUser, std::nullopt); }),
                  row.expected)
            << row.name;
    }
}

TEST(LocalMemoryAnswerServiceTest, ChecksEveryReplyBeforeAcceptingIt) {
    const auto one = statement("Delivery is planned for 12 March.", R"("a1")");
    struct Row {
        const char* name;
        std::string reply;
        std::optional<AnswerCase> expected;
    };
    const std::vector<Row> rows{
        {"valid", reply(true, one, "null"), std::nullopt},
        {"oversized", reply(true, one, "null") + std::string(32'769, ' '), AnswerCase::responseLimit},
        {"not JSON", "answered", AnswerCase::invalidResponse},
        {"extra key", R"({"answered":true,"statements":[],"missing":null,"sufficiency":"complete","note":1})", AnswerCase::invalidResponse},
        {"null sufficiency", reply(true, one, "null", "null"), AnswerCase::invalidResponse},
        {"unknown sufficiency", reply(true, one, "null", R"("partial")"), AnswerCase::invalidResponse},
        {"statement without aliases key", reply(true, R"({"text":"x"})", "null"), AnswerCase::invalidResponse},
        {"alias not a text", reply(true, statement("x", "1"), "null"), AnswerCase::invalidResponse},
        {"blank statement", reply(true, statement(" ", R"("a1")"), "null"), AnswerCase::unsupportedStatement},
        {"601-byte statement", reply(true, statement(std::string(601, 's'), R"("a1")"), "null"), AnswerCase::unsupportedStatement},
        {"no alias", reply(true, statement("x", ""), "null"), AnswerCase::unsupportedStatement},
        {"repeated alias", reply(true, statement("x", R"("a1","a1")"), "null"), AnswerCase::unsupportedStatement},
        {"nine aliases", reply(true, statement("x", repeated(R"("a1")", 9)), "null"), AnswerCase::unsupportedStatement},
        {"unknown alias", reply(true, statement("x", R"("a1","a9")"), "null"), AnswerCase::unknownAlias},
        {"eight statements", reply(true, repeated(one, 8), "null"), std::nullopt},
        {"nine statements", reply(true, repeated(one, 9), "null"), AnswerCase::inconsistentAnswer},
        {"missing over 1200", reply(true, one, "\"" + std::string(1'201, 'm') + "\""), AnswerCase::inconsistentAnswer},
        {"answered without statement", reply(true, "", "null"), AnswerCase::inconsistentAnswer},
        {"needs more, blank missing", reply(true, one, R"("  ")", R"("needs_more_evidence")"), AnswerCase::inconsistentAnswer},
        {"unanswered with statement", reply(false, one, R"("unknown")", R"("needs_more_evidence")"), AnswerCase::inconsistentAnswer},
        {"unanswered without missing", reply(false, "", "null", R"("needs_more_evidence")"), AnswerCase::inconsistentAnswer},
        {"unanswered but complete", reply(false, "", R"("unknown")"), AnswerCase::inconsistentAnswer},
        {"unanswered", reply(false, "", R"("unknown")", ""), std::nullopt},
    };
    for (const auto& row : rows) {
        FakeModelClient client;
        client.reply = row.reply;
        const auto outcome = run(client);
        EXPECT_EQ(outcome.error, row.expected) << row.name;
        ASSERT_FALSE(outcome.audits.empty()) << row.name;
        const auto& last = outcome.audits.back().front();
        EXPECT_EQ(last.state, row.expected ? State::rejected : State::accepted) << row.name;
        if (row.expected) EXPECT_EQ(last.rejectionCode, "invalid_answer") << row.name;
    }
}

TEST(LocalMemoryAnswerServiceTest, AcceptedAnswersResolveAliasesAndJudgeSufficiency) {
    FakeModelClient client;
    client.reply = reply(true, statement("Delivery on 12 March, order 27.", R"("a2","a1")"), R"("  ")");
    const auto outcome = run(client);
    ASSERT_TRUE(outcome.answer);
    const auto& answer = *outcome.answer;
    ASSERT_EQ(answer.statements.size(), 1u);
    EXPECT_EQ(answer.statements[0].sources[0].alias, "a2");
    EXPECT_EQ(answer.statements[0].sources[1].alias, "a1");
    EXPECT_FALSE(answer.missing); // blank becomes absent
    EXPECT_TRUE(answer.isSufficient());
    EXPECT_EQ(answer.response, client.reply);
    ASSERT_EQ(answer.attempts.size(), 1u);
    const auto& attempt = answer.attempts[0];
    EXPECT_EQ(attempt.number, 1);
    EXPECT_EQ(attempt.model, "gpt-5.6-luna");
    EXPECT_EQ(attempt.inputBytes, static_cast<std::int64_t>(client.prompts[0].input.size()));
    EXPECT_EQ(attempt.state, State::accepted);
    EXPECT_DOUBLE_EQ(*attempt.estimatedCostUSD, costEstimate(UnderstandingModel::luna, 1'000, 100));
    std::vector<State> states;
    for (const auto& audits : outcome.audits) states.push_back(audits.at(0).state);
    EXPECT_EQ(states, (std::vector<State>{State::started, State::received, State::accepted}));

    const std::vector<std::tuple<std::string, bool, std::optional<std::string>>> sufficiency{
        {reply(true, statement("x", R"("a1")"), R"("the date")", R"("needs_more_evidence")"), false, "the date"},
        {reply(true, statement("x", R"("a1")"), R"(" the date ")", ""), false, "the date"},
        {reply(true, statement("x", R"("a1")"), "null", ""), true, std::nullopt},
        {reply(true, statement("x", R"("a1")"), R"("other part")"), true, "other part"},
    };
    for (const auto& [text, sufficient, missing] : sufficiency) {
        FakeModelClient other;
        other.reply = text;
        const auto result = run(other);
        ASSERT_TRUE(result.answer) << text;
        EXPECT_EQ(result.answer->isSufficient(), sufficient) << text;
        EXPECT_EQ(result.answer->missing, missing) << text;
    }

    // Round trip of the answer record, reply bytes as Base64.
    const auto bytes = Platform::JSON::encodeBytes(answer, {}, {});
    EXPECT_EQ(Platform::JSON::decodeBytes<LocalMemoryAnswer>(bytes), answer);
}

TEST(LocalMemoryAnswerServiceTest, BudgetConfigurationAndFailuresAroundTheCall) {
    // No sources: no call, an empty audit list, a canned refusal.
    {
        FakeModelClient client;
        const auto outcome = run(client, packet());
        ASSERT_TRUE(outcome.answer);
        EXPECT_TRUE(client.prompts.empty());
        EXPECT_EQ(outcome.audits, (std::vector<std::vector<HourlyMemoryAttemptAudit>>{{}}));
        EXPECT_EQ(outcome.answer->missing, "The selected sources do not allow answering this question.");
        EXPECT_EQ(outcome.answer->sufficiency, LocalMemoryAnswer::Sufficiency::needsMoreEvidence);
        EXPECT_FALSE(outcome.answer->isSufficient());
        EXPECT_EQ(outcome.answer->estimatedCostUSD(), 0.0);
    }
    // Refusals before any call leave no audit.
    const auto before = [](const std::function<void(FakeModelClient&, double&)>& change) {
        FakeModelClient client;
        client.reply = reply(true, statement("x", R"("a1")"), "null");
        double budget = 10.0;
        change(client, budget);
        std::string kind;
        Outcome outcome;
        try {
            outcome = run(client, twoSources(), [] {}, budget);
        } catch (const UnderstandingModelError& error) {
            kind = error.kind() == UnderstandingModelError::Case::invalidConfiguration ? "invalidConfiguration" : "model";
        } catch (const UnderstandingBudgetError& error) {
            kind = error.kind() == UnderstandingBudgetError::Case::exceeded ? "exceeded" : "unsupportedModel";
        }
        EXPECT_TRUE(client.prompts.empty());
        EXPECT_TRUE(outcome.audits.empty());
        return kind;
    };
    EXPECT_EQ(before([](auto& c, auto&) { c.outputLimit = 0; }), "invalidConfiguration");
    EXPECT_EQ(before([](auto& c, auto&) { c.outputLimit = 2'001; }), "invalidConfiguration");
    EXPECT_EQ(before([](auto&, auto& b) { b = 0; }), "invalidConfiguration");
    EXPECT_EQ(before([](auto&, auto& b) { b = -1; }), "invalidConfiguration");
    EXPECT_EQ(before([](auto&, auto& b) { b = std::numeric_limits<double>::quiet_NaN(); }), "invalidConfiguration");
    EXPECT_EQ(before([](auto&, auto& b) { b = 0.000001; }), "exceeded");
    EXPECT_EQ(before([](auto& c, auto&) { c.modelID = "unknown-model"; }), "unsupportedModel");

    // Usage without both counts: no estimate, and the answer's estimate is unknown.
    {
        FakeModelClient client;
        client.reply = reply(true, statement("x", R"("a1")"), "null");
        client.outputTokens = std::nullopt;
        const auto outcome = run(client);
        ASSERT_TRUE(outcome.answer);
        EXPECT_FALSE(outcome.answer->attempts[0].estimatedCostUSD);
        EXPECT_FALSE(outcome.answer->estimatedCostUSD());
        EXPECT_DOUBLE_EQ(outcome.answer->accountedCostUSD(), outcome.answer->reservedCostUSD());
    }
    // Reported usage above the budget although the bound fitted.
    {
        FakeModelClient client;
        client.reply = reply(true, statement("x", R"("a1")"), "null");
        client.inputTokens = 100'000'000;
        EXPECT_THROW(run(client), UnderstandingBudgetError);
    }
    // A failing second revalidation rejects a valid reply.
    {
        FakeModelClient client;
        client.reply = reply(true, statement("x", R"("a1")"), "null");
        int calls = 0;
        std::vector<std::vector<HourlyMemoryAttemptAudit>> audits;
        EXPECT_THROW(LocalMemoryAnswerService::answer(
                         twoSources(), client, {}, std::nullopt, false, std::nullopt, 10.0,
                         [&] {
                             if (++calls == 2) throw LocalMemoryRetrievalError(LocalMemoryRetrievalError::Case::staleSource);
                         },
                         [&](const auto& list) { audits.push_back(list); }),
                     LocalMemoryRetrievalError);
        EXPECT_EQ(audits.back().at(0).state, State::rejected);
        EXPECT_EQ(audits.back().at(0).rejectionCode, "source_or_budget_validation");
    }
    // The call fails after the task was cancelled: cancelled, without rejection code.
    {
        FakeModelClient client;
        std::stop_source stop;
        client.failure = [&] {
            stop.request_stop();
            throw std::runtime_error("connection reset");
        };
        std::vector<std::vector<HourlyMemoryAttemptAudit>> audits;
        EXPECT_THROW(LocalMemoryAnswerService::answer(twoSources(), client, {}, std::nullopt, false, std::nullopt, 10.0,
                                                      [] {}, [&](const auto& list) { audits.push_back(list); },
                                                      stop.get_token()),
                     std::runtime_error);
        EXPECT_EQ(audits.back().at(0).state, State::cancelled);
        EXPECT_FALSE(audits.back().at(0).rejectionCode);
    }
    // User conversation: a discussion reply without aliases is accepted; an alias is refused.
    {
        FakeModelClient client;
        client.reply = reply(true, statement("Maybe start with the outline.", ""), "null");
        const auto outcome = run(client, packet(), [] {}, 10.0, "An idea for a post?", true);
        ASSERT_TRUE(outcome.answer);
        EXPECT_TRUE(outcome.answer->isSufficient());
        EXPECT_TRUE(outcome.answer->statements[0].sources.empty());
        client.reply = reply(true, statement("x", R"("a1")"), "null");
        EXPECT_EQ(run(client, packet(), [] {}, 10.0, "An idea?", true).error, AnswerCase::unsupportedStatement);
        // Without a message the refusal comes after the first revalidation and before any call.
        int revalidations = 0;
        EXPECT_EQ(run(client, packet(), [&] { ++revalidations; }, 10.0, std::nullopt, true).error,
                  AnswerCase::invalidConversationContext);
        EXPECT_EQ(revalidations, 1);
    }
}
