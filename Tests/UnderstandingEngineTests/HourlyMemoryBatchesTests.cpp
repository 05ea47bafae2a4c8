#include <gtest/gtest.h>

#include "HourlyHeavyHour.hpp"
#include "HourlyScriptedClient.hpp"
#include "Platform/Clock.hpp"
#include "UnderstandingEngine/HourlyMemoryBatches.hpp"
#include "UnderstandingEngine/HourlyMemoryInputError.hpp"

using namespace HourlyExample;
using Batches = UnderstandingEngine::HourlyMemoryBatches;
using HourlyScripted::AuditLog;
using HourlyScripted::Client;
using Model = UnderstandingEngine::HourlyMemoryVersionedModelInput;

namespace {

std::string readingClaim(const std::string& claimID, const std::string& alias, const std::string& text = "A text.") {
    return R"({"id":")" + claimID + R"(","kind":"reading","text":")" + text + R"(","citations":[")" + alias + R"("]})";
}

std::string reply(const std::vector<std::string>& claims) {
    std::string joined;
    for (const auto& claim : claims) joined += (joined.empty() ? "" : ",") + claim;
    return R"({"chronicle":[)" + joined + R"(],"entityUpdates":[]})";
}

HourlyMemoryInputError planError(const HourlyMemoryInput& input, std::int64_t maximumBytes) {
    try {
        Batches::plan(input, maximumBytes);
    } catch (const HourlyMemoryInputError& error) {
        return error;
    }
    ADD_FAILURE() << "planned";
    return HourlyMemoryInputError(HourlyMemoryInputError::Case::invalidHour);
}

} // namespace

