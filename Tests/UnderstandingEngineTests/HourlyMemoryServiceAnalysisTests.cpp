#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "HourlyHeavyHour.hpp"
#include "HourlyScriptedClient.hpp"
#include "ModelClientTestSupport.hpp"
#include "Platform/JSON.hpp"
#include "Platform/Clock.hpp"
#include "UnderstandingEngine/HourlyMemoryInputError.hpp"
#include "UnderstandingEngine/HourlyMemoryService.hpp"
#include "UnderstandingEngine/UnderstandingCost.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

using namespace HourlyExample;
using HourlyScripted::AuditLog;
using HourlyScripted::Client;

namespace {

const std::string accepted =
    R"({"chronicle":[{"id":"k","kind":"reading","text":"The mail window shows a send button.","citations":["v1o1"]}],"entityUpdates":[]})";
const std::string unresolved =
    R"({"chronicle":[{"id":"k","kind":"reading","text":"x","citations":["v9o9"]}],"entityUpdates":[]})";

struct Call {
    HourlyMemoryInput input = hour();
    double maximumCostUSD = 1;
    bool allowRepair = true;
    double maximumRepairCostUSD = 0.5;
    std::int64_t maximumInputBytes = 300'000;
    std::int64_t maximumClientOutputTokens = 4000;

