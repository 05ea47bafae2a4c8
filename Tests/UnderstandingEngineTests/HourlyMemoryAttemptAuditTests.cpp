#include <gtest/gtest.h>

#include "HourlyExampleHour.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryAttemptAudit.hpp"

using namespace UnderstandingEngine;

namespace {

constexpr Platform::JSON::WriteOptions sortedRaw{.keys = Platform::JSON::KeyOrder::sorted,
                                                 .slashes = Platform::JSON::Slashes::raw};

std::string written(const HourlyMemoryAttemptAudit& audit) {
    return Platform::JSON::encodeBytes(audit, {}, sortedRaw);
}

HourlyMemoryAttemptAudit started() {
    return HourlyMemoryAttemptAudit{.number = 1, .model = "gpt-5-mini", .inputBytes = 120, .reservedCostUSD = 0.25,
                                    .state = HourlyMemoryAttemptAudit::State::started};
}

} // namespace

TEST(HourlyMemoryAttemptAuditTest, WritesOnlyThePresentKeys) {
    EXPECT_EQ(written(started()),
              R"({"inputBytes":120,"model":"gpt-5-mini","number":1,"reservedCostUSD":0.25,"state":"started"})");

    auto reused = started();
    reused.state = HourlyMemoryAttemptAudit::State::rejected;
    reused.rejectionCode = "usage_budget";
    reused.reusedResponse = false;
    const auto text = written(reused);
    EXPECT_NE(text.find(R"("reusedResponse":false)"), std::string::npos);
    EXPECT_EQ(Platform::JSON::decodeBytes<HourlyMemoryAttemptAudit>(text), reused);
    EXPECT_EQ(Platform::JSON::decodeBytes<HourlyMemoryAttemptAudit>(written(started())).reusedResponse, std::nullopt);
}

TEST(HourlyMemoryAttemptAuditTest, ReadsNullAsAbsentAndRefusesUnknownStates) {
    const std::string head = R"({"number":2,"model":"m","inputBytes":5,"reservedCostUSD":1,)";
    const std::vector<std::pair<std::string, bool>> cases = {
        {head + R"("state":"received","estimatedCostUSD":null,"inputTokens":null,"extra":[1]})", true},
        {head + R"("state":"cancelled"})", true},
        {head + R"("state":"Started"})", false},
        {head + R"("state":"done"})", false},
        {head + R"("state":null})", false},
        {R"({"number":2,"model":"m","inputBytes":5,"state":"started"})", false},
        {R"({"number":"2","model":"m","inputBytes":5,"reservedCostUSD":1,"state":"started"})", false},
        {head + R"("state":"failed","reusedResponse":"yes"})", false},
    };
    for (const auto& [text, readable] : cases) {
        bool read = true;
        try {
            const auto audit = Platform::JSON::decodeBytes<HourlyMemoryAttemptAudit>(text);
            EXPECT_FALSE(audit.estimatedCostUSD);
            EXPECT_FALSE(audit.inputTokens);
        } catch (const Platform::JSON::DecodingError&) {
            read = false;
        }
        EXPECT_EQ(read, readable) << text;
    }
}

TEST(HourlyMemoryAttemptAuditTest, RunCostsSumInOrderAndLoseTheEstimateOnAGap) {
    HourlyMemoryRun run{.model = "local-no-events"};
    EXPECT_EQ(run.reservedCostUSD(), 0);
    EXPECT_EQ(run.estimatedCostUSD(), std::optional<double>(0));

    auto first = started();
    first.estimatedCostUSD = 0.01;
    auto second = started();
    second.number = 2;
    second.reservedCostUSD = 0.5;
    run.attempts = {first, second};
    EXPECT_EQ(run.reservedCostUSD(), 0.75);
    EXPECT_EQ(run.estimatedCostUSD(), std::nullopt);
    run.attempts[1].estimatedCostUSD = 0.02;
    EXPECT_DOUBLE_EQ(*run.estimatedCostUSD(), 0.03);
}

TEST(HourlyMemoryAttemptAuditTest, RunRoundTripsWithTheCallersDates) {
    HourlyMemoryRun run{.report = {.intervalStart = HourlyExample::at(0), .intervalEnd = HourlyExample::at(3600),
                                   .inputDigest = "abc"},
                        .model = "gpt-5-mini",
                        .startedAt = Platform::Date::fromSecondsSince1970(1714561230.5),
                        .finishedAt = Platform::Date::fromSecondsSince1970(1714561240.25),
                        .attempts = {started()}};
    run.attempts[0].reusedResponse = true;
    const Platform::JSON::Encoder encoder{.dates = Platform::JSON::DateStrategy::millisecondsSince1970};
    const auto text = Platform::JSON::encodeBytes(run, encoder, sortedRaw);
    EXPECT_NE(text.find(R"("startedAt":1714561230500)"), std::string::npos) << text;
    const Platform::JSON::Decoder decoder{.dates = Platform::JSON::DateStrategy::millisecondsSince1970};
    EXPECT_EQ(Platform::JSON::decodeBytes<HourlyMemoryRun>(text, decoder), run);
    auto withoutAttempts = Platform::JSON::parse(text);
    withoutAttempts.erase("attempts");
    EXPECT_THROW(Platform::JSON::decode<HourlyMemoryRun>(withoutAttempts, decoder), Platform::JSON::DecodingError);
}
