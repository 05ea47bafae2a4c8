#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/CompactUnderstandingInput.hpp"
#include "UnderstandingEngine/LiteralBlockUnderstandingInput.hpp"
#include "UnderstandingEngineTests/ContextFixtures.hpp"

namespace {

using namespace UnderstandingEngine;
namespace Compact = UnderstandingEngine::CompactUnderstandingInput;
namespace Literal = UnderstandingEngine::LiteralBlockUnderstandingInput;
using Platform::JSON::Value;

Value json(std::string_view text) { return Platform::JSON::parse(text); }

const Value factoredExample = json(R"({
  "format": "factored-v1",
  "context": {"id": "ctx-1", "schemaVersion": 1, "diagnostics": []},
  "evidenceMetadata": [{"attribute": "AXValue", "kind": "editing", "role": "AXTextArea"},
                       {"attribute": "AXTitle", "kind": "label", "role": "AXButton"}],
  "evidence": [["e1", 0, "Review the plan"], ["e2", 1, "Save"], ["e3", 0, "Review the plan"]],
  "referenceLayouts": [["blockIDs", "evidenceID", "isFocused", "visibility"]],
  "references": [[0, [0], "e1", true, "intersectsViewport"], [0, [1], "e2", false, "intersectsViewport"],
                 [0, [2], "e3", false, "offscreen"], [0, [3], "e2", false, "intersectsViewport"]],
  "referenceChunks": [[0, 1], [2, 3, 1]],
  "blockPaths": [], "pathSegments": [],
  "observationLayouts": [
    ["diagnostics", "evidence", "id", "observedAtISO8601", "snapshotRecordID", "snapshotTimestamp",
     "sourceVazozerdAtISO8601", "status", "terminalRegions", "timestamp"],
    ["diagnostics", "evidence", "id", "observedAtISO8601", "status", "terminalRegions", "timestamp"]],
  "observations": [
    [0, 0, [0], "obs-A", "2025-01-31T09:15:02.123Z", "obs-A", 1738314902123, "2025-01-31T09:15:02.123Z", "captured", 0, 1738314902123],
    [0, 1, [1], "obs-B", "2025-01-31T09:15:04.500Z", "obs-A", 1738314902123, "2025-01-31T09:15:02.123Z", "unchanged", 1, 1738314904500],
    [1, 0, [], "obs-C", "2025-01-31T09:15:09.000Z", "excluded", 0, 1738314909000]],
  "observationValues": {
    "diagnostics": [[], [{"code": "c1", "message": "m1"}]],
    "terminalRegions": [[], [{"id": "r1", "rowEvidenceIDs": ["e2", "e2", "e2", "e1"], "supplementaryEvidenceIDs": [],
                              "supplementaryRepeatsRows": false}]],
    "source": [], "vazozerTextSummary": [], "focusedTerminal": []}})");

std::string same(const Value& value) { return Compact::canonical(value); }

template <class F>
void expectInvalid(F&& call) {
    EXPECT_THROW(call(), CompactUnderstandingInputError);
}