    HourlyMemoryRun run(UnderstandingModelClient& client, AuditLog* log = nullptr) const {
        static const Platform::ManualClock clock(Platform::Date::fromSecondsSince1970(1714561230));
        return HourlyMemoryService::analyze(input, client, maximumCostUSD, allowRepair, maximumRepairCostUSD,
                                            maximumInputBytes, maximumClientOutputTokens,
                                            log ? log->callback() : HourlyMemoryAuditCallback{}, clock);
    }
};

// The hour's events all boundaries without screen content.
HourlyMemoryInput boundariesHour(int events) {
    HourlyMemoryInput input;
    input.version = std::string(HourlyMemoryInput::contractVersion);
    input.hourStart = at(0);
    input.hourEnd = at(3600);
    for (int n = 1; n <= events; ++n) {
        input.events.push_back({.id = id(n), .timestamp = at(n),
                                .status = n % 2 ? VazozerStatus::excluded : VazozerStatus::unavailable,
                                .change = HourlyMemoryEvent::Change::boundary});
    }
    return input;
}

PreparedUnderstandingPrompt firstRequest() { return HourlyMemoryService::prepare(hour(), 300'000); }

} // namespace

TEST(HourlyMemoryServiceAnalysisTest, AnswersLocallyWhenThereIsNothingToDescribe) {
    Client client;
    AuditLog log;
    Call empty;
    empty.input = boundariesHour(0);
    const auto none = empty.run(client, &log);
    EXPECT_EQ(none.model, "local-no-events");
    EXPECT_TRUE(none.attempts.empty());
    EXPECT_EQ(none.startedAt, none.finishedAt);
    EXPECT_TRUE(none.report.chronicle.empty());
    EXPECT_EQ(log.lists, (std::vector<std::vector<HourlyMemoryAttemptAudit>>{{}}));

    Call boundaries;
    boundaries.input = boundariesHour(9);
    const auto unobserved = boundaries.run(client);
    EXPECT_EQ(unobserved.model, "local-boundaries-only");
    ASSERT_EQ(unobserved.report.chronicle.size(), 1u);
    const auto& claim = unobserved.report.chronicle[0];
    EXPECT_EQ(claim.id, "unobserved-boundaries");
    EXPECT_EQ(claim.kind, HourlyMemoryClaimKind::unobserved);
    ASSERT_EQ(claim.citations.size(), 8u);
    EXPECT_EQ(claim.citations[7], HourlyMemoryCitation{.eventID = id(8)});
    EXPECT_EQ(unobserved.report.inputDigest, boundaries.input.prepare(HourlyMemoryLimits::maximumArchiveBytes).fingerprint);
    EXPECT_TRUE(client.requests.empty());

    Client unknown("unknown-model");
    EXPECT_THROW(empty.run(unknown), UnderstandingBudgetError);
}

TEST(HourlyMemoryServiceAnalysisTest, SendsHoursWithAnythingObservedToTheModel) {
    const auto carried = carriedInHour(100);
    auto captured = boundariesHour(2);
    captured.events[1].status = VazozerStatus::captured;
    for (const auto& input : {carried, captured, hour()}) {
        Client client;
        client.reply(R"({"chronicle":[],"entityUpdates":[]})");
        Call call;
        call.input = input;
        EXPECT_EQ(call.run(client).model, "gpt-5-mini");
        EXPECT_EQ(client.requests.size(), 1u);
    }
}

TEST(HourlyMemoryServiceAnalysisTest, ChecksItsArgumentsFirst) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        std::function<void(Call&, Client&)> change;
        bool valid;
    };
    const std::vector<Case> cases = {
        {[](Call& c, Client& client) { c.maximumClientOutputTokens = 8000; client.outputTokens = 8000; }, true},
        {[](Call& c, Client& client) { c.maximumClientOutputTokens = 8001; client.outputTokens = 8000; }, false},
        {[](Call& c, Client&) { c.maximumClientOutputTokens = 3999; }, false},
        {[](Call&, Client& client) { client.outputTokens = 0; }, false},
        {[](Call& c, Client&) { c.maximumInputBytes = 0; }, false},
        {[](Call& c, Client&) { c.maximumCostUSD = 0; }, false},
        {[](Call& c, Client&) { c.maximumCostUSD = -1; }, false},
        {[&](Call& c, Client&) { c.maximumCostUSD = infinity; }, false},
        {[&](Call& c, Client&) { c.maximumCostUSD = nan; }, false},
        {[&](Call& c, Client&) { c.allowRepair = false; c.maximumRepairCostUSD = nan; }, true},
        {[](Call& c, Client&) { c.allowRepair = false; c.maximumRepairCostUSD = -1; }, true},
        {[](Call& c, Client&) { c.allowRepair = true; c.maximumRepairCostUSD = 0; }, false},
        {[&](Call& c, Client&) { c.allowRepair = true; c.maximumRepairCostUSD = nan; }, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Call call;
        call.input = boundariesHour(0);
        Client client;
        cases[i].change(call, client);
        bool valid = true;
        try {
            call.run(client);
        } catch (const UnderstandingModelError& error) {
            EXPECT_EQ(error.kind(), UnderstandingModelError::Case::invalidConfiguration);
            valid = false;
        }
        EXPECT_EQ(valid, cases[i].valid) << "case " << i;
    }
}

TEST(HourlyMemoryServiceAnalysisTest, RefusesAFirstCallThatCannotAlsoPayTheRepair) {
    Client client;
    const auto request = firstRequest();
    const double first = costEstimate(*parseUnderstandingModel(client.name), request, 4000);
    Call call;
    call.maximumCostUSD = 3.00;
    call.maximumRepairCostUSD = 3.25 - first;
    AuditLog log;
    try {
        call.run(client, &log);
        FAIL() << "sent";
    } catch (const UnderstandingBudgetError& error) {
        EXPECT_EQ(error.kind(), UnderstandingBudgetError::Case::exceeded);
        EXPECT_DOUBLE_EQ(error.estimate(), 3.25);
        EXPECT_EQ(error.maximum(), 3.00);
        EXPECT_EQ(error.message(), "High estimate $3.2500 above the ceiling of $3.00. No generation performed.");
    }
    EXPECT_TRUE(log.lists.empty());
    EXPECT_TRUE(client.requests.empty());
    call.allowRepair = false; // the same first call alone fits
    client.reply(accepted);
    EXPECT_NO_THROW(call.run(client));
}

TEST(HourlyMemoryServiceAnalysisTest, ReportsTheAttemptsOfAnAcceptedAndOfARepairedReply) {
    {
        Client client;
        client.reply(accepted);
        AuditLog log;
        const auto run = Call{}.run(client, &log);
        EXPECT_EQ(log.trail(), (std::vector<std::string>{"1:started", "1:received", "1:accepted"}));
        for (const auto& list : log.lists) EXPECT_EQ(list.size(), 1u);
        EXPECT_EQ(run.attempts, log.lists.back());
        EXPECT_EQ(run.report.chronicle.at(0).text, "The mail window shows a send button.");
        EXPECT_EQ(client.requests[0], firstRequest());
    }
    {
        Client client;
        client.reply(unresolved).reply(accepted);
        AuditLog log;
        const auto run = Call{}.run(client, &log);
        EXPECT_EQ(log.trail(), (std::vector<std::string>{"1:started", "1:received", "1:rejected", "2:started",
                                                         "2:received", "2:accepted"}));
        EXPECT_EQ(log.lists[2].size(), 1u);
        EXPECT_EQ(log.lists[3].size(), 2u);
        EXPECT_EQ(run.attempts[0].rejectionCode, "evidence");
        EXPECT_EQ(client.requests[1].promptVersion, "hourly-memory-prompt-v16-citation-constraints-v1");
        EXPECT_NE(client.requests[1].input.find("evidence"), std::string::npos);
    }
}

TEST(HourlyMemoryServiceAnalysisTest, EndsWithTheRefusalWhenNoRepairIsPossible) {
    std::string limit = unresolved;
    limit.insert(limit.size() - 1, std::string(65'536 - limit.size(), ' '));
    struct Case {
        std::vector<std::string> replies;
        bool allowRepair;
        std::size_t requests;
        std::vector<std::string> codes;
    };
    const std::vector<Case> cases = {
        {{unresolved}, false, 1, {"evidence"}},
        {{limit + " "}, true, 1, {"response_size"}},
        {{limit, accepted}, true, 2, {"evidence", ""}},
        {{unresolved, "{}"}, true, 2, {"evidence", "json_keys"}},
    };
    for (const auto& c : cases) {
        Client client;
        for (const auto& data : c.replies) client.reply(data);
        Call call;
        call.allowRepair = c.allowRepair;
        AuditLog log;
        std::string error;
        try {
            call.run(client, &log);
        } catch (const InvalidHourlyMemoryReport& refusal) {
            error = refusal.code();
        }
        EXPECT_EQ(client.requests.size(), c.requests);
        const auto& audit = log.lists.back();
        ASSERT_EQ(audit.size(), c.codes.size());
        for (std::size_t i = 0; i < audit.size(); ++i) EXPECT_EQ(audit[i].rejectionCode.value_or(""), c.codes[i]);
        EXPECT_EQ(error, c.codes.back());
    }
}

TEST(HourlyMemoryServiceAnalysisTest, HandsAnHourTooLargeForOneRequestToTheBatches) {
    const auto input = heavyHour({0, 1, 0, 1, 0}, 70'000);
    Call call;
    call.input = input;
    call.maximumCostUSD = 5;
    call.maximumInputBytes = 280'000;
    Client refused;
    try {
        call.run(refused);
        FAIL() << "analysed";
    } catch (const HourlyMemoryInputError& error) {
        EXPECT_EQ(error.resource(), HourlyMemoryInputError::Resource::preparedBytes);
    }
    call.maximumInputBytes = 280'001;
    Client client;
    client.reply(R"({"chronicle":[],"entityUpdates":[]})")
        .reply(R"({"chronicle":[],"entityUpdates":[]})")
        .reply(R"({"chronicle":[],"entities":[]})");
    AuditLog log;
    const auto run = call.run(client, &log);
    EXPECT_EQ(run.attempts.size(), 3u);
    EXPECT_EQ(client.requests[2].promptVersion, "hourly-memory-batch-selection-v1");
    EXPECT_EQ(log.trail().size(), 9u);
}

TEST(HourlyMemoryServiceAnalysisTest, AnalysesAnHourThroughTheResponsesClient) {
    UnderstandingEngineTests::FakeResponsesServer server;
    const Platform::JSON::Value message = {
        {"type", "message"}, {"role", "assistant"}, {"status", "completed"},
        {"content", Platform::JSON::Value::array({{{"type", "output_text"}, {"text", accepted}}})}};
    const auto envelope = R"({"model":"gpt-5.4-mini","status":"completed","usage":{"input_tokens":1000,"output_tokens":200},"output":[)" +
                          Platform::JSON::write(message) + "]}";
    server.reply([envelope](const httplib::Request&, httplib::Response& response) {
        response.set_content(envelope, "application/json");
    });
    auto gate = std::make_shared<UnderstandingEngineTests::RecordingGate>();
    OpenAIUnderstandingClient client("sk-test-key", "gpt-5.4-mini", "low", 4000, gate, server.sender());
    AuditLog log;
    const auto run = Call{}.run(client, &log);

    EXPECT_EQ(run.model, "gpt-5.4-mini");
    EXPECT_EQ(run.report.chronicle.at(0).text, "The mail window shows a send button.");
    ASSERT_EQ(run.attempts.size(), 1u);
    EXPECT_EQ(run.attempts[0].state, HourlyMemoryAttemptAudit::State::accepted);
    EXPECT_EQ(run.attempts[0].estimatedCostUSD, costEstimate(UnderstandingModel::mini54, 1000, 200));
    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_NE(received[0].body.find("Write a short, useful chronicle in English"), std::string::npos);
    EXPECT_EQ(gate->admissions.size(), 1u);
}
