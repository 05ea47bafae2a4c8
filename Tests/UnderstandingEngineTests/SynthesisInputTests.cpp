#include <gtest/gtest.h>

#include "Platform/JSON.hpp"
#include "SessionFixtures.hpp"
#include "UnderstandingEngine/SegmentedUnderstandingService.hpp"

namespace UnderstandingEngine {
namespace {

using namespace UnderstandingEngineTests;
using Platform::JSON::Value;

// Key order aside.
std::string sorted(const Value& value) { return Platform::JSON::write(value, {.keys = Platform::JSON::KeyOrder::sorted}); }

// Observations 1 and 2 in one window, 3 in another; e2 is an editing field shown in all three.
UnderstandingCore::SessionContext sampleContext() {
    return context({evidence("e1", "Deploy the build."), evidence("e2", "Draft reply", VazozerCore::TextKind::editing, "AXTextArea"),
                    evidence("e3", "", VazozerCore::TextKind::editing, "AXTextArea")},
                   {observation(1, window("a"), {reference("e1"), reference("e2", "w/0/2/1/AXValue")}),
                    observation(2, window("a"), {reference("e2", "w/0/2/1/AXValue"), reference("e3", "w/0/3/1/AXValue"),
                                                 reference("e3", "w/0/4/1/AXValue")}),
                    observation(3, window("b"), {reference("e2", "w/0/2/1/AXValue")})});
}

SourceCitation text(int observation, std::string evidenceID, std::string quote) {
    return SourceCitation{uuid(observation), std::move(evidenceID), std::move(quote), std::nullopt};
}

GroundedFact fact(std::string id, std::vector<SourceCitation> citations) {
    return GroundedFact{id, "s1",
                        UnderstandingClaim{id, ClaimKind::action, ClaimStatus::observed, "Text.", std::nullopt,
                                           std::move(citations), {}}};
}

TEST(SynthesisInputTest, CitationsAreFactoredWithTheirProvenance) {
    const std::vector<GroundedFact> facts{
        fact("f1", {text(1, "e1", "Deploy"), text(1, "e1", "Deploy"), text(1, "e2", "Draft")}),
        fact("f2", {text(2, "e1", "Deploy"), text(3, "e2", "Draft reply"), text(2, "e2", "Draft reply"),
                    text(2, "e3", ""), SourceCitation{uuid(9), std::nullopt, std::nullopt, std::nullopt}}),
    };
    const auto document = Platform::JSON::parse(SegmentedUnderstandingService::synthesisInput(
        sampleContext(), facts, {{"s1", true, "Deploys."}}, std::nullopt));
    EXPECT_EQ(document["citationTexts"], (Value{{"q1", "Deploy"}, {"q2", "Draft"}, {"q3", "Draft reply"}, {"q4", ""}}));
    EXPECT_EQ(document["facts"][0]["citationTextIDs"], Value::array({"q1", "q2"}));
    EXPECT_EQ(document["facts"][0]["citationSourceIDs"], Value::array({"c1", "c2"})); // the repeated citation once
    EXPECT_EQ(document["facts"][1]["citationTextIDs"], Value::array({"q1", "q3", "q4"}));
    EXPECT_EQ(document["facts"][1]["uncertainty"], nullptr);
    const auto& sources = document["citationSources"];
    EXPECT_EQ(sources["c1"], (Value{{"kind", "reading"}, {"observationID", "o1"}, {"textID", "q1"}}));
    EXPECT_EQ(sources["c2"]["fieldID"], "field1");
    EXPECT_EQ(sources["c2"]["completeText"], false);
    EXPECT_EQ(sources["c3"]["observationID"], "o2"); // e1 is not referenced by observation 2: no kind
    EXPECT_FALSE(sources["c3"].contains("kind"));
    EXPECT_EQ(sources["c4"]["fieldID"], "field2"); // same field, other segment
    EXPECT_EQ(sources["c5"]["fieldID"], "field1"); // same field, same segment
    EXPECT_EQ(sources["c5"]["completeText"], true);
    EXPECT_EQ(sources["c6"]["empty"], true);       // e3 twice in its observation: no field id
    EXPECT_FALSE(sources["c6"].contains("fieldID"));
    EXPECT_EQ(sources["c7"], Value::object());     // unknown observation, no alias
    EXPECT_EQ(document["citationObservations"].size(), 3u);
    EXPECT_EQ(document["segments"], Value::array({Value{{"segmentID", "s1"}, {"summary", "Deploys."}}}));
    EXPECT_FALSE(document.contains("memory"));

    // A packet without claims adds nothing; one with claims goes in as its prompt object.
    MemoryPacket packet;
    const MemoryReportRef report{uuid(70), uuid(71), "digest"};
    packet.groups.push_back({"g1", report, {"m1"}, 1, 0});
    const auto empty = Platform::JSON::parse(SegmentedUnderstandingService::synthesisInput(sampleContext(), {}, {}, packet));
    EXPECT_EQ(empty["facts"], Value::array());
    EXPECT_EQ(empty["citationSources"], Value::object());
    EXPECT_FALSE(empty.contains("memory"));
    packet.claims.push_back({.alias = "m1", .reference = {report, "c1"}, .group = "g1", .kind = ClaimKind::result,
                             .status = ClaimStatus::reported, .text = "Shipped to https://example.org/a"});
    const auto input = SegmentedUnderstandingService::synthesisInput(sampleContext(), {}, {}, packet);
    EXPECT_EQ(sorted(Platform::JSON::parse(input)["memory"]), sorted(packet.encoded()));
    EXPECT_NE(input.find("https://example.org/a"), std::string::npos); // "/" left unescaped
}

TEST(SynthesisInputTest, PromptVersionsAndPriceBound) {
    const auto plain = SegmentedUnderstandingService::synthesisPrompt("{}", {}, {});
    EXPECT_EQ(plain.promptVersion, "grounded-synthesis-v10-chronology");
    EXPECT_EQ(plain.inputFormat, "grounded-facts-v1");
    EXPECT_EQ(plain.instructions.find("MEMORY ACROSS SESSIONS"), std::string::npos);
    const auto memory = SegmentedUnderstandingService::synthesisPrompt("{}", {"m1"}, {"batch1-f1"});
    EXPECT_EQ(memory.promptVersion, "grounded-synthesis-v11-memory-chronology+enum-facts");
    EXPECT_EQ(memory.inputFormat, "grounded-facts+memory-v1");
    EXPECT_NE(memory.instructions.find("\nMEMORY ACROSS SESSIONS: "), std::string::npos);
    EXPECT_EQ(memory.instructions.substr(memory.instructions.size() - 27), "links=[] is a valid answer.");

    SegmentedUnderstandingPlan plan;
    plan.synthesisInputReserveBytes = 150000;
    const auto model = UnderstandingModel::mini5;
    const double synthesisOnly = plan.plannedCostReserve(model, model, 8000, 16000, 0);
    const std::string placeholder(150000, ' ');
    EXPECT_DOUBLE_EQ(synthesisOnly,
                     costEstimate(model, SegmentedUnderstandingService::synthesisPrompt(placeholder, {}, {}), 16000));
    EXPECT_DOUBLE_EQ(plan.plannedCostReserve(model, model, 8000, 16000, -5), synthesisOnly);
    plan.batches.resize(2);
    EXPECT_GT(plan.plannedCostReserve(model, model, 8000, 16000, 0), synthesisOnly);
}

} // namespace
} // namespace UnderstandingEngine