TEST(ReadableBlocks, ReferenceExampleGivesEveryTable) {
    const Value result = json(Literal::compactLiteral(Compact::canonical(factoredExample)));
    EXPECT_EQ(result.size(), 20u);
    EXPECT_EQ(result["format"], "readable-blocks-v1");
    EXPECT_EQ(result["blockIDsStorage"], "original-session-context");
    EXPECT_EQ(same(result["context"]), same(factoredExample["context"]));
    EXPECT_EQ(same(result["evidence"]), same(json(R"([["e1",0],["e2",1],["e3",0]])")));
    EXPECT_EQ(result["evidenceMetadataIndexes"], "0 1 0");
    EXPECT_EQ(same(result["literalTextBlocks"]), same(json(R"(["Review the plan","Save"])")));
    EXPECT_EQ(same(result["textSequences"]), same(json("[]")));
    EXPECT_EQ(result["referenceMetadata"],
              json(R"([{"isFocused":true,"visibility":"intersectsViewport"},{"isFocused":false,"visibility":"intersectsViewport"},
                       {"isFocused":false,"visibility":"offscreen"}])"));
    EXPECT_EQ(same(result["referenceColumns"]), same(json(R"(["0:2","0:2"])")));
    EXPECT_EQ(same(result["referenceChunks"]), same(json(R"(["0 1","2 1 1"])")));
    EXPECT_EQ(same(result["moments"]), same(json(R"([["obs-A","2.123Z","2123"],["obs-B","4.500Z","4500"],["obs-C","9.000Z","9000"]])")));
    EXPECT_EQ(same(result["momentPrefixes"]), same(json(R"({"iso":"2025-01-31T09:15:0","timestamp":"173831490"})")));
    EXPECT_EQ(result["observationCount"], 3);
    EXPECT_EQ(same(result["observationColumns"]), same(json(R"({
        "diagnostics": {"values": [0, 1], "indexes": "0 1 0"},
        "evidence": {"values": ["0", "1", ""], "indexes": "0:2"},
        "moment": {"values": [0, 1, 2], "indexes": "0:2"},
        "snapshotMoment": {"values": [0], "indexes": "0 0 -1"},
        "status": {"values": ["captured", "unchanged", "excluded"], "indexes": "0:2"},
        "terminalRegions": {"values": [0, 1], "indexes": "0 1 0"}})")));
    EXPECT_EQ(same(result["observationValues"]),
              same(json(R"({"diagnostics":[[],[0]],"terminalRegions":[[],[[0,0,1]]],"source":[],"vazozerTextSummary":[],"focusedTerminal":[]})")));
    EXPECT_EQ(same(result["diagnosticEntries"]), same(json(R"([{"code":"c1","message":"m1"}])")));
    EXPECT_EQ(same(result["terminalMetadata"]), same(json(R"([{"id":"r1","supplementaryRepeatsRows":false}])")));
    EXPECT_EQ(same(result["terminalChunks"]), same(json(R"(["1*3 0"])")));
    EXPECT_EQ(same(result["terminalEvidenceSequences"]), same(json(R"(["0",""])")));
}

TEST(ReadableBlocks, ExpansionReferenceExample) {
    const Value input = json(R"({
      "format": "readable-blocks-v1", "blockIDsStorage": "original-session-context", "context": {"id": "ctx-1"},
      "literalTextBlocks": ["Review ", "the plan", "Save"], "textSequences": ["0 1"],
      "evidence": [["e1", "0"], ["e2", 2]], "evidenceMetadata": [{"kind": "editing"}, {"kind": "label"}],
      "evidenceMetadataIndexes": "0 1",
      "referenceColumns": ["0:1", "0*2"], "referenceMetadata": [{"isFocused": false}], "referenceChunks": ["0 1 1"],
      "momentPrefixes": {"iso": "2025-01-31T09:15:0", "timestamp": "173831490"}, "moments": [["obs-A", "2.123Z", "2123"]],
      "diagnosticEntries": [{"code": "c1"}], "terminalMetadata": [{"id": "r1"}], "terminalChunks": ["1*3 0"],
      "terminalEvidenceSequences": ["0", ""],
      "observationValues": {"diagnostics": [[0]], "terminalRegions": [[[0, 0, 1]]], "source": [{"appName": "Notes"}],
                            "vazozerTextSummary": [], "focusedTerminal": []},
      "observationCount": 1,
      "observationColumns": {"diagnostics": {"values": [0], "indexes": "0"}, "evidence": {"values": ["0"], "indexes": "0"},
                             "moment": {"values": [0], "indexes": "0"}, "source": {"values": [0], "indexes": "0"},
                             "status": {"values": ["captured"], "indexes": "0"}, "terminalRegions": {"values": [0], "indexes": "0"}}})");
    const Value expected = json(R"({
      "evidence": [{"id": "e1", "kind": "editing", "text": "Review the plan"}, {"id": "e2", "kind": "label", "text": "Save"}],
      "id": "ctx-1",
      "observations": [{"diagnostics": [{"code": "c1"}],
                        "evidence": [{"evidenceID": "e1", "isFocused": false}, {"evidenceID": "e2", "isFocused": false},
                                     {"evidenceID": "e2", "isFocused": false}],
                        "id": "obs-A", "observedAtISO8601": "2025-01-31T09:15:02.123Z", "source": {"appName": "Notes"},
                        "status": "captured",
                        "terminalRegions": [{"id": "r1", "rowEvidenceIDs": ["e2", "e2", "e2", "e1"], "supplementaryEvidenceIDs": []}],
                        "timestamp": 1738314902123}]})");
    EXPECT_EQ(Literal::expand(Compact::canonical(input)), Compact::canonical(expected));
}

