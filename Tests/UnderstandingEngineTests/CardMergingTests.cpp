#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/CardMerging.hpp"
#include "UnderstandingEngine/NormalizedUnderstandingInput.hpp"
#include "UnderstandingEngineTests/SessionFixtures.hpp"

namespace {

using namespace UnderstandingEngine;
using namespace UnderstandingEngineTests;
using VazozerCore::TextKind;
namespace Normalized = UnderstandingEngine::NormalizedUnderstandingInput;

// One observation of window `w` showing one card per text, each in its own element under one container.
NormalizedSession oneObservation(const std::vector<std::pair<std::string, TextKind>>& texts) {
    std::vector<UnderstandingCore::ContextEvidence> pool;
    std::vector<UnderstandingCore::ContextEvidenceReference> refs;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string id = "e" + std::to_string(i + 1);
        pool.push_back(evidence(id, texts[i].first, texts[i].second));
        refs.push_back(reference(id, "window/0/1/" + std::to_string(i) + "/2/3/AXValue/utf16:0"));
    }
    return Normalized::build(context(pool, {observation(1, window("w"), refs)}));
}

std::vector<std::size_t> partCounts(const std::vector<MergedSourceCard>& cards) {
    std::vector<std::size_t> counts;
    for (const auto& card : cards) counts.push_back(card.parts.size());
    return counts;
}

TEST(CardMerging, SmallCardsOfOneContainerMergeWithinTheByteBound) {
    const auto r = TextKind::reading;
    struct Case {
        std::vector<std::size_t> sizes;
        std::vector<std::size_t> parts;
    };
    const std::vector<Case> cases = {
        {{600, 600, 298}, {3}},
        {{600, 600, 299}, {2, 1}},
        {{601, 10, 10}, {1, 2}},
        {{10, 601, 10}, {1, 1, 1}},
    };
    for (const auto& [sizes, parts] : cases) {
        std::vector<std::pair<std::string, TextKind>> texts;
        for (std::size_t i = 0; i < sizes.size(); ++i) texts.emplace_back(std::string(sizes[i], char('a' + i)), r);
        const auto result = CardMerging::merge(oneObservation(texts), CardMergingPolicy::defaultPolicy());
        EXPECT_EQ(partCounts(result.segments.at(0)), parts);
    }
    const auto merged = CardMerging::merge(oneObservation({{"one", r}, {"two", r}}), CardMergingPolicy::defaultPolicy());
    const auto& card = merged.segments[0][0];
    EXPECT_EQ(card.text, "one\ntwo");
    EXPECT_TRUE(card.isMerged());
    EXPECT_EQ(card.handle, "merged-" + Platform::sha256Hex("[\"" + card.parts[0].handle + "\",\"" + card.parts[1].handle + "\"]"));
    EXPECT_EQ(merged.statistics.mergedCards, 1);
    EXPECT_EQ(merged.statistics.largestMergedBytes, 7);
    EXPECT_EQ(merged.statistics.cardsBeforeByApp.at("Editor"), 2);
    EXPECT_EQ(merged.statistics.cardsAfterByApp.at("Editor"), 1);
}

TEST(CardMerging, LabelsAreBracketedOnlyBesideReadingCards) {
    const auto mixed = CardMerging::merge(oneObservation({{"Save", TextKind::label}, {"Body", TextKind::reading}}),
                                          CardMergingPolicy::defaultPolicy());
    EXPECT_EQ(mixed.segments[0][0].text, "[Save]\nBody");
    EXPECT_EQ(mixed.segments[0][0].kind, TextKind::reading);
    const auto labels = CardMerging::merge(oneObservation({{"Save", TextKind::label}, {"Open", TextKind::label}}),
                                           CardMergingPolicy::defaultPolicy());
    EXPECT_EQ(labels.segments[0][0].text, "Save\nOpen");
    EXPECT_EQ(labels.segments[0][0].kind, TextKind::label);
    const auto editing = CardMerging::merge(oneObservation({{"a", TextKind::reading}, {"b", TextKind::editing}, {"c", TextKind::reading}}),
                                            CardMergingPolicy::defaultPolicy());
    EXPECT_EQ(partCounts(editing.segments[0]), (std::vector<std::size_t>{1, 1, 1}));
}

TEST(CardMerging, PolicyEdgesSwitchMergingOff) {
    auto policy = CardMergingPolicy::defaultPolicy();
    policy.maximumMergedBytes = 0;
    const auto texts = std::vector<std::pair<std::string, TextKind>>{{"a", TextKind::reading}, {"b", TextKind::reading}};
    EXPECT_EQ(partCounts(CardMerging::merge(oneObservation(texts), policy).segments[0]), (std::vector<std::size_t>{1, 1}));

    // Paths of four components or fewer stand alone at depth 4; a negative depth ignores paths.
    const auto shallow = Normalized::build(context({evidence("e1", "a"), evidence("e2", "b")},
                                                   {observation(1, window("w"), {reference("e1", "window/0/AXValue/utf16:0"),
                                                                                 reference("e2", "window/1/AXValue/utf16:0")})}));
    EXPECT_EQ(CardMerging::merge(shallow, CardMergingPolicy::defaultPolicy()).segments[0].size(), 2u);
    policy = CardMergingPolicy::defaultPolicy();
    policy.containerDepth = -1;
    EXPECT_EQ(CardMerging::merge(shallow, policy).segments[0].size(), 1u);
}

