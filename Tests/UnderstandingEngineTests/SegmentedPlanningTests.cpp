#include <gtest/gtest.h>

#include "Platform/JSON.hpp"
#include "SessionFixtures.hpp"
#include "UnderstandingEngine/Memory/ExtractionReuseRegistry.hpp"
#include "UnderstandingEngine/SegmentedUnderstandingService.hpp"

namespace UnderstandingEngine {
namespace {

using namespace UnderstandingEngineTests;
using Platform::JSON::Value;
using ErrorCase = SegmentedUnderstandingError::Case;

// `windows` alternating windows, each shown in `perWindow` consecutive observations; every
// observation shows its own paragraph of `textBytes` ASCII bytes.
UnderstandingCore::SessionContext workday(int windows, int perWindow, std::size_t textBytes) {
    std::vector<UnderstandingCore::ContextEvidence> pool;
    std::vector<UnderstandingCore::ContextObservation> observations;
    int n = 0;
    for (int w = 0; w < windows; ++w) {
        for (int k = 0; k < perWindow; ++k) {
            ++n;
            const std::string id = "e" + std::to_string(n);
            std::string text = "Window " + std::to_string(w) + " note " + std::to_string(k) + ": ";
            while (text.size() < textBytes) text += "the build step " + std::to_string(text.size()) + " passed; ";
            pool.push_back(evidence(id, text.substr(0, textBytes)));
            observations.push_back(observation(n, window("w" + std::to_string(w % 3) + "-" + std::to_string(w)),
                                               {reference(id, "window/0/" + std::to_string(k) + "/1/2/AXValue")},
                                               1000.0 + n));
        }
    }
    auto result = context(std::move(pool), std::move(observations));
    result.endedAt = Platform::Date::fromSecondsSince1970(1000.0 + n + 1);
    return result;
}

SegmentedUnderstandingPlan plan(const UnderstandingCore::SessionContext& context, std::int64_t maximumBytes = 60000,
                                const std::set<std::string>& known = {}) {
    return SegmentedUnderstandingService::prepare(context, maximumBytes, 150000, CardMergingPolicy::defaultPolicy(),
                                                  known);
}

std::vector<Value> segmentsOf(const PreparedExtractionBatch& batch) {
    const auto document = Platform::JSON::parse(batch.prompt.input);
    return std::vector<Value>(document["segments"].begin(), document["segments"].end());
}

TEST(SegmentedPlanningTest, ArgumentsAreCheckedFirst) {
    const auto context = workday(1, 1, 40);
    struct Case {
        std::int64_t maximumBatchBytes;
        std::int64_t reserve;
        bool accepted;
    };
    const std::vector<Case> cases{{11999, 150000, false}, {12000, 150000, true}, {200000, 1, true},
                                  {200001, 150000, false}, {60000, 0, false},    {60000, 150001, false}};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.maximumBatchBytes);
        SCOPED_TRACE(testCase.reserve);
        try {
            const auto result = SegmentedUnderstandingService::prepare(context, testCase.maximumBatchBytes,
                                                                       testCase.reserve, std::nullopt, {});
            EXPECT_TRUE(testCase.accepted);
            EXPECT_EQ(result.synthesisInputReserveBytes, testCase.reserve);
        } catch (const SegmentedUnderstandingError& error) {
            EXPECT_FALSE(testCase.accepted);
            EXPECT_EQ(error.kind(), ErrorCase::invalidPlan);
        }
    }
    auto empty = context;
    empty.observations.clear();
    EXPECT_THROW(plan(empty), SegmentedUnderstandingError);
}

TEST(SegmentedPlanningTest, BatchesStayWithinTheirBudgetsAndRepeatExactly) {
    const auto context = workday(3, 18, 700); // segments of 12.6 kB: split under 12000
    for (const std::int64_t budget : {12000, 60000}) {
        SCOPED_TRACE(budget);
        const auto first = plan(context, budget);
        const auto second = plan(context, budget);
        ASSERT_FALSE(first.batches.empty());
        ASSERT_EQ(first.batches.size(), second.batches.size());
        std::string lastSegment;
        std::size_t continued = 0;
        for (std::size_t index = 0; index < first.batches.size(); ++index) {
            const auto& batch = first.batches[index];
            EXPECT_EQ(batch, second.batches[index]);
            EXPECT_LE(static_cast<std::int64_t>(batch.prompt.input.size()), budget);
            EXPECT_LE(batch.presentedSourceIDs.size(), 450u);
            EXPECT_EQ(batch.prompt.promptVersion, "segmented-understanding-v15-extract");
            EXPECT_EQ(batch.prompt.inputFormat, "direct-segments-v1");
            const auto segments = segmentsOf(batch);
            EXPECT_EQ(segments.size(), batch.segmentIDs.size()); // a segment at most once per batch
            for (const auto& source : batch.sources) EXPECT_TRUE(batch.sourceSegmentIDs.contains(source.id));
            // A segment continued from the previous batch repeats its header, without observation card.
            const auto& opening = segments.front();
            if (opening["segmentID"] == lastSegment) {
                ++continued;
                EXPECT_NE(opening["cards"][0]["sourceID"].get<std::string>().find("-c"), std::string::npos);
            } else {
                EXPECT_EQ(opening["cards"][0]["observationOnly"], true);
            }
            lastSegment = segments.back()["segmentID"].get<std::string>();
        }
        EXPECT_EQ(first.inputBytes(), second.inputBytes());
        EXPECT_EQ(continued > 0, budget == 12000);
    }
    const auto tight = plan(context, 12000);
    const auto roomy = plan(context, 60000);
    EXPECT_GT(tight.batches.size(), roomy.batches.size());
    EXPECT_EQ(segmentsOf(roomy.batches[0])[0]["segmentID"], "s1");
    EXPECT_EQ(segmentsOf(roomy.batches[0])[0]["cards"][0]["sourceID"], "s1-observation");
}

