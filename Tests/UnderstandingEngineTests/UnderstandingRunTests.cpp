#include <gtest/gtest.h>

#include "Platform/JSON.hpp"
#include "UnderstandingEngine/UnderstandingRun.hpp"

namespace UnderstandingEngine {
namespace {

using namespace Platform::JSON;

const Encoder storeEncoder{.dates = DateStrategy::millisecondsSince1970};
const WriteOptions sorted{.keys = KeyOrder::sorted, .slashes = Slashes::raw};

TEST(UnderstandingRunTest, AbsentFieldsAreLeftOutAndReadBackAsAbsent) {
    UnderstandingRun run{.report = {}, .model = "Local source check", .startedAt = Platform::Date::fromSecondsSince1970(1700000000.125),
                         .finishedAt = Platform::Date::fromSecondsSince1970(1700000000.125), .inputBytes = 0,
                         .promptVersion = "not used", .estimatedCostUSD = 0.0, .reservedCostUSD = 0.0,
                         .processingVersion = "source-policy-v2"};
    const std::string bytes = encodeBytes(run, storeEncoder, sorted);
    for (const char* key : {"\"inputTokens\"", "\"outputTokens\"", "\"citationCorrection\"", "\"memoryLinks\""}) {
        EXPECT_EQ(bytes.find(key), std::string::npos) << key;
    }
    EXPECT_NE(bytes.find("\"estimatedCostUSD\":0"), std::string::npos);
    auto value = parse(bytes);
    value["memoryLinks"] = nullptr;
    const auto back = decode<UnderstandingRun>(value, Decoder{.dates = DateStrategy::millisecondsSince1970});
    EXPECT_FALSE(back.memoryLinks.has_value());
    EXPECT_NEAR(back.startedAt.secondsSince1970, run.startedAt.secondsSince1970, 1e-6);
    EXPECT_EQ(encodeBytes(back, storeEncoder, sorted), bytes);
    value.erase("promptVersion");
    EXPECT_THROW(decode<UnderstandingRun>(value, Decoder{.dates = DateStrategy::millisecondsSince1970}), DecodingError);
}

TEST(UnderstandingRunTest, AuditsKeepTheirRequiredKeys) {
    EXPECT_EQ(encodeBytes(UnderstandingAnalysisAudit{}, {}, {}), "{\"initialRejection\":[]}");
    EXPECT_THROW(decodeBytes<UnderstandingAnalysisAudit>("{}"), DecodingError);

    UnderstandingAnalysisAudit audit;
    audit.initialResponse = std::string("{\"a\":1}");
    audit.inputBudget = UnderstandingInputBudgetAudit{.model = "gpt-5-mini", .promptVersion = "understanding-v6",
                                                      .countStatus = UnderstandingInputBudgetAudit::CountStatus::requested};
    const auto bytes = encodeBytes(audit, {}, {});
    EXPECT_EQ(bytes.find("countedInputTokens"), std::string::npos);
    const auto back = decodeBytes<UnderstandingAnalysisAudit>(bytes);
    EXPECT_EQ(back.initialResponse, audit.initialResponse);
    EXPECT_EQ(back.inputBudget->countStatus, UnderstandingInputBudgetAudit::CountStatus::requested);
    EXPECT_EQ(encodeBytes(back, {}, {}), bytes);

    auto badStatus = parse(bytes);
    badStatus["inputBudget"]["countStatus"] = "Requested";
    EXPECT_THROW(decode<UnderstandingAnalysisAudit>(badStatus), DecodingError);
}

TEST(UnderstandingRunTest, NonFiniteCostsAreRefusedByTheWriter) {
    UnderstandingRun run;
    run.estimatedCostUSD = std::numeric_limits<double>::infinity();
    EXPECT_THROW(encodeBytes(run, storeEncoder, sorted), EncodingError);
}

TEST(UnderstandingRunTest, ChangeWithoutKindIsAnAttachment) {
    const auto change = decodeBytes<CitationCorrectionChange>(
        R"({"groupID":"g1","newObservationID":"00000000-0000-0000-0000-000000000001","evidenceID":"e1","quote":"q","claimIDs":["c"],"citationCount":2,"reason":"r"})");
    EXPECT_FALSE(change.kind.has_value());
    EXPECT_EQ(change.effectiveKind(), CitationCorrectionKind::attachment);
    EXPECT_THROW(decodeBytes<CitationCorrectionChange>(
                     R"({"kind":"other","groupID":"g1","newObservationID":"00000000-0000-0000-0000-000000000001","evidenceID":"e1","quote":"q","claimIDs":[],"citationCount":1,"reason":"r"})"),
                 DecodingError);
}

} // namespace
} // namespace UnderstandingEngine
