#include <gtest/gtest.h>

#include "HourlyScriptedClient.hpp"
#include "Platform/Error.hpp"
#include "UnderstandingEngine/HourlyMemoryBatches.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

using namespace UnderstandingEngine;
using HourlyScripted::AuditLog;
using HourlyScripted::Client;
using Session = HourlyMemoryBatches::Session;
using State = HourlyMemoryAttemptAudit::State;

namespace {

const auto pricing = *parseUnderstandingModel("gpt-5-mini");

PreparedUnderstandingPrompt request(std::string input) {
    return {.instructions = "pick", .input = std::move(input), .schema = "{}", .promptVersion = "v", .inputFormat = "f"};
}

double estimate(const PreparedUnderstandingPrompt& prompt) { return costEstimate(pricing, prompt, 4000); }

// Accepts the reply "ok…"; refuses anything else with the reply itself as code.
const std::function<std::string(std::string_view)> decode = [](std::string_view reply) {
    if (reply.substr(0, 2) != "ok") throw InvalidHourlyMemoryReport(std::string(reply.substr(0, 12)));
    return std::string(reply);
};

const Session::Repair repair = [](std::string_view rejected, const std::string& code) {
    return request("repair " + code + " of " + std::to_string(rejected.size()));
};

} // namespace

TEST(HourlyMemoryBatchSessionTest, ReportsEveryChangeOfAnAcceptedAndARepairedCall) {
    Client client;
    client.reply("ok first").reply("bad_reply", 1000, 200).reply("ok repaired", std::nullopt, 5);
    AuditLog log;
    Session session(client, pricing, 10, 1, log.callback());

    EXPECT_EQ(session.call(request("a"), decode, repair, {}), "ok first");
    EXPECT_EQ(log.trail(), (std::vector<std::string>{"1:started", "1:received", "1:accepted"}));
    EXPECT_EQ(log.lists[0][0].reservedCostUSD, estimate(request("a")));
    EXPECT_EQ(log.lists[1][0].estimatedCostUSD, costEstimate(pricing, 1000, 100));

    log.lists.clear();
    EXPECT_EQ(session.call(request("b"), decode, repair, {}), "ok repaired");
    EXPECT_EQ(log.trail(), (std::vector<std::string>{"2:started", "2:received", "2:rejected", "3:started",
                                                     "3:received", "3:accepted"}));
    EXPECT_EQ(client.requests.back(), request("repair bad_reply of 9"));
    const auto audit = session.audit();
    ASSERT_EQ(audit.size(), 3u);
    EXPECT_EQ(audit[1].rejectionCode, "bad_reply");
    EXPECT_EQ(audit[2].inputTokens, std::nullopt);
    EXPECT_EQ(audit[2].outputTokens, 5);
    EXPECT_EQ(audit[2].estimatedCostUSD, std::nullopt); // one count missing: the reservation stands
    EXPECT_EQ(audit[2].inputBytes, static_cast<std::int64_t>(request("repair bad_reply of 9").input.size()));
}

