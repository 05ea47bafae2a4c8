#include <gtest/gtest.h>

#include "Platform/Crypto.hpp"
#include "SessionFixtures.hpp"
#include "UnderstandingEngine/Memory/ExtractionReuseRegistry.hpp"
#include "UnderstandingEngine/SegmentedUnderstandingService.hpp"

namespace UnderstandingEngine {
namespace {

using namespace UnderstandingEngineTests;
using Signatures = ExtractionReuseSignatures;

SegmentedUnderstandingPlan planOf(const UnderstandingCore::SessionContext& context) {
    return SegmentedUnderstandingService::prepare(context, 60000, 150000, std::nullopt, {});
}

TEST(ExtractionReuseSignaturesTest, CardDigestsFollowTheCanonicalForm) {
    const auto context = ::UnderstandingEngineTests::context({evidence("e1", "???")}, {observation(1, window("a"), {reference("e1")})});
    const auto signatures = Signatures::compute(planOf(context), context, "segmented-understanding-v15");
    const std::string segment = planOf(context).normalized.segments.at(0).id;
    // "/" is escaped everywhere in the hashed form, also inside the Base64 text "Pz8/".
    const std::string card =
        R"({"attribute":"AXValue","blockPath":["window","0","1","2","3"],"bundleID":"org.example.editor",)"
        R"("change":"initial","focused":false,"kind":"reading","labels":[],"role":"AXStaticText","text":"Pz8\/",)"
        R"("visibility":"intersectsViewport"})";
    ASSERT_EQ(signatures.cardDigests.at(segment).size(), 1u);
    EXPECT_EQ(signatures.cardDigests.at(segment)[0], Platform::sha256Hex(card));
    const std::string segmentSignature = R"({"bundleID":"org.example.editor","cards":[")" + Platform::sha256Hex(card) +
                                         R"("],"contract":"segmented-understanding-v15"})";
    EXPECT_EQ(signatures.segmentKeys.at(segment), Platform::sha256Hex(segmentSignature));
    EXPECT_EQ(signatures.cardBytes.at(segment), std::vector<std::int64_t>{3});
    EXPECT_EQ(signatures.presentedBytes.at(segment), 3);
    EXPECT_EQ(signatures.textDigests.at(segment)[0], Signatures::textDigest("???"));

    // Another contract: same cards, other segment keys.
    const auto other = Signatures::compute(planOf(context), context, "v16");
    EXPECT_EQ(other.cardDigests, signatures.cardDigests);
    EXPECT_NE(other.segmentKeys, signatures.segmentKeys);

    // The same text seen later, under another evidence id: the same card digest.
    auto later = ::UnderstandingEngineTests::context({evidence("e7", "???")}, {observation(5, window("a"), {reference("e7")}, 1500)});
    const auto moved = Signatures::compute(planOf(later), later, "segmented-understanding-v15");
    EXPECT_EQ(moved.cardDigests.begin()->second, signatures.cardDigests.at(segment));
}

TEST(ExtractionReuseSignaturesTest, EditingCardsCarryTheirNearestLabels) {
    std::vector<UnderstandingCore::ContextEvidence> pool{
        evidence("field", "Hello", VazozerCore::TextKind::editing, "AXTextArea")};
    std::vector<UnderstandingCore::ContextEvidenceReference> references{reference("field", "w/0/2/1/AXValue")};
    for (int n = 13; n >= 1; --n) {
        const std::string id = "l" + std::to_string(n);
        pool.push_back(evidence(id, "Label " + std::string(1, static_cast<char>('A' + n)), VazozerCore::TextKind::label));
        references.push_back(reference(id, "w/0/2/" + std::to_string(n + 1) + "/AXValue"));
    }
    pool.push_back(evidence("far", "Far away", VazozerCore::TextKind::label));
    references.push_back(reference("far", "w/9/9/9/AXValue"));
    references.push_back(reference("l1", "w/0/2/1/AXTitle")); // the same label again
    auto context = ::UnderstandingEngineTests::context(pool, {observation(1, window("a"), references)});
    const auto plan = planOf(context);
    const auto signatures = Signatures::compute(plan, context, "c");
    const auto& segment = plan.normalized.segments.at(0);
    std::size_t fieldCard = 0;
    while (segment.cards[fieldCard].evidenceID != "field") ++fieldCard;

    // Rebuild the expected digest: labels sorted by bytes, "Label B" twice, capped at twelve.
    std::vector<std::string> labels{"Label B", "Label B"};
    for (char letter = 'C'; letter <= 'N'; ++letter) labels.push_back(std::string("Label ") + letter);
    labels.resize(12);
    std::string labelList;
    for (const auto& label : labels) labelList += (labelList.empty() ? "\"" : ",\"") + label + "\"";
    const auto& card = segment.cards[fieldCard];
    const std::string expected =
        R"({"attribute":"AXValue","blockPath":["w","0","2","1"],"bundleID":"org.example.editor","change":")" +
        std::string(toString(card.changeKind)) + R"(","focused":false,"kind":"editing","labels":[)" + labelList +
        R"(],"role":"AXTextArea","text":"SGVsbG8=","visibility":"intersectsViewport"})";
    EXPECT_EQ(signatures.cardDigests.at(segment.id)[fieldCard], Platform::sha256Hex(expected));
}