TEST(CardMerging, RevisitsOfEarlierSegmentsOfTheSameWindowCollapse) {
    const auto w = window("w");
    const auto other = window("other");
    const std::string long5000(5000, 'q');
    auto session = Normalized::build(context(
        {evidence("e1", "shown again"), evidence("e2", long5000)},
        {observation(1, w, {reference("e1"), reference("e2", "window/0/1/9/2/3/AXValue/utf16:0")}), observation(2, other, {reference("e1")}),
         observation(3, w, {reference("e1"), reference("e2", "window/0/1/9/2/3/AXValue/utf16:0")}), observation(4, other),
         observation(5, w, {reference("e1")})}));
    ASSERT_EQ(session.segments.size(), 5u);
    const auto result = CardMerging::merge(session, CardMergingPolicy::defaultPolicy());
    EXPECT_FALSE(result.segments[1][0].isRevisit()) << "another window is no revisit";
    ASSERT_EQ(result.segments[2].size(), 1u);
    const auto& revisit = result.segments[2][0];
    EXPECT_TRUE(revisit.isRevisit());
    EXPECT_EQ(revisit.revisitOfSegment, 0);
    EXPECT_EQ(revisit.parts.size(), 2u);
    EXPECT_EQ(revisit.text, "");
    EXPECT_EQ(revisit.anchor, "shown again");
    EXPECT_EQ(revisit.handle.rfind("revisit-", 0), 0u);
    EXPECT_EQ(result.segments[4][0].revisitOfSegment, 0);
    EXPECT_EQ(result.statistics.revisitCards, 2);
    EXPECT_EQ(result.statistics.revisitBytesNotResent, 5000 + 11 + 11);
    EXPECT_TRUE(result.segments[3].empty());
    EXPECT_EQ(result.statistics.cardsAfterByApp.at("Editor"), 5);

    auto policy = CardMergingPolicy::defaultPolicy();
    policy.maximumRevisitParts = 0;
    EXPECT_EQ(CardMerging::merge(session, policy).segments[2].size(), 2u);
    policy.collapseRevisits = false;
    EXPECT_FALSE(CardMerging::merge(session, policy).segments[2][0].isRevisit());
}

TEST(CardMerging, AnchorsNeverSplitACharacter) {
    struct Case {
        std::string text;
        std::int64_t bytes;
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {"\U0001F9EAabc", 3, ""},
        {std::string(150, 'a'), 200, std::string(150, 'a')},
        {"abc", 0, ""},
        {"e\u0301e\u0301", 4, "e\u0301"},
        {"ab\r\ncd", 3, "ab"},
        {"\U0001F469\u200D\U0001F4BB rest", 10, ""},
    };
    for (const auto& [text, bytes, prefix] : cases) EXPECT_EQ(MergedSourceCard::exactPrefix(text, bytes), prefix) << text;
}

TEST(CardMerging, EmptySessionAndStatisticsJSON) {
    const auto result = CardMerging::merge(NormalizedSession{}, CardMergingPolicy::defaultPolicy());
    EXPECT_TRUE(result.segments.empty());
    const auto encoded = Platform::JSON::encode(result.statistics);
    EXPECT_EQ(encoded["policy"]["maximumMergedBytes"], 1500);
    EXPECT_TRUE(encoded["cardsBeforeByApp"].empty());
    const auto decoded = Platform::JSON::decode<CardMergingStatistics>(encoded);
    EXPECT_EQ(decoded.policy, CardMergingPolicy::defaultPolicy());
    const auto noSource = CardMerging::merge(Normalized::build(context({}, {observation(1, std::nullopt)})),
                                             CardMergingPolicy::defaultPolicy());
    EXPECT_EQ(noSource.statistics.cardsBeforeByApp.at("\u2205"), 0);
    const auto merged = CardMerging::merge(oneObservation({{"a", TextKind::reading}}), CardMergingPolicy::defaultPolicy());
    const auto card = Platform::JSON::encode(merged.segments[0][0]);
    EXPECT_FALSE(card.contains("revisitOfSegment"));
    EXPECT_FALSE(card.contains("anchor"));
    EXPECT_EQ(Platform::JSON::encode(Platform::JSON::decode<MergedSourceCard>(card)), card);
}

} // namespace