TEST(HourlyMemoryBatchSessionTest, EndsARefusedCallAsTheAttemptsSay) {
    const std::string limitReply = "bad" + std::string(65'536 - 3, ' ');
    struct Case {
        std::string name;
        std::function<void(Client&)> script;
        double repairMaximum;
        std::string expectedError; // code of the refusal, or the error's type name
        std::vector<std::string> finalStates;
        std::vector<std::optional<std::string>> codes;
    };
    const std::vector<Case> cases = {
        {"no repair budget", [](Client& c) { c.reply("bad_one"); }, 0, "bad_one", {"rejected"}, {"bad_one"}},
        {"repair refused again", [](Client& c) { c.reply("bad_one").reply("bad_two"); }, 1, "bad_two",
         {"rejected", "rejected"}, {"bad_one", "bad_two"}},
        {"reply of 65,537 bytes", [&](Client& c) { c.reply(limitReply + " "); }, 1, "bad         ", {"rejected"},
         {"bad         "}},
        {"reply of 65,536 bytes", [&](Client& c) { c.reply(limitReply).reply("ok"); }, 1, "",
         {"rejected", "accepted"}, {"bad         ", std::nullopt}},
        {"another model", [](Client& c) {
             c.step([](Client&, const PreparedUnderstandingPrompt&) {
                 return UnderstandingModelResponse{.data = "ok", .model = "gpt-5.6-luna"};
             });
         }, 1, "UnderstandingModelError", {"rejected"}, {"response_model"}},
        {"usage above the ceiling", [](Client& c) { c.reply("ok", 5'000'000, 0); }, 1, "UnderstandingBudgetError",
         {"rejected"}, {"usage_budget"}},
        {"client failure", [](Client& c) {
             c.step([](Client&, const PreparedUnderstandingPrompt&) -> UnderstandingModelResponse {
                 throw UnderstandingModelError::httpError(500);
             });
         }, 1, "UnderstandingModelError", {"failed"}, {std::nullopt}},
        {"model changed before the repair", [](Client& c) {
             c.step([](Client& client, const PreparedUnderstandingPrompt&) {
                 client.name = "gpt-5.6-luna";
                 return UnderstandingModelResponse{.data = "bad_one", .model = "gpt-5-mini"};
             });
         }, 1, "UnderstandingModelError", {"rejected"}, {"bad_one"}},
        {"repair above its ceiling", [](Client& c) { c.reply("bad_one"); }, 0.001, "UnderstandingBudgetError",
         {"rejected"}, {"bad_one"}},
    };
    for (const auto& c : cases) {
        Client client;
        c.script(client);
        AuditLog log;
        Session session(client, pricing, 1, c.repairMaximum, log.callback());
        std::string error;
        try {
            session.call(request("x"), decode, repair, {});
        } catch (const InvalidHourlyMemoryReport& refusal) {
            error = refusal.code();
        } catch (const Platform::Error& failure) {
            error = failure.typeName();
        }
        EXPECT_EQ(error, c.expectedError) << c.name;
        const auto audit = session.audit();
        ASSERT_EQ(audit.size(), c.finalStates.size()) << c.name;
        for (std::size_t i = 0; i < audit.size(); ++i) {
            EXPECT_EQ(toString(audit[i].state), c.finalStates[i]) << c.name;
            EXPECT_EQ(audit[i].rejectionCode, c.codes[i]) << c.name;
            EXPECT_EQ(audit[i].number, static_cast<std::int64_t>(i) + 1) << c.name;
        }
        EXPECT_EQ(log.lists.back(), audit) << c.name;
    }
}

TEST(HourlyMemoryBatchSessionTest, CancellationDuringOrAfterASendMarksTheAttempt) {
    for (const bool throwsOwnError : {true, false}) {
        Client client;
        std::stop_source stop;
        client.step([&](Client& self, const PreparedUnderstandingPrompt&) -> UnderstandingModelResponse {
            stop.request_stop();
            if (throwsOwnError) throw std::runtime_error("connection reset");
            return {.data = "ok", .model = self.name, .inputTokens = 1, .outputTokens = 1};
        });
        Session session(client, pricing, 1, 1, {});
        EXPECT_ANY_THROW(session.call(request("x"), decode, repair, stop.get_token()));
        ASSERT_EQ(session.audit().size(), 1u);
        EXPECT_EQ(session.audit()[0].state, State::cancelled);
        // A cancelled task sends nothing more.
        EXPECT_THROW(session.call(request("y"), decode, repair, stop.get_token()), Platform::CancellationError);
        EXPECT_EQ(client.requests.size(), 1u);
    }
}

TEST(HourlyMemoryBatchSessionTest, CeilingsAreCheckedBeforeEverySend) {
    const auto first = request("x");
    {   // An estimate exactly at the ceiling is sent.
        Client client;
        client.reply("ok", 0, 0);
        Session session(client, pricing, estimate(first), 0, {});
        EXPECT_EQ(session.call(first, decode, repair, {}), "ok");
        EXPECT_FALSE(session.audit()[0].estimatedCostUSD); // 0 and 0 tokens: the reservation counts
        Client next;
        EXPECT_THROW(Session(next, pricing, estimate(first) * 0.999, 0, {}).call(first, decode, repair, {}),
                     UnderstandingBudgetError);
        EXPECT_TRUE(next.requests.empty());
    }
    {   // The repair ceiling counts repair entries only; the total ceiling counts them all.
        Client client;
        client.reply("bad_one", 0, 0).reply("ok", 0, 0).reply("bad_two", 0, 0);
        const auto repairCost = estimate(request("repair bad_one of 7"));
        Session session(client, pricing, 10, repairCost * 1.5, {});
        EXPECT_EQ(session.call(first, decode, repair, {}), "ok");
        try {
            session.call(first, decode, repair, {});
            FAIL() << "second repair sent";
        } catch (const UnderstandingBudgetError& error) {
            EXPECT_EQ(error.kind(), UnderstandingBudgetError::Case::correctionExceeded);
            EXPECT_DOUBLE_EQ(error.estimate(), repairCost * 2);
            EXPECT_DOUBLE_EQ(error.maximum(), repairCost * 1.5);
        }
        EXPECT_EQ(session.audit().size(), 3u);
        EXPECT_EQ(client.requests.size(), 3u);
    }
}

TEST(HourlyMemoryBatchSessionTest, ReadsARejectedReplyAsTextWithReplacements) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain \xC3\xA9t\xC3\xA9", "plain \xC3\xA9t\xC3\xA9"},
        {"a\xE2\x82" "b", "a\xEF\xBF\xBD" "b"},                 // one truncated sequence, one replacement
        {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},               // two stray bytes, two replacements
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // an encoded surrogate is no sequence
        {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(HourlyMemoryBatches::replyText(bytes), text);
}
