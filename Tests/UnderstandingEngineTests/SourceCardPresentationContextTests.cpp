#include <gtest/gtest.h>

#include "SmallContexts.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/CardMerging.hpp"
#include "UnderstandingEngine/SourceCardPresentationContext.hpp"

namespace UnderstandingEngine {
namespace {

using namespace UnderstandingEngineTesting;
using Presentation = SourceCardPresentationContext;
using Platform::JSON::Value;

NormalizedSourceCard part(std::string evidenceID, std::vector<std::pair<int, std::string>> sightings) {
    NormalizedSourceCard card;
    card.evidenceID = evidenceID;
    for (const auto& [number, block] : sightings) {
        card.occurrences.push_back(NormalizedOccurrence{uuid(number), evidenceID, {}, std::nullopt,
                                                        reference(evidenceID, block.empty() ? std::vector<std::string>{} : std::vector<std::string>{block})});
    }
    return card;
}

MergedSourceCard card(std::vector<NormalizedSourceCard> parts, TextKind kind = TextKind::editing) {
    MergedSourceCard result;
    result.parts = std::move(parts);
    result.kind = kind;
    return result;
}

Presentation::Indices numbering(int count) {
    Presentation::Indices indices;
    for (int number = 1; number <= count; ++number) indices[uuid(number)] = number;
    return indices;
}

TEST(SourceCardPresentationContextTest, ElementPaths) {
    using Path = Presentation::ElementPath;
    EXPECT_EQ(Presentation::path("r/0/3/AXValue/utf16:17"), (Path{"r", "0", "3"}));
    EXPECT_EQ(Presentation::path("r/0/AXTitle"), (Path{"r", "0"}));
    EXPECT_EQ(Presentation::path("r/0/3/utf16:abc"), (Path{"r", "0", "3", "utf16:abc"}));
    EXPECT_EQ(Presentation::path("r/0/utf16:"), (Path{"r", "0", "utf16:"}));
    EXPECT_EQ(Presentation::path("/r//0/"), (Path{"r", "0"}));
    EXPECT_EQ(Presentation::path("r/AXGroup/AXValue"), (Path{"r", "AXGroup"}));
    EXPECT_TRUE(Presentation::path("AXValue/utf16:0").empty());
    EXPECT_TRUE(Presentation::path("").empty());
}

TEST(SourceCardPresentationContextTest, RunsAndPresence) {
    EXPECT_EQ(Presentation::ranges({5, 1, 2, 3, 8, 7}),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 3}, {5, 5}, {7, 8}}));
    EXPECT_TRUE(Presentation::ranges({}).empty());
    const auto indices = numbering(5);
    EXPECT_EQ(Presentation::presence(card({part("e1", {{1, ""}, {2, ""}, {3, ""}, {4, ""}})}), indices),
              Value::parse(R"({"presence":[[1,4]]})"));
    EXPECT_EQ(Presentation::presence(card({part("e1", {{1, ""}, {2, ""}, {3, ""}}), part("e2", {{2, ""}, {3, ""}, {4, ""}})}), indices),
              Value::parse(R"({"presence":[[2,3]],"partPresence":[{"part":1,"presence":[[1,3]]},{"part":2,"presence":[[2,4]]}]})"));
    auto foreign = part("e1", {{1, ""}});
    foreign.occurrences.push_back(NormalizedOccurrence{uuid(2), "e9", {}, std::nullopt, reference("e9")});
    EXPECT_EQ(Presentation::presence(card({foreign}), indices), Value::parse(R"({"presence":[[1,1]]})"));
}

TEST(SourceCardPresentationContextTest, NearestLabelsAreDeepestFirstWithinTheirLimits) {
    const std::string field = "window/0/3/2/AXValue/utf16:0";
    std::vector<ContextEvidenceReference> references{reference("f", {field})};
    std::vector<UnderstandingCore::ContextEvidence> pool{evidence("f", "typed", TextKind::editing)};
    const std::vector<std::pair<std::string, std::string>> labels{
        {"window/0/3/1/AXTitle", "Subject"},          // depth 3
        {"window/0/3/2/AXTitle", "Body"},             // depth 4
        {"window/0/4/AXTitle", "Far"},                // depth 2: no candidate
        {"window/0/3/5/AXTitle", std::string(601, 'x')}, // too long
        {"window/0/3/6/AXTitle", "Cc"},
        {"window/0/3/7/AXTitle", "Bcc"},
    };
    for (std::size_t index = 0; index < labels.size(); ++index) {
        const std::string id = "l" + std::to_string(index);
        references.push_back(reference(id, {labels[index].first}));
        pool.push_back(evidence(id, labels[index].second, TextKind::label));
    }
    const Presentation presentation(context({observation(1, references), observation(2, references)}, pool));
    const auto result = presentation.nearestLabels(card({part("f", {{1, field}, {2, field}})}), "c7", numbering(2));
    ASSERT_EQ(result.shown.size(), 3u);
    EXPECT_EQ(result.shown[0]["text"], "Body");
    EXPECT_EQ(result.shown[0]["sharedAXDepth"], 4);
    EXPECT_EQ(result.shown[0]["presence"], Value::parse("[[1,2]]"));
    EXPECT_EQ(result.shown[0]["sourceObservation"], 1);
    EXPECT_EQ(result.shown[1]["text"], "Subject");
    EXPECT_EQ(result.shown[2]["text"], "Cc");
    EXPECT_EQ(result.omitted, 4); // two candidates left over in each observation
    EXPECT_EQ(result.sources[0], (FactSource{"c7-label1", uuid(1), "l1", std::nullopt, "Body"}));
    EXPECT_EQ(result.keys[0], R"(["l1",["window\/0\/3\/2\/AXTitle"],"intersectsViewport"])");

    EXPECT_TRUE(presentation.nearestLabels(card({part("f", {{1, field}})}, TextKind::reading), "c", numbering(2)).shown.empty());
    EXPECT_TRUE(presentation.nearestLabels(card({part("f", {{1, field}}), part("f", {{2, field}})}), "c", numbering(2)).shown.empty());
    EXPECT_TRUE(presentation.nearestLabels(card({part("f", {{1, ""}})}), "c", numbering(2)).shown.empty());
}

TEST(SourceCardPresentationContextTest, AtMostTwelveNeighboursPerCall) {
    std::vector<ContextObservation> observations;
    std::vector<UnderstandingCore::ContextEvidence> pool{evidence("f", "typed", TextKind::editing)};
    std::vector<std::pair<int, std::string>> sightings;
    for (int number = 1; number <= 6; ++number) {
        std::vector<ContextEvidenceReference> references{reference("f", {"window/0/3/0/AXValue"})};
        for (int label = 0; label < 3; ++label) {
            const std::string id = "l" + std::to_string(number) + "-" + std::to_string(label);
            references.push_back(reference(id, {"window/0/3/" + std::to_string(label + 1) + "/AXTitle"}));
            pool.push_back(evidence(id, "Label " + id, TextKind::label));
        }
        observations.push_back(observation(number, references));
        sightings.emplace_back(number, "window/0/3/0/AXValue");
    }
    const Presentation presentation(context(observations, pool));
    const auto result = presentation.nearestLabels(card({part("f", sightings)}), "x", numbering(6));
    EXPECT_EQ(result.shown.size(), 12u);
    EXPECT_EQ(result.omitted, 6);
}

} // namespace
} // namespace UnderstandingEngine
