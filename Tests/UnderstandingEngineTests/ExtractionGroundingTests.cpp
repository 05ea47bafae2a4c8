#include <gtest/gtest.h>

#include "Platform/JSON.hpp"
#include "SmallContexts.hpp"
#include "UnderstandingEngine/SegmentedUnderstandingService.hpp"

namespace UnderstandingEngine {
namespace {

using namespace UnderstandingEngineTesting;
using ErrorCase = SegmentedUnderstandingError::Case;

// Segment s2 shows two text cards of observation 1 (c1 presented as merged parts c1#1, c1#2);
// segment s10 shows only an observation card of observation 2.
SessionContext sampleContext() {
    return context({observation(1, {reference("e1"), reference("e2")}), observation(2, {})},
                   {evidence("e1", "Deploy the build to staging."), evidence("e2", "The tests pass.")});
}

PreparedExtractionBatch sampleBatch() {
    PreparedExtractionBatch batch;
    batch.segmentIDs = {"s2", "s10"};
    batch.sources = {
        FactSource{"c1#1", uuid(1), "e1", std::nullopt, "Deploy the build"},
        FactSource{"c1#2", uuid(1), "e2", std::nullopt, "The tests pass."},
        FactSource{"o2", uuid(2), std::nullopt, std::nullopt, std::nullopt},
    };
    batch.sourceSegmentIDs = {{"c1#1", "s2"}, {"c1#2", "s2"}, {"o2", "s10"}};
    batch.presentedSourceIDs = {"c1", "o2"};
    batch.expansions = {{"c1", {"c1#1", "c1#2"}}};
    return batch;
}

std::string reply(const std::string& facts, const std::string& segments) {
    return R"({"facts":[)" + facts + R"(],"segments":[)" + segments + "]}";
}

const std::string s2Relevant = R"({"segmentID":"s2","hasRelevantContent":true,"summary":"Deployment."})";

std::string selected(const std::string& id, const std::string& segment, const std::string& sources,
                     const std::string& status = "observed", const std::string& supersedes = "") {
    return R"({"id":")" + id + R"(","segmentID":")" + segment + R"(","kind":"action","status":")" + status +
           R"(","text":"Deploys.","uncertainty":null,"sourceIDs":[)" + sources + R"(],"supersedes":[)" + supersedes +
           R"(],"notes":"ignored"})";
}

TEST(ExtractionGroundingTest, GroundsAReplyAndCompletesSilentSegments) {
    SegmentedAnalysisAudit audit;
    SegmentedUnderstandingService::groundExtraction(reply(selected("f1", "s2", R"("c1","c1")"), s2Relevant), 2,
                                                    sampleBatch(), sampleContext(), audit);
    ASSERT_EQ(audit.groundedFacts.size(), 1u);
    const auto& grounded = audit.groundedFacts[0];
    EXPECT_EQ(grounded.id, "batch3-f1");
    EXPECT_EQ(grounded.claim.uncertainty, std::nullopt);
    // One listed id expands to its parts, repeated ids are kept, and the quote is the whole card text.
    ASSERT_EQ(grounded.claim.citations.size(), 4u);
    EXPECT_EQ(grounded.claim.citations[0].quote, "Deploy the build");
    EXPECT_EQ(grounded.claim.citations[1].quote, "The tests pass.");
    EXPECT_EQ(grounded.claim.citations[2], grounded.claim.citations[0]);
    EXPECT_EQ(audit.assessments,
              (std::vector<SegmentAssessment>{
                  {"s2", true, "Deployment."},
                  {"s10", false,
                   "No text exposed in this segment; assessment absent from the response, completed locally."}}));
    EXPECT_EQ(audit.warnings, (std::vector<std::string>{"segment_assessment_defaulted:batch3:s10"}));
    EXPECT_EQ(audit.proposedFacts, 1);
    EXPECT_EQ(audit.completedExtractionCalls, 1);
}

TEST(ExtractionGroundingTest, MissingSegmentsCompleteInTextOrder) {
    auto batch = sampleBatch();
    batch.segmentIDs = {"s2", "s10", "s3"};
    batch.sources.resize(2); // no text: s2 drops out of the exposed segments too
    batch.sources[0].evidenceID.reset();
    batch.sources[0].text.reset();
    batch.sources[1] = FactSource{"c1#2", uuid(1), std::nullopt, std::nullopt, std::nullopt};
    SegmentedAnalysisAudit audit;
    SegmentedUnderstandingService::groundExtraction(
        reply("", R"({"segmentID":"s3","hasRelevantContent":true,"summary":"x"})"), 0, batch, sampleContext(), audit);
    EXPECT_EQ(audit.warnings, (std::vector<std::string>{"segment_assessment_defaulted:batch1:s10",
                                                        "segment_assessment_defaulted:batch1:s2",
                                                        "relevant_segment_without_facts:batch1:s3"}));
    ASSERT_EQ(audit.assessments.size(), 3u);
    EXPECT_EQ(audit.assessments[1].segmentID, "s10");
    EXPECT_EQ(audit.assessments[2].segmentID, "s2");
    EXPECT_EQ(audit.proposedFacts, 0);
    EXPECT_EQ(audit.completedExtractionCalls, 1);
}

TEST(ExtractionGroundingTest, RepliesOutsideTheirBatchAreRefusedWhole) {
    const std::string s10 = R"({"segmentID":"s10","hasRelevantContent":false,"summary":"x"})";
    struct Case {
        const char* name;
        std::string reply;
        ErrorCase error;
    };
    const std::vector<Case> cases{
        {"exposed segment not assessed", reply(selected("f1", "s2", R"("c1")"), s10), ErrorCase::missingSegment},
        {"segment assessed twice", reply("", s2Relevant + "," + s2Relevant), ErrorCase::missingSegment},
        {"segment outside the batch", reply("", s2Relevant + R"(,{"segmentID":"s4","hasRelevantContent":false,"summary":""})"),
         ErrorCase::missingSegment},
        {"source part cited directly", reply(selected("f1", "s2", R"("c1#1")"), s2Relevant), ErrorCase::invalidExtraction},
        {"source never presented", reply(selected("f1", "s2", R"("c9")"), s2Relevant), ErrorCase::invalidExtraction},
        {"source of another segment", reply(selected("f1", "s2", R"("c1","o2")"), s2Relevant),
         ErrorCase::invalidExtraction},
        {"fact in a segment outside the batch", reply(selected("f1", "s4", ""), s2Relevant),
         ErrorCase::invalidExtraction},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        SegmentedAnalysisAudit audit;
        try {
            SegmentedUnderstandingService::groundExtraction(testCase.reply, 0, sampleBatch(), sampleContext(), audit);
            ADD_FAILURE() << "accepted";
        } catch (const SegmentedUnderstandingError& error) {
            EXPECT_EQ(error.kind(), testCase.error);
        }
        EXPECT_TRUE(audit.groundedFacts.empty());
        EXPECT_TRUE(audit.assessments.empty());
        EXPECT_EQ(audit.completedExtractionCalls, 0);
    }
}

// A presented card whose text is off by one byte from its evidence spoils every fact of the reply.
TEST(ExtractionGroundingTest, OneUngroundedCardRefusesTheReply) {
    auto batch = sampleBatch();
    batch.sources[1].text = "The tests pass!";
    SegmentedAnalysisAudit audit;
    try {
        SegmentedUnderstandingService::groundExtraction(
            reply(selected("f1", "s2", R"("c1")") + "," + selected("f2", "s2", "", "superseded", R"("f9")"), s2Relevant),
            1, batch, sampleContext(), audit);
        ADD_FAILURE() << "accepted";
    } catch (const GroundedUnderstandingFactsError& error) {
        EXPECT_EQ(error.code(), "quote_mismatch");
    }
    EXPECT_TRUE(audit.groundedFacts.empty());
    EXPECT_EQ(audit.proposedFacts, 2); // counted before resolution
    EXPECT_EQ(audit.warnings, (std::vector<std::string>{"segment_assessment_defaulted:batch2:s10",
                                                        "supersedes_unmarked_target_dropped:batch2:batch2-f2->batch2-f9"}));
    EXPECT_EQ(audit.completedExtractionCalls, 0);
}

TEST(ExtractionGroundingTest, SupersessionIsPrefixedAndNormalised) {
    SegmentedAnalysisAudit audit;
    SegmentedUnderstandingService::groundExtraction(
        reply(selected("f1", "s2", R"("c1")", "superseded", R"("f2")") + "," +
                  selected("f2", "s2", R"("c1")", "observed", R"("f1")") + "," +
                  selected("f3", "s2", R"("c1")", "observed", R"("f9")"),
              s2Relevant),
        1, sampleBatch(), sampleContext(), audit);
    EXPECT_EQ(audit.warnings,
              (std::vector<std::string>{"segment_assessment_defaulted:batch2:s10",
                                        "supersedes_symmetric_pair_normalized:batch2:batch2-f1<->batch2-f2",
                                        "supersedes_unmarked_target_dropped:batch2:batch2-f3->batch2-f9"}));
    ASSERT_EQ(audit.groundedFacts.size(), 3u);
    EXPECT_TRUE(audit.groundedFacts[0].claim.supersedes.empty());
    EXPECT_EQ(audit.groundedFacts[1].claim.supersedes, (std::vector<std::string>{"batch2-f1"}));
}

TEST(ExtractionGroundingTest, MalformedRepliesFailToDecode) {
    for (const std::string& bad : {std::string("{}"), reply(R"({"id":"f1"})", s2Relevant),
                                  reply(selected("f1", "s2", R"("c1")", "Observed"), s2Relevant), std::string("[")}) {
        SegmentedAnalysisAudit audit;
        EXPECT_THROW(SegmentedUnderstandingService::groundExtraction(bad, 0, sampleBatch(), sampleContext(), audit),
                     Platform::JSON::DecodingError)
            << bad;
    }
}

TEST(SegmentedRecordsTest, ErrorsAssessmentsAndPlanSize) {
    const std::vector<std::pair<ErrorCase, std::string>> messages{
        {ErrorCase::invalidPlan, "The analysis plan does not match the selected sources."},
        {ErrorCase::invalidExtraction, "The fact extraction does not respect the sources of its segment."},
        {ErrorCase::missingSegment, "The extraction did not examine every segment."},
        {ErrorCase::noFacts, "The segments provided no usable fact."},
        {ErrorCase::presentationTooLarge, "A card and its context exceed the batch presentation limit. Nothing was sent."},
    };
    for (const auto& [kind, message] : messages) {
        EXPECT_EQ(SegmentedUnderstandingError(kind).errorDescription(), message);
    }

    const SegmentAssessment assessment{"s4", true, "Edits a draft."};
    EXPECT_EQ(Platform::JSON::decode<SegmentAssessment>(Platform::JSON::encode(assessment)), assessment);
    auto withoutSummary = Platform::JSON::encode(assessment);
    withoutSummary.erase("summary");
    EXPECT_THROW(Platform::JSON::decode<SegmentAssessment>(withoutSummary), Platform::JSON::DecodingError);

    SegmentedUnderstandingPlan plan;
    EXPECT_EQ(plan.inputBytes(), 0);
    plan.batches.resize(2);
    plan.batches[0].prompt.input = "caf\xC3\xA9";
    plan.batches[1].prompt.input = "{}";
    EXPECT_EQ(plan.inputBytes(), 7);
}

TEST(SegmentedRecordsTest, AuditJSONForm) {
    const auto fresh = Platform::JSON::encode(SegmentedAnalysisAudit{});
    EXPECT_EQ(fresh["phase"], "prepared");
    for (const char* absent : {"sensitiveEvidenceFiltering", "extractionResponses", "skippedExtractionBatches",
                               "memoryPacket", "synthesisInputTokens", "synthesisCountStatus", "synthesisPromptVersion",
                               "synthesisInputBytes", "rejection"}) {
        EXPECT_FALSE(fresh.contains(absent)) << absent;
    }

    SegmentedAnalysisAudit audit;
    audit.extractionResponses = std::map<std::int64_t, std::string>{{0, "{\"a\":1}"}, {10, std::string("\x00\xFF", 2)}};
    audit.responses = {"{\"a\":1}"};
    audit.skippedExtractionBatches = std::vector<std::int64_t>{1};
    audit.reusedExtractionBatches = {3};
    MemoryPacket packet;
    packet.claims.push_back({.alias = "m1", .reference = {{uuid(70), uuid(71), "digest"}, "c1"}, .group = "g1",
                             .kind = ClaimKind::result, .status = ClaimStatus::reported, .text = "Shipped."});
    packet.utf8Bytes = packet.measuredSize();
    audit.memoryPacket = packet;
    audit.rejection = "CancellationError";
    const auto encoded = Platform::JSON::encode(audit);
    EXPECT_TRUE(encoded["extractionResponses"].contains("0"));
    EXPECT_TRUE(encoded["extractionResponses"].contains("10"));
    EXPECT_EQ(encoded["memoryPacket"], Platform::JSON::encode(packet)); // the packet's stored form
    EXPECT_EQ(Platform::JSON::decode<SegmentedAnalysisAudit>(encoded), audit);

    auto withoutWarnings = encoded;
    withoutWarnings.erase("warnings");
    EXPECT_THROW(Platform::JSON::decode<SegmentedAnalysisAudit>(withoutWarnings), Platform::JSON::DecodingError);
    auto withoutRejection = encoded;
    withoutRejection.erase("rejection");
    EXPECT_EQ(Platform::JSON::decode<SegmentedAnalysisAudit>(withoutRejection).rejection, std::nullopt);
    auto badIndex = encoded;
    badIndex["extractionResponses"]["x1"] = "e30=";
    EXPECT_THROW(Platform::JSON::decode<SegmentedAnalysisAudit>(badIndex), Platform::JSON::DecodingError);
}

} // namespace
} // namespace UnderstandingEngine