Value withoutBlockIDs(Value context) {
    for (auto& observation : context["observations"]) {
        for (auto& reference : observation["evidence"]) reference.erase("blockIDs");
    }
    return context;
}

TEST(ReadableBlocks, GeneratedContextsComeBackWithoutBlockIDs) {
    for (const std::uint64_t seed : {3u, 11u}) {
        const std::string prepared = UnderstandingEngineTests::preparedJSON(UnderstandingEngineTests::journalContext(seed, 120));
        const std::string readable = Literal::compact(prepared);
        EXPECT_EQ(readable, Literal::compactLiteral(Compact::compactV1(prepared)));
        EXPECT_LT(readable.size(), prepared.size());
        const std::string expanded = Literal::expand(readable);
        EXPECT_EQ(expanded, Compact::canonical(withoutBlockIDs(json(prepared)))) << seed;
        expectInvalid([&] { Literal::compact(expanded); });
    }
}

TEST(ReadableBlocks, MomentPrefixesCutOnlyWhereTheSuffixGivesTheTextBack) {
    // The common prefix "e" ends inside the cluster "e" + U+0301; the suffix keeps the accent.
    const std::string context = Compact::canonical(json(R"({"evidence":[],"observations":[
        {"evidence":[],"id":"A","observedAtISO8601":"e\u0301","timestamp":1738314902123.5},
        {"evidence":[],"id":"B","observedAtISO8601":"ex","timestamp":1738314909000}]})"));
    const Value readable = json(Literal::compact(context));
    EXPECT_EQ(readable["momentPrefixes"]["iso"], "e");
    EXPECT_EQ(readable["moments"][0][1], "\u0301");
    EXPECT_EQ(Literal::expand(Compact::canonical(readable)), context);
}

TEST(ReadableBlocks, LongTextsAreCutIntoTokenBlocksThatJoinBackExactly) {
    EXPECT_EQ(Literal::textBlocks(""), std::vector<std::string>{""});
    EXPECT_EQ(Literal::textBlocks(std::string(512, 'a')).size(), 1u);
    EXPECT_EQ(Literal::textBlocks(std::string(513, 'a')).size(), 1u) << "one token never closes before its end";
    // The digest rule closes a block after "meeting " (first byte 0x90) but not after "notes " (0x39).
    EXPECT_EQ(Platform::sha256("meeting ")[0], 0x90);
    EXPECT_EQ(Platform::sha256("notes ")[0], 0x39);
    std::string text = "  ";
    while (text.size() <= 600) text += "notes meeting caf\u00e9\u2003x\u00a0y\n";
    const auto blocks = Literal::textBlocks(text);
    std::string joined;
    for (const auto& block : blocks) {
        joined += block;
        EXPECT_FALSE(block.empty());
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(blocks.front(), "  notes meeting ") << "leading white space is its own token";
    // A block closes once it passes 255 bytes, so it may end above that.
    std::string words;
    for (int i = 0; i < 200; ++i) words += "notes ";
    const auto long_ = Literal::textBlocks(words);
    EXPECT_EQ(long_.front().size(), 258u);
}

TEST(ReadableBlocks, SeventeenBlocksTakeTwoSequences) {
    // Tokens above 255 bytes close a block each.
    std::string text;
    for (int i = 0; i < 17; ++i) text += std::string(300, 'a') + std::to_string(i) + " ";
    ASSERT_EQ(Literal::textBlocks(text).size(), 17u);
    const Value factored = json(R"({"format":"factored-v1","context":{},"evidenceMetadata":[{}],"evidence":[],
        "observations":[],"observationLayouts":[],"referenceLayouts":[],"references":[],"referenceChunks":[],
        "observationValues":{"diagnostics":[],"terminalRegions":[],"source":[],"vazozerTextSummary":[],"focusedTerminal":[]}})");
    Value input = factored;
    input["evidence"] = Value::array({Value::array({"e1", 0, text})});
    const Value result = json(Literal::compactLiteral(Compact::canonical(input)));
    EXPECT_EQ(result["textSequences"], json(R"(["0:15","16"])"));
    EXPECT_EQ(result["evidence"][0][1], "0 1");
    EXPECT_EQ(result["observationColumns"], json("{}"));
    EXPECT_EQ(result["momentPrefixes"], json(R"({"iso":"","timestamp":""})"));
    EXPECT_EQ(json(Literal::expand(Compact::canonical(result)))["evidence"][0]["text"], text);
}