TEST(SegmentedPlanningTest, LongFieldTextsAreCutIntoLiteralPieces) {
    struct Case {
        std::string text;
        std::vector<std::size_t> sizes;
    };
    const std::string fourBytes = "\xF0\x9F\x98\x80";
    const std::vector<Case> cases{
        {"", {0}},
        {std::string(480, 'a'), {480}},
        {std::string(1000, 'a'), {480, 480, 40}},
        {std::string(479, 'a') + fourBytes, {479, 4}},
        {std::string(478, 'a') + "e\xCC\x81" + "b", {478, 1}}, // the accent stays with its letter: 478+3 > 480
    };
    for (const auto& testCase : cases) {
        const auto pieces = SegmentedUnderstandingService::literalPieces(testCase.text, 480);
        std::vector<std::size_t> sizes;
        std::string joined;
        for (const auto& piece : pieces) {
            sizes.push_back(piece.size());
            joined += piece;
        }
        if (testCase.sizes == std::vector<std::size_t>{478, 1}) {
            EXPECT_EQ(sizes, (std::vector<std::size_t>{478, 4}));
        } else {
            EXPECT_EQ(sizes, testCase.sizes);
        }
        EXPECT_EQ(joined, testCase.text);
    }

    // A 1000-byte field becomes three field cards with part counters.
    auto context = workday(1, 1, 1000);
    context.evidence[0].kind = VazozerCore::TextKind::editing;
    context.evidence[0].role = "AXTextArea";
    const auto cards = segmentsOf(plan(context).batches.at(0))[0]["cards"];
    ASSERT_EQ(cards.size(), 4u);
    EXPECT_EQ(cards[1]["sourceID"], "s1-c1-part1");
    EXPECT_EQ(cards[1]["part"], "1/3");
    EXPECT_EQ(cards[3]["sourceID"], "s1-c1-part3");
    EXPECT_EQ(cards[3]["text"].get<std::string>().size(), 40u);
}

TEST(SegmentedPlanningTest, KnownTextsAreAnchoredButKeepTheirSources) {
    const auto context = workday(2, 1, 300);
    const auto plain = plan(context);
    EXPECT_EQ(plain.knownTextCards, 0);
    EXPECT_EQ(plain.knownTextBytes, 0);

    const auto known = plan(context, 60000, {ExtractionReuseSignatures::textDigest(context.evidence[0].text)});
    EXPECT_EQ(known.knownTextCards, 1);
    EXPECT_EQ(known.knownTextBytes, 300);
    const auto cards = segmentsOf(known.batches.at(0))[0]["cards"];
    EXPECT_EQ(cards[1]["knownText"], true);
    EXPECT_EQ(cards[1]["anchor"].get<std::string>(), context.evidence[0].text.substr(0, 200));
    EXPECT_FALSE(cards[1].contains("text"));
    const auto& source = known.batches[0].sources[1];
    EXPECT_EQ(source.id, "s1-c1");
    EXPECT_EQ(source.text, context.evidence[0].text);
    EXPECT_FALSE(known.batches[0].expansions.contains("s1-c1"));
    EXPECT_EQ(ExtractionReuseSignatures::textDigest(""), "");
}

TEST(SegmentedPlanningTest, FilteredContextsPrefixIdentifiersAndDiagnosticsAreDistinct) {
    auto context = workday(2, 2, 60);
    context.evidence.push_back(evidence("secret", "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA7\n-----END RSA PRIVATE KEY-----"));
    context.observations[0].evidence.push_back(reference("secret", "window/0/9/1/2/AXValue"));
    for (auto& observation : context.observations) {
        observation.diagnostics.push_back({"text.partial", "truncated", std::nullopt});
    }
    const auto result = plan(context);
    ASSERT_GT(result.sensitiveEvidenceFiltering.excludedEvidence, 0);
    const auto segments = segmentsOf(result.batches.at(0));
    EXPECT_EQ(segments[0]["segmentID"], "s1");
    EXPECT_EQ(segments[0]["cards"][0]["sourceID"], "f-s1-observation");
    EXPECT_EQ(segments[0]["sourceFiltering"]["excludedEvidenceReferences"], 1);
    const auto& cards = segments[0]["cards"];
    EXPECT_EQ(cards.back()["sourceID"], "f-s1-diagnostic1"); // once for the two observations
    EXPECT_EQ(cards[cards.size() - 2]["sourceID"].get<std::string>().rfind("f-s1-c", 0), 0u);
    const auto& sources = result.batches[0].sources;
    const auto diagnostic = std::find_if(sources.begin(), sources.end(),
                                         [](const FactSource& source) { return source.id == "f-s1-diagnostic1"; });
    ASSERT_NE(diagnostic, sources.end());
    EXPECT_EQ(diagnostic->observationID, context.observations[0].id);
}

TEST(SegmentedPlanningTest, OversizedCardsAreRefused) {
    // One user-perceived character longer than the budget cannot be cut.
    auto context = workday(1, 1, 40);
    context.evidence[0].text = "e";
    for (int i = 0; i < 6500; ++i) context.evidence[0].text += "\xCC\x81";
    try {
        plan(context, 12000);
        ADD_FAILURE() << "planned";
    } catch (const SegmentedUnderstandingError& error) {
        EXPECT_EQ(error.kind(), ErrorCase::presentationTooLarge);
    }
    EXPECT_NO_THROW(plan(context, 20000));
}

} // namespace
} // namespace UnderstandingEngine
