#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/NormalizedUnderstandingInput.hpp"
#include "UnderstandingEngineTests/SessionFixtures.hpp"

namespace {

using namespace UnderstandingEngine;
using namespace UnderstandingEngineTests;
using UnderstandingCore::ContextTerminalRegion;
using VazozerCore::TextKind;
namespace Normalized = UnderstandingEngine::NormalizedUnderstandingInput;

std::vector<NormalizedChangeKind> kinds(const NormalizedSegment& segment) {
    std::vector<NormalizedChangeKind> result;
    for (const auto& card : segment.cards) result.push_back(card.changeKind);
    return result;
}

void expectBalancedStatistics(const NormalizedSession& session) {
    std::int64_t cards = 0;
    for (const auto& segment : session.segments) cards += static_cast<std::int64_t>(segment.cards.size());
    const auto& s = session.statistics;
    EXPECT_EQ(s.sourceOccurrences, s.missingEvidenceReferences + s.terminalSupplementaryNotPresented +
                                       s.exactRepeatedOccurrences + s.appendTransitions + s.animationTransitions + cards);
}

TEST(SessionNormalization, SegmentsFollowRunsOfTheSameSource) {
    const auto a = window("ax:42:1");
    const auto b = window("ax:42:2");
    auto renamed = a;
    renamed.appName = "Renamed";
    const std::vector<std::pair<std::vector<std::optional<VazozerCore::VazozerSource>>, std::size_t>> cases = {
        {{a, b, a}, 3},
        {{a, std::nullopt, a}, 3},
        {{std::nullopt, std::nullopt}, 1},
        {{a, renamed}, 1},
        {{}, 0},
    };
    for (const auto& [sources, expected] : cases) {
        std::vector<UnderstandingCore::ContextObservation> observations;
        for (std::size_t i = 0; i < sources.size(); ++i) observations.push_back(observation(int(i) + 1, sources[i]));
        const auto session = Normalized::build(context({}, observations));
        EXPECT_EQ(session.segments.size(), expected);
        EXPECT_EQ(session.statistics.observations, static_cast<std::int64_t>(sources.size()));
    }
    const auto session = Normalized::build(context({}, {observation(1, a), observation(2, renamed)}));
    EXPECT_EQ(session.segments[0].source->appName, "Editor");
    EXPECT_EQ(session.segments[0].id, "segment-" + uuid(1).uuidString());
    EXPECT_EQ(session.segments[0].observationIDs, (std::vector<Platform::UUID>{uuid(1), uuid(2)}));
    EXPECT_EQ(session.segments[0].endedAt.secondsSince1970, 1002.0);
}

TEST(SessionNormalization, TextChangesUpdateOrReplaceCards) {
    const std::string long300(300, 'x');
    const std::string long255(255, 'y');
    struct Case {
        std::vector<std::string> texts;
        std::vector<NormalizedChangeKind> expected;
    };
    using K = NormalizedChangeKind;
    const std::vector<Case> cases = {
        {{long300, long300 + std::string(20, 'z')}, {K::appendFinal}},
        {{long255, long255 + std::string(20, 'z')}, {K::initial, K::replacement}},
        {{"one", "two", "one"}, {K::initial, K::replacement, K::replacement}},
        {{long300, long300.substr(0, 200)}, {K::initial, K::replacement}},
        {{"text", ""}, {K::initial, K::cleared}},
        {{""}, {K::cleared}},
    };
    for (const auto& [texts, expected] : cases) {
        std::vector<UnderstandingCore::ContextEvidence> pool;
        std::vector<UnderstandingCore::ContextObservation> observations;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const std::string id = "e" + std::to_string(i + 1);
            pool.push_back(evidence(id, texts[i]));
            observations.push_back(observation(int(i) + 1, window("w"), {reference(id)}));
        }
        const auto session = Normalized::build(context(pool, observations));
        ASSERT_EQ(session.segments.size(), 1u);
        const auto& cards = session.segments[0].cards;
        EXPECT_EQ(kinds(session.segments[0]), expected);
        for (std::size_t i = 1; i < cards.size(); ++i) EXPECT_EQ(cards[i].beforeHandle, cards[i - 1].handle);
        EXPECT_FALSE(cards[0].beforeHandle && expected.front() != K::appendFinal);
        EXPECT_EQ(cards.back().text, texts.back());
        expectBalancedStatistics(session);
    }
}