TEST(ReadableBlocks, CompactionRefusesMalformedFactoredInput) {
    const std::vector<std::pair<std::string, Value>> edits = {
        {"/format", Value("factored-v2")},
        {"/evidence/2/0", Value("e1")},
        {"/evidence/1/1", Value(true)},
        {"/evidence/1", json(R"(["e2",1])")},
        {"/references/0/2", Value("e9")},
        {"/observations/0/2", json("[5]")},
        {"/observations/0/6", Value("late")},
        {"/observationValues/terminalRegions/1/0/rowEvidenceIDs", json(R"(["e9"])")},
        {"/observationValues/diagnostics", json("[3]")},
    };
    for (const auto& [pointer, value] : edits) {
        Value broken = factoredExample;
        broken[Value::json_pointer(pointer)] = value;
        expectInvalid([&] { Literal::compactLiteral(Compact::canonical(broken)); });
    }
    Value noContext = factoredExample;
    noContext.erase("context");
    expectInvalid([&] { Literal::compactLiteral(Compact::canonical(noContext)); });
}

TEST(ReadableBlocks, ExpansionRefusesBrokenInputAndOutputBeyondTheCap) {
    const Value good = json(Literal::compactLiteral(Compact::canonical(factoredExample)));
    ASSERT_NO_THROW(Literal::expand(Compact::canonical(good)));
    const std::vector<std::pair<std::string, Value>> edits = {
        {"/format", Value("readable-blocks-v2")},
        {"/context/observations", Value::array()},
        {"/evidence/2/0", Value("e1")},
        {"/evidence/0/1", Value(3)},
        {"/evidence/0/1", Value(true)},
        {"/referenceColumns/0", Value("-1 0 1")},
        {"/referenceColumns/1", Value("0 1")},
        {"/observationCount", Value(1'000'001)},
        {"/observationColumns/status/indexes", Value("-2 0 0")},
        {"/observationColumns/id", json(R"({"values":["x"],"indexes":"0 0 0"})")},
        {"/observationValues/extra", Value::array()},
        {"/moments/0/2", Value(2123)},
    };
    for (const auto& [pointer, value] : edits) {
        Value broken = good;
        broken[Value::json_pointer(pointer)] = value;
        expectInvalid([&] { Literal::expand(Compact::canonical(broken)); });
    }
    Value missingStorage = good;
    missingStorage.erase("blockIDsStorage");
    expectInvalid([&] { Literal::expand(Compact::canonical(missingStorage)); });
    Value badTimestamp = good;
    badTimestamp["momentPrefixes"]["timestamp"] = "tru";
    badTimestamp["moments"][0][2] = "e";
    expectInvalid([&] { Literal::expand(Compact::canonical(badTimestamp)); });
    badTimestamp["momentPrefixes"]["timestamp"] = "12";
    badTimestamp["moments"][0][2] = "a";
    EXPECT_THROW(Literal::expand(Compact::canonical(badTimestamp)), Platform::JSON::DecodingError);
    expectInvalid([&] { Literal::expand("[]"); });
    EXPECT_THROW(Literal::expand("3"), Platform::JSON::DecodingError);

    // A chunk that names one reference a million times, named by every observation.
    Value hostile = good;
    hostile["referenceChunks"] = Value::array({"0*1000000"});
    hostile["observationColumns"]["evidence"] = json(R"({"values":["0*1000000"],"indexes":"0*3"})");
    expectInvalid([&] { Literal::expand(Compact::canonical(hostile), 1 << 20); });

    // A text sequence that repeats a block a million times, repeated a million times.
    Value blocks = good;
    blocks["textSequences"] = Value::array({"0*1000000"});
    blocks["evidence"][0][1] = "0*1000000";
    expectInvalid([&] { Literal::expand(Compact::canonical(blocks), 1 << 20); });
}

} // namespace