TEST(ExtractionReuseSignaturesTest, EmptyTextsAndSegmentsWithoutSource) {
    auto context = ::UnderstandingEngineTests::context({evidence("e1", "")}, {observation(1, window("a"), {reference("e1")})});
    context.observations[0].source->bundleID.reset();
    const auto plan = planOf(context);
    const auto signatures = Signatures::compute(plan, context, "c");
    const auto& id = plan.normalized.segments.at(0).id;
    if (!plan.normalized.segments[0].cards.empty()) {
        EXPECT_EQ(signatures.textDigests.at(id)[0], "");
        EXPECT_EQ(signatures.cardBytes.at(id)[0], 0);
    }
    EXPECT_EQ(signatures.presentedBytes.at(id), 0);
    std::string cards;
    for (const auto& digest : signatures.cardDigests.at(id)) cards += (cards.empty() ? "\"" : ",\"") + digest + "\"";
    EXPECT_EQ(signatures.segmentKeys.at(id), Platform::sha256Hex(R"({"cards":[)" + cards + R"(],"contract":"c"})"));
}

} // namespace
} // namespace UnderstandingEngine

namespace UnderstandingEngine {
namespace {

using namespace UnderstandingEngineTests;
using Decision = ExtractionReuseDecision;

TEST(ExtractionReuseClassificationTest, RecordedSegmentsAreReusableUnderTheirContract) {
    const auto context = ::UnderstandingEngineTests::context(
        {evidence("e1", "First window text."), evidence("e2", "Second window text.")},
        {observation(1, window("a"), {reference("e1")}), observation(2, window("b"), {reference("e2")})});
    const auto plan = SegmentedUnderstandingService::prepare(context, 60000, 150000, std::nullopt, {});
    const auto signatures = ExtractionReuseSignatures::compute(plan, context, "v15");
    const auto& first = plan.normalized.segments.at(0).id;
    ExtractionReuseEntry entry;
    entry.key = signatures.segmentKeys.at(first);
    entry.contractVersion = "v15";
    entry.origin.segmentID = "s3";
    entry.cardDigests = signatures.cardDigests.at(first);
    const std::map<std::string, ExtractionReuseEntry> entries{{entry.key, entry}};
    std::map<std::string, std::set<std::string>> cardIndex;
    for (const auto& digest : entry.cardDigests) cardIndex[digest].insert(entry.key);

    const auto same = ExtractionReuseClassification::classify(plan, context, "v15", entries, cardIndex);
    ASSERT_EQ(same.segments.size(), 2u);
    EXPECT_EQ(same.segments[0].decision, Decision::reusable);
    EXPECT_EQ(same.segments[0].knownBytes, same.segments[0].presentedBytes);
    EXPECT_EQ(same.segments[1].decision, Decision::newContent);
    EXPECT_EQ(same.reusableCards(), 1);
    EXPECT_EQ(same.knownCards(), 0); // reusable segments are not counted as known
    EXPECT_EQ(same.newCards(), 1);
    EXPECT_EQ(same.batchesTotal, 1);
    EXPECT_EQ(same.batchesAvoided, 0); // the one batch also holds the new segment
    const auto assessments = same.reusedAssessments();
    ASSERT_EQ(assessments.size(), 1u);
    EXPECT_EQ(assessments[0],
              (SegmentAssessment{"s1", false,
                                 "Unchanged content, already extracted in an earlier session, not re-extracted: no summary kept"}));

    const auto other = ExtractionReuseClassification::classify(plan, context, "v16", entries, cardIndex);
    EXPECT_EQ(other.segments[0].decision, Decision::reevaluate);
    EXPECT_EQ(other.segments[0].knownCards, other.segments[0].cards);
    EXPECT_TRUE(other.reusedAssessments().empty());
}

TEST(ExtractionReuseClassificationTest, AvoidableBatchesNeedOneReusableSegmentAndNothingNew) {
    ExtractionReuseClassification classification;
    for (const auto& [id, decision] : std::vector<std::pair<std::string, Decision>>{
             {"s1", Decision::reusable}, {"s2", Decision::empty}, {"s3", Decision::newContent},
             {"s4", Decision::reevaluate}, {"s5", Decision::empty}}) {
        classification.segments.push_back(ExtractionReuseSegmentDecision{id, decision, std::nullopt, 0, 0, 0, 0});
    }
    SegmentedUnderstandingPlan plan;
    for (const std::set<std::string>& segmentIDs : std::vector<std::set<std::string>>{
             {"s1"}, {"s1", "s2"}, {"s2", "s5"}, {"s1", "s3"}, {"s1", "s4"}, {}}) {
        plan.batches.push_back(PreparedExtractionBatch{.segmentIDs = segmentIDs});
    }
    EXPECT_EQ(classification.avoidableBatchIndexes(plan), (std::set<std::int64_t>{0, 1}));

    ExtractionReuseEntry entry;
    entry.assessment = SegmentAssessment{"s9", true, ""};
    classification.segments[0].entry = entry;
    EXPECT_EQ(classification.reusedAssessments().at(0).summary,
              "Unchanged content, already extracted in an earlier session, not re-extracted: no summary kept");
    EXPECT_TRUE(classification.reusedAssessments().at(0).hasRelevantContent);
}

} // namespace
} // namespace UnderstandingEngine