TEST(SessionNormalization, AnAppendedCardShowsTheLatestSightingAndARepeatOnlyAddsOne) {
    const std::string base(300, 'x');
    const auto session = Normalized::build(context(
        {evidence("e1", base), evidence("e2", base + "more")},
        {observation(1, window("w"), {reference("e1")}), observation(2, window("w"), {reference("e2")}),
         observation(3, window("w"), {reference("e2", "window/0/1/2/3/AXValue/utf16:77")})}));
    const auto& card = session.segments[0].cards.at(0);
    EXPECT_EQ(card.changeKind, NormalizedChangeKind::appendFinal);
    EXPECT_EQ(card.observationID, uuid(2));
    EXPECT_EQ(card.observedAt.secondsSince1970, 1002.0);
    EXPECT_EQ(card.occurrences.size(), 3u);
    EXPECT_FALSE(card.beforeHandle);
    EXPECT_EQ(session.statistics.appendTransitions, 1);
    EXPECT_EQ(session.statistics.exactRepeatedOccurrences, 1);
    EXPECT_EQ(session.statistics.literalTextBytes, 304);
}

TEST(SessionNormalization, StatusLineFramesFoldOnlyInTerminalRows) {
    const std::string thinking = "\u2733 Thinking\u2026 (3s)";
    const std::string thinkingLater = "\u2736 Thinking\u2026 (5s \u00b7 \u2193 20 tokens \u00b7 thought for 2s)";
    const std::string writing = "\u00b7 Writing\u2026";
    struct Case {
        std::string second;
        bool row;
        TextKind kind;
        NormalizedChangeKind expected;
    };
    const std::vector<Case> cases = {
        {thinkingLater, true, TextKind::reading, NormalizedChangeKind::animationFinal},
        {writing, true, TextKind::reading, NormalizedChangeKind::replacement},
        {thinkingLater, false, TextKind::reading, NormalizedChangeKind::replacement},
        {thinkingLater, true, TextKind::label, NormalizedChangeKind::replacement},
    };
    for (const auto& [second, row, kind, expected] : cases) {
        auto first = observation(1, window("w"), {reference("e1")});
        auto next = observation(2, window("w"), {reference("e2")});
        if (row) {
            first.terminalRegions = {ContextTerminalRegion{.id = "r", .rowEvidenceIDs = {"e1"}}};
            next.terminalRegions = {ContextTerminalRegion{.id = "r", .rowEvidenceIDs = {"e2"}}};
        }
        const auto session = Normalized::build(
            context({evidence("e1", thinking, kind), evidence("e2", second, kind)}, {first, next}));
        EXPECT_EQ(session.segments[0].cards.back().changeKind, expected) << second;
        EXPECT_EQ(session.statistics.animationTransitions, expected == NormalizedChangeKind::animationFinal ? 1 : 0);
    }
}

TEST(SessionNormalization, SupplementaryTerminalBuffersAreHeldBackBesideRows) {
    auto withRows = observation(1, window("w"), {reference("e1", "window/0/1/2/3/AXValue/utf16:0"),
                                                 reference("e2", "window/0/1/2/4/AXValue/utf16:0"),
                                                 reference("e3", "window/0/1/2/5/AXValue/utf16:0")});
    withRows.terminalRegions = {ContextTerminalRegion{.id = "r", .rowEvidenceIDs = {"e1"}, .supplementaryEvidenceIDs = {"e2", "e1", "e4"}}};
    auto fallback = observation(2, window("w"), {reference("e3", "window/0/1/2/6/AXValue/utf16:0")});
    fallback.terminalRegions = {ContextTerminalRegion{.id = "r", .supplementaryEvidenceIDs = {"e3"}},
                                ContextTerminalRegion{.id = "s", .supplementaryEvidenceIDs = {"e3"}}};
    const auto session = Normalized::build(context(
        {evidence("e1", "row"), evidence("e2", "buffer"), evidence("e3", "other"), evidence("e4", "unseen")},
        {withRows, fallback}));
    const auto& segment = session.segments[0];
    ASSERT_EQ(segment.terminalSupplementaryNotPresented.size(), 1u);
    EXPECT_EQ(segment.terminalSupplementaryNotPresented[0].evidenceID, "e2");
    ASSERT_EQ(segment.diagnostics.size(), 2u);
    EXPECT_EQ(segment.diagnostics[0].code, "terminalSupplementaryNotPresented");
    EXPECT_EQ(segment.diagnostics[1].code, "terminalSupplementaryFallback");
    EXPECT_EQ(segment.cards.size(), 3u);
    EXPECT_EQ(session.statistics.terminalSupplementaryNotPresented, 1);
    expectBalancedStatistics(session);
}