TEST(HourlyMemoryBatchesTest, PlansWindowsTogetherAndHalvesRangesThatDoNotFit) {
    // Windows A B A B A: grouped A A A B B; five events do not fit, the first two and the last three do.
    const auto input = heavyHour({0, 1, 0, 1, 0}, 70'000);
    const auto parts = Batches::plan(input, 280'000);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].eventIDs, (Model::EventSet{id(1), id(3)}));
    EXPECT_EQ(parts[1].eventIDs, (Model::EventSet{id(5), id(2), id(4)}));
    EXPECT_EQ(parts[1].prompt.input, parts[1].projection.input());
    EXPECT_EQ(parts[0].projection.fingerprint(), input.prepare(Model::maximumArchiveBytes).fingerprint);

    const auto carried = carriedInHour(100);
    const auto single = Batches::plan(carried, 280'000);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].eventIDs, Model::EventSet{id(1)});

    auto repeated = heavyHour({0, 0}, 100);
    repeated.carryIn = repeated.events[1];
    EXPECT_EQ(planError(repeated, 280'000).kind(), HourlyMemoryInputError::Case::invalidInput);
    auto empty = heavyHour({}, 100);
    EXPECT_EQ(planError(empty, 280'000).kind(), HourlyMemoryInputError::Case::invalidInput);
}

TEST(HourlyMemoryBatchesTest, RefusesAnEventTooLargeAndMoreThanThirtyTwoParts) {
    const auto large = planError(heavyHour({0}, 300'000), 280'000);
    EXPECT_EQ(large.resource(), HourlyMemoryInputError::Resource::preparedBytes);
    EXPECT_EQ(large.limit(), 280'000);

    const auto many = heavyHour(std::vector<int>(40, 0), 2'000);
    const auto oneEvent = static_cast<std::int64_t>(
        Model({.input = many, .fingerprint = "f"}, 1'000'000, Model::EventSet{id(1)}).input().size());
    const auto limit = oneEvent + 1'000; // one event per part
    const auto tooMany = planError(many, limit);
    EXPECT_EQ(tooMany.kind(), HourlyMemoryInputError::Case::limitExceeded);
    EXPECT_EQ(tooMany.limit(), limit * 32);
    EXPECT_EQ(tooMany.actualAtLeast(), limit * 32 + 1);
}

TEST(HourlyMemoryBatchesTest, OrdersTheChronicleOfOnePartByEarliestCitedEvent) {
    Client client;
    client.reply(reply({readingClaim("late", "v2o2"), readingClaim("c2", "v1o1"), readingClaim("c10", "v1o1")}));
    const Platform::ManualClock clock;
    const auto run = Batches::analyze(hour(), client, 1, true, 0.5, {}, clock);
    std::vector<std::string> ids;
    for (const auto& claim : run.report.chronicle) ids.push_back(claim.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"c10", "c2", "late"}));
    EXPECT_EQ(run.model, "gpt-5-mini");
    EXPECT_EQ(run.attempts.size(), 1u);
    EXPECT_EQ(client.requests[0].promptVersion, "hourly-memory-prompt-v16");
}

TEST(HourlyMemoryBatchesTest, NumbersAttemptsAcrossPartsRepairsAndSelections) {
    const auto input = heavyHour({0, 1, 0, 1, 0}, 70'000);
    const auto parts = Batches::plan(input, 280'000);
    const auto alias = [&](std::size_t part, int event) { return *parts[part].projection.observationAlias(id(event)); };
    Client client;
    client.reply(reply({readingClaim("a", "v9o9")}))
        .reply(reply({readingClaim("a", alias(0, 3), "Third."), readingClaim("b", alias(0, 1), "First.")}))
        .reply(reply({readingClaim("a", alias(1, 2), "Second.")}))
        .reply(R"({"chronicle":["c2","c0","c1"],"entities":[]})");
    AuditLog log;
    const Platform::ManualClock clock;
    const auto run = Batches::analyze(input, client, 5, true, 1, log.callback(), clock);

    std::vector<std::string> states;
    for (const auto& attempt : run.attempts) states.push_back(std::to_string(attempt.number) + ":" + std::string(toString(attempt.state)));
    EXPECT_EQ(states, (std::vector<std::string>{"1:rejected", "2:accepted", "3:accepted", "4:accepted"}));
    EXPECT_EQ(client.requests[1].promptVersion, "hourly-memory-prompt-v16-citation-constraints-v1");
    EXPECT_EQ(client.requests[3].promptVersion, "hourly-memory-batch-selection-v1");
    EXPECT_EQ(log.lists.back(), run.attempts);
    std::vector<std::string> texts;
    for (const auto& claim : run.report.chronicle) texts.push_back(claim.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"First.", "Second.", "Third."}));
    EXPECT_EQ(run.report.inputDigest, input.prepare(Model::maximumArchiveBytes).fingerprint);
}

TEST(HourlyMemoryBatchesTest, PricesEveryCallBeforeTheFirst) {
    const auto input = heavyHour({0, 1, 0, 1, 0}, 70'000);
    const auto parts = Batches::plan(input, 280'000);
    const auto pricing = *parseUnderstandingModel("gpt-5-mini");
    const double estimate = costEstimate(pricing, parts[0].prompt, 4000) + costEstimate(pricing, parts[1].prompt, 4000) +
                            costEstimate(pricing, Batches::selectionCostBound(), 4000);
    const Platform::ManualClock clock;
    {
        Client client;
        try {
            Batches::analyze(input, client, estimate * 0.999, true, 1, {}, clock);
            FAIL() << "analysed";
        } catch (const UnderstandingBudgetError& error) {
            EXPECT_EQ(error.kind(), UnderstandingBudgetError::Case::exceeded);
            EXPECT_DOUBLE_EQ(error.estimate(), estimate);
        }
        EXPECT_TRUE(client.requests.empty());
    }
    {   // At the ceiling exactly nothing is left for a repair: a rejected part ends the analysis.
        Client client;
        client.reply(reply({readingClaim("a", "v9o9")}));
        try {
            Batches::analyze(input, client, estimate, true, 1, {}, clock);
            FAIL() << "analysed";
        } catch (const InvalidHourlyMemoryReport& refusal) {
            EXPECT_EQ(refusal.code(), "evidence");
        }
        EXPECT_EQ(client.requests.size(), 1u);
    }
    {
        Client client("unknown-model");
        EXPECT_THROW(Batches::analyze(input, client, 5, true, 1, {}, clock), UnderstandingBudgetError);
    }
}