TEST(SessionNormalization, RefusesDuplicateIdsAndTimeGoingBackwards) {
    const auto expectFailure = [](const UnderstandingCore::SessionContext& input, Normalized::Failure::Case expected) {
        try {
            Normalized::build(input);
            ADD_FAILURE() << "no failure";
        } catch (const Normalized::Failure& failure) {
            EXPECT_EQ(failure.kind(), expected);
        }
    };
    expectFailure(context({evidence("e1", "a"), evidence("e1", "b")}, {}), Normalized::Failure::Case::duplicateEvidenceID);
    expectFailure(context({}, {observation(1, std::nullopt, {}, 5), observation(2, std::nullopt, {}, 4)}),
                  Normalized::Failure::Case::unorderedObservations);
    // Two spellings of "é" are two ids; equal timestamps are in order.
    EXPECT_NO_THROW(Normalized::build(context({evidence("caf\u00e9", "a"), evidence("cafe\u0301", "b")},
                                              {observation(1, std::nullopt, {}, 5), observation(2, std::nullopt, {}, 5)})));
    const auto session = Normalized::build(context({}, {observation(1, window("w"), {reference("e9")})}));
    EXPECT_EQ(session.statistics.missingEvidenceReferences, 1);
    EXPECT_TRUE(session.segments[0].cards.empty());
}

TEST(SessionNormalization, FieldIdentityDropsOnlyAFinalNumericOffset) {
    const auto item = evidence("e1", "t");
    const auto identity = [&](std::vector<std::string> blocks) {
        auto ref = reference("e1");
        ref.blockIDs = std::move(blocks);
        return Normalized::fieldIdentity(ref, item);
    };
    EXPECT_EQ(identity({"window/0/AXValue/utf16:0", "window/0/AXValue/utf16:16384"}),
              R"([["window/0/AXValue"],"reading","AXStaticText","AXValue"])");
    EXPECT_EQ(identity({"window/0/AXValue/utf16:7"}), identity({"window/0/AXValue/utf16:+9"}));
    const std::vector<std::pair<std::string, std::string>> paths = {
        {"a/utf16:", "a/utf16:"},
        {"a/utf16:x1", "a/utf16:x1"},
        {"a/utf16:1/utf16:2", "a/utf16:1"},
        {"a/utf16:-3", "a"},
        {"a/utf16:99999999999999999999", "a/utf16:99999999999999999999"},
        {"focus", "focus"},
    };
    for (const auto& [block, path] : paths) EXPECT_EQ(Normalized::blockPath(block), path) << block;
}

TEST(SessionNormalization, HandlesHashTheObservationEvidenceAndRawBlockIds) {
    const auto session = Normalized::build(context({evidence("e1", "a/b")}, {observation(1, window("w"), {reference("e1")})}));
    const auto& card = session.segments[0].cards[0];
    EXPECT_EQ(card.handle, "source-" + Platform::sha256Hex("[\"" + uuid(1).uuidString() +
                                                           R"(","e1",["window/0/1/2/3/AXValue/utf16:0"]])"));
    const auto again = Normalized::build(context({evidence("e1", "a/b")}, {observation(1, window("w"), {reference("e1")})}));
    EXPECT_EQ(Platform::JSON::encodeBytes(again, {}, {}), Platform::JSON::encodeBytes(session, {}, {}));
}

TEST(NormalizedRecords, OptionalKeysAreLeftOutAndReadBack) {
    const auto session = Normalized::build(context({evidence("e1", "x"), evidence("e2", "y")},
                                                   {observation(1, std::nullopt), observation(2, window("w"), {reference("e1")})}));
    const Platform::JSON::Value encoded = Platform::JSON::encode(session);
    EXPECT_FALSE(encoded["segments"][0].contains("source"));
    EXPECT_FALSE(encoded["segments"][1]["cards"][0].contains("beforeHandle"));
    EXPECT_TRUE(encoded["segments"][1]["cards"][0]["occurrences"][0].contains("snapshotRecordID"));
    const auto decoded = Platform::JSON::decode<NormalizedSession>(encoded);
    EXPECT_EQ(Platform::JSON::encode(decoded), encoded);

    auto badKind = encoded;
    badKind["segments"][1]["cards"][0]["changeKind"] = "append";
    EXPECT_THROW(Platform::JSON::decode<NormalizedSession>(badKind), Platform::JSON::DecodingError);
    auto missingCounter = encoded;
    missingCounter["statistics"].erase("emptyCards");
    EXPECT_THROW(Platform::JSON::decode<NormalizedSession>(missingCounter), Platform::JSON::DecodingError);
    auto extra = encoded;
    extra["statistics"]["unknown"] = 1;
    EXPECT_NO_THROW(Platform::JSON::decode<NormalizedSession>(extra));
}

} // namespace
