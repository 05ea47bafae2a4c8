#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "Platform/JSON.hpp"
#include "UnderstandingEngine/CompactUnderstandingInput.hpp"
#include "UnderstandingEngineTests/ContextFixtures.hpp"

namespace {

using namespace UnderstandingEngine;
namespace Compact = UnderstandingEngine::CompactUnderstandingInput;
using Platform::JSON::Value;

Value json(std::string_view text) { return Platform::JSON::parse(text); }

// The two-evidence, one-observation context of the factored form's reference example.
const std::string exampleContext = Compact::canonical(json(R"({
  "schemaVersion": 1, "id": "CTX", "startedAt": 1000, "endedAt": 2000, "diagnostics": [],
  "intervalStartISO8601": "1970-01-01T00:00:01.000Z", "intervalEndISO8601": "1970-01-01T00:00:02.000Z",
  "evidence": [
    {"id": "e1", "text": "Inbox", "kind": "reading", "role": "AXStaticText", "attribute": "AXValue"},
    {"id": "e2", "text": "Send", "kind": "label", "role": "AXButton", "attribute": "AXTitle"}],
  "observations": [{
    "id": "OBS", "timestamp": 1500, "status": "captured", "source": {"processID": 7, "appName": "Mail", "windowID": "ax:7:1"},
    "snapshotRecordID": "OBS", "snapshotTimestamp": 1500, "isComplete": true, "diagnostics": [],
    "evidence": [
      {"evidenceID": "e1", "blockIDs": ["window/0/1/AXValue/utf16:0"], "visibility": "intersectsViewport", "isFocused": false},
      {"evidenceID": "e2", "blockIDs": ["window/0/2/AXTitle/utf16:0"], "visibility": "intersectsViewport", "isFocused": false}],
    "hasAmbiguousTerminalIdentity": false, "terminalRegions": [],
    "observedAtISO8601": "1970-01-01T00:00:01.500Z", "sourceVazozerdAtISO8601": "1970-01-01T00:00:01.500Z",
    "vazozerTextSummary": {"resolvedEvidenceCount": 2}}]})"));

template <class F>
void expectInvalid(F&& call) {
    EXPECT_THROW(call(), CompactUnderstandingInputError);
}

TEST(PackingPrimitives, SequenceWritesRepeatsBeforeRanges) {
    const std::vector<std::pair<std::vector<std::int64_t>, std::string>> cases = {
        {{}, ""},
        {{5}, "5"},
        {{4, 5}, "4 5"},
        {{3, 3}, "3 3"},
        {{7, 7, 7}, "7*3"},
        {{2, 5, 6, 7, 9, 9, 9}, "2 5:7 9*3"},
        {{1, 2, 2, 2, 3}, "1 2*3 3"},
        {{1, 2, 3, 3, 3}, "1:3 3 3"},
        {{3, 3, 3, 4, 5}, "3*3 4 5"},
        {{7, 7, 7, 7, 2, 3, 4, 5, 9, -1, 0}, "7*4 2:5 9 -1 0"},
        {{-1, -1, -1, 0}, "-1*3 0"},
        {{-3, -2, -1}, "-3:-1"},
        {{std::numeric_limits<std::int64_t>::max() - 2, std::numeric_limits<std::int64_t>::max() - 1,
          std::numeric_limits<std::int64_t>::max()},
         "9223372036854775805:9223372036854775807"},
    };
    for (const auto& [values, packed] : cases) {
        EXPECT_EQ(Compact::sequence(values), packed);
        const Value text = packed;
        EXPECT_EQ(Compact::unpackIntegers(&text), values) << packed;
    }
}

TEST(PackingPrimitives, ReaderAcceptsLooseFormsAndRefusesMalformedTokens) {
    const std::vector<std::pair<std::string, std::vector<std::int64_t>>> accepted = {
        {"0 3:5 -1*2 7", {0, 3, 4, 5, -1, -1, 7}}, {"4:4", {4}}, {"9*1", {9}}, {"+3 007 -0", {3, 7, 0}}, {"", {}}};
    for (const auto& [packed, values] : accepted) {
        const Value text = packed;
        EXPECT_EQ(Compact::unpackIntegers(&text), values) << packed;
    }
    for (const std::string refused : {" ", " 1", "1 ", "1  2", "5:3", "2*0", "1:2:3", "1*2*3", "1:", ":2", "x", "3:x",
                                      "1:2*3", "9223372036854775808", "0:1000000", "1*1000001"}) {
        const Value text = refused;
        expectInvalid([&] { Compact::unpackIntegers(&text); });
    }
    const Value notText = 3;
    expectInvalid([&] { Compact::unpackIntegers(&notText); });
    const Value million = std::string("0:999999");
    EXPECT_EQ(Compact::unpackIntegers(&million).size(), 1'000'000u);
    const Value oneMore = std::string("0:999999 1");
    expectInvalid([&] { Compact::unpackIntegers(&oneMore); });
}

TEST(PackingPrimitives, IntegerAndEvidenceListsPackOnlyWhenEveryElementFits) {
    EXPECT_EQ(Compact::packIntegers(json("[1,2,3]")), Value("1:3"));
    EXPECT_EQ(Compact::packIntegers(json("[1,true,3]")), json("[1,true,3]"));
    EXPECT_EQ(Compact::packIntegers(json("[1,2.5]")), json("[1,2.5]"));
    EXPECT_EQ(Compact::packEvidenceIDs(json(R"(["e3","e4","e5","e9"])")), Value("e 3:5 9"));
    EXPECT_EQ(Compact::packEvidenceIDs(json("[]")), Value("e "));
    for (const auto* list : {R"(["e07"])", R"(["e+1"])", R"(["e-1"])", R"(["e"])", R"(["x1"])"}) {
        EXPECT_EQ(Compact::packEvidenceIDs(json(list)), json(list)) << list;
    }
    const Value empty = std::string("e ");
    EXPECT_TRUE(Compact::unpackEvidenceIDs(&empty).empty());
    const Value negative = std::string("e -1");
    expectInvalid([&] { Compact::unpackEvidenceIDs(&negative); });
}

TEST(PackingPrimitives, LinesKeepTheirFeedsAndPrefixesEndOnCharacters) {
    using Lines = std::vector<std::string_view>;
    EXPECT_EQ(Compact::textLines(""), Lines{});
    EXPECT_EQ(Compact::textLines("a\n"), Lines{"a\n"});
    EXPECT_EQ(Compact::textLines("a\n\nb"), (Lines{"a\n", "\n", "b"}));
    EXPECT_EQ(Compact::textLines("\n\n"), (Lines{"\n", "\n"}));
    EXPECT_EQ(Compact::textLines("a\r\nb"), (Lines{"a\r\n", "b"}));
    EXPECT_EQ(Compact::commonPrefix({}), "");
    EXPECT_EQ(Compact::commonPrefix({"solo"}), "solo");
    // "é" (C3 A9) and "ê" (C3 AA) share their first byte only.
    EXPECT_EQ(Compact::commonPrefix({"caf\u00e9", "caf\u00ea"}), "caf");
}

TEST(PackingPrimitives, StrictReadersRefuseBooleansFractionsAndOutOfRangeIndexes) {
    const Value one = json("1.0");
    EXPECT_EQ(Compact::integer(&one), 1);
    EXPECT_EQ(Compact::index(&one, 2), 1);
    for (const auto* bad : {"true", "1.5", "9223372036854775807", "null", "\"1\""}) {
        const Value value = json(bad);
        expectInvalid([&] { Compact::integer(&value); });
    }
    for (const auto* bad : {"-1", "2", "true"}) {
        const Value value = json(bad);
        expectInvalid([&] { Compact::index(&value, 2); });
    }
    expectInvalid([&] { Compact::integer(nullptr); });
}

TEST(FactoredInput, ReferenceExampleFillsEveryTableInOrder) {
    const Value factored = json(Compact::compactV1(exampleContext));
    EXPECT_EQ(factored["format"], "factored-v1");
    EXPECT_EQ(factored["evidenceMetadata"],
              json(R"([{"attribute":"AXValue","kind":"reading","role":"AXStaticText"},
                       {"attribute":"AXTitle","kind":"label","role":"AXButton"}])"));
    EXPECT_EQ(factored["evidence"], json(R"([["e1",0,"Inbox"],["e2",1,"Send"]])"));
    EXPECT_EQ(factored["observationLayouts"],
              json(R"([["diagnostics","evidence","hasAmbiguousTerminalIdentity","id","isComplete","observedAtISO8601",
                        "snapshotRecordID","snapshotTimestamp","source","sourceVazozerdAtISO8601","status",
                        "terminalRegions","timestamp","vazozerTextSummary"]])"));
    EXPECT_EQ(factored["pathSegments"], json(R"(["window","0","1","AXValue","utf16:0","2","AXTitle"])"));
    EXPECT_EQ(factored["blockPaths"], json("[[0,1,2,3,4],[0,1,5,6,4]]"));
    EXPECT_EQ(factored["referenceLayouts"], json(R"([["blockIDs","evidenceID","isFocused","visibility"]])"));
    EXPECT_EQ(factored["references"],
              json(R"([[0,[0],"e1",false,"intersectsViewport"],[0,[1],"e2",false,"intersectsViewport"]])"));
    EXPECT_EQ(factored["referenceChunks"], json("[[0,1]]"));
    EXPECT_EQ(factored["observationValues"]["diagnostics"], json("[[]]"));
    EXPECT_EQ(factored["observationValues"]["terminalRegions"], json("[[]]"));
    EXPECT_EQ(factored["observationValues"]["focusedTerminal"], json("[]"));
    EXPECT_EQ(factored["observations"],
              json(R"([[0,0,[0],false,"OBS",true,"1970-01-01T00:00:01.500Z","OBS",1500,0,"1970-01-01T00:00:01.500Z",
                        "captured",0,1500,0]])"));
    EXPECT_EQ(factored["context"].size(), 7u);
    EXPECT_EQ(Compact::expand(Compact::canonical(factored)), exampleContext);
}

TEST(FactoredInput, GeneratedContextsComeBackByteForByteThroughBothVersions) {
    for (const std::uint64_t seed : {1u, 42u}) {
        const auto context = UnderstandingEngineTests::journalContext(seed, 120);
        ASSERT_GT(context.observations.size(), 10u);
        ASSERT_GT(context.evidence.size(), 5u);
        const std::string prepared = UnderstandingEngineTests::preparedJSON(context);
        const std::string v1 = Compact::compactV1(prepared);
        const std::string v2 = Compact::compact(prepared);
        EXPECT_LT(v1.size(), prepared.size());
        EXPECT_LT(v2.size(), v1.size());
        EXPECT_EQ(Compact::expand(v1), prepared) << seed;
        EXPECT_EQ(Compact::expand(v2), prepared) << seed;
        EXPECT_EQ(Compact::compactV1(prepared), v1) << "compaction is deterministic";
    }
}

TEST(FactoredInput, OddShapesRoundTrip) {
    // Empty context; null keyed values; duplicate ids; block ids with empty segments; 17 references.
    std::string references;
    for (int i = 0; i < 17; ++i) {
        references += std::string(i ? "," : "") + R"({"blockIDs":["","/lead","trail/","a//b"],"evidenceID":"e1"})";
    }
    for (const std::string& context : {
             std::string(R"({"evidence":[],"observations":[]})"),
             std::string(R"({"evidence":[{"id":"e1","text":""},{"id":"e1","text":"x"}],"observations":[)"
                         R"({"evidence":[)") + references + R"(],"focusedTerminal":null,"flag":true},)"
                         R"({"evidence":[],"flag":1}]})"}) {
        const std::string canonicalContext = Compact::canonical(json(context));
        EXPECT_EQ(Compact::expand(Compact::compactV1(canonicalContext)), canonicalContext);
        EXPECT_EQ(Compact::expand(Compact::compact(canonicalContext)), canonicalContext);
    }
    const Value factored = json(Compact::compactV1(Compact::canonical(json(std::string(
        R"({"evidence":[],"observations":[{"evidence":[)") + references + "]}]}"))));
    EXPECT_EQ(factored["referenceChunks"], json("[[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],[0]]"));
    EXPECT_EQ(factored["observations"][0][1], json("[0,1]"));
}

TEST(FactoredInput, CompactionRefusesInputThatIsNotCanonical) {
    for (const std::string& bad : {
             std::string(R"({"evidence": [], "observations": []})"),
             std::string(R"({"observations":[],"evidence":[]})"),
             std::string(R"({"a":"x\/y","evidence":[],"observations":[]})"),
             std::string(R"([])"),
             std::string(R"({"evidence":[]})"),
             std::string(R"({"evidence":[{"id":"e1"}],"observations":[]})"),
             std::string(R"({"evidence":[],"observations":[{"evidence":[{"blockIDs":[1]}]}]})"),
         }) {
        expectInvalid([&] { Compact::compactV1(bad); });
    }
    EXPECT_THROW(Compact::compactV1("{"), Platform::JSON::DecodingError);
}

TEST(FactoredInput, ExpansionRefusesBrokenStructure) {
    const Value good = json(Compact::compactV1(exampleContext));
    const std::vector<std::pair<std::string, Value>> edits = {
        {"/format", Value(3)},
        {"/format", Value("factored-v3")},
        {"/observationValues/vazozerTextSummary", Value()},
        {"/observationValues/extra", Value::array()},
        {"/evidence/0", json(R"(["e1",0])")},
        {"/evidence/0", json(R"(["e1",0,"Inbox",1])")},
        {"/evidenceMetadata/0/text", Value("x")},
        {"/evidence/0/1", Value(true)},
        {"/observations/0/15", Value(1)},
        {"/context/evidence", Value::array()},
    };
    for (const auto& [pointer, value] : edits) {
        Value broken = good;
        if (value.is_null() && pointer == "/observationValues/vazozerTextSummary") {
            broken["observationValues"].erase("vazozerTextSummary");
        } else {
            broken[Value::json_pointer(pointer)] = value;
        }
        expectInvalid([&] { Compact::expand(Compact::canonical(broken)); });
    }
    Value noFormat = good;
    noFormat.erase("format");
    expectInvalid([&] { Compact::expand(Compact::canonical(noFormat)); });
}

TEST(FactoredInputVersion2, SharedLineBeginningsBecomeTextNodes) {
    const std::string p(33, 'P');
    const Value v1 = json(Compact::compactV1(Compact::canonical(json(
        R"({"evidence":[{"id":"e1","text":")" + p + R"(ok"},{"id":"e2","text":")" + p + R"(failed"},)"
        R"({"id":"e3","text":"ready\n)" + p + R"(ok"}],"observations":[]})"))));
    const Value v2 = json(Compact::compact(Compact::canonical(json(
        R"({"evidence":[{"id":"e1","text":")" + p + R"(ok"},{"id":"e2","text":")" + p + R"(failed"},)"
        R"({"id":"e3","text":"ready\n)" + p + R"(ok"}],"observations":[]})"))));
    EXPECT_EQ(v2["textNodes"], Value::array({p, json(R"([0,"ok"])"), json(R"([0,"failed"])"), "ready\n"}));
    EXPECT_EQ(v2["evidence"], json(R"([[0,1],[0,2],[0,"3 1"]])"));
    EXPECT_EQ(v2["evidenceIDs"], json(R"({"count":3,"prefix":"e","start":1})"));
    EXPECT_EQ(v2["format"], "factored-v2");
    (void)v1;
}

TEST(FactoredInputVersion2, ShortSharedBeginningsAndLineEndsDecideNodes) {
    const auto nodes = [](const std::string& texts) {
        return json(Compact::compact(Compact::canonical(json(R"({"evidence":[)" + texts + R"(],"observations":[]})"))))["textNodes"];
    };
    // Ten shared bytes are no node of their own; a line that another continues is a boundary.
    EXPECT_EQ(nodes(R"({"id":"e1","text":"0123456789a"},{"id":"e2","text":"0123456789b"})"),
              json(R"(["0123456789a","0123456789b"])"));
    EXPECT_EQ(nodes(R"({"id":"e1","text":"abc"},{"id":"e2","text":"abcdef"})"), json(R"(["abc",[0,"def"]])"));
    // A gap in the numbering keeps the ids as a list.
    const Value v2 = json(Compact::compact(Compact::canonical(json(
        R"({"evidence":[{"id":"e1","text":""},{"id":"e3","text":"a\n"}],"observations":[]})"))));
    EXPECT_EQ(v2["evidenceIDs"], json(R"(["e1","e3"])"));
    EXPECT_EQ(v2["evidence"][0][1], "");
}

TEST(FactoredInputVersion2, BlockPathsShareNodesWhereTheyBranchOrEnd) {
    const std::string context = Compact::canonical(json(R"({"evidence":[{"id":"e1","text":"t"}],"observations":[
        {"evidence":[{"blockIDs":["a/b/c"],"evidenceID":"e1"},{"blockIDs":["a/b/d"],"evidenceID":"e1"},
                     {"blockIDs":["a/b"],"evidenceID":"e1"},{"blockIDs":["a/b/c/d/e","f/g/h/i/j"],"evidenceID":"e1"}]}]})"));
    const Value v2 = json(Compact::compact(context));
    EXPECT_EQ(v2["pathNodes"], json(R"([[-1,"0 1"],[0,"2"],[0,"3"],[1,"3 4"],[-1,"5:9"]])"));
    EXPECT_EQ(v2["blockPathEnds"], json("[1,2,0,3,4]"));
    // Three references with one block each would pack; the two-block one keeps the column a list.
    EXPECT_EQ(v2["referenceColumns"], json(R"(["0*4",[0,1,2,[3,4]],"0*4"])"));
    EXPECT_EQ(Compact::expand(Compact::canonical(v2)), context);
}

TEST(FactoredInputVersion2, ObservationsBecomeColumnsAndMoments) {
    const Value v2 = json(Compact::compact(exampleContext));
    EXPECT_EQ(v2["moments"], json(R"([["OBS","",""]])"));
    EXPECT_EQ(v2["momentPrefixes"], json(R"({"iso":"1970-01-01T00:00:01.500Z","timestamp":"1500"})"));
    EXPECT_EQ(v2["observationColumns"]["moment"], json(R"(["0","0"])"));
    EXPECT_EQ(v2["observationColumns"]["snapshotMoment"], json(R"(["0","0"])"));
    EXPECT_EQ(v2["observationColumns"]["status"], json(R"([["captured"],"0"])"));
    EXPECT_FALSE(v2["observationColumns"].contains("timestamp"));
    EXPECT_EQ(v2["referenceColumns"], json(R"(["0 0","0 1","0 1"])"));
    EXPECT_EQ(v2["observationCount"], 1);

    // Without the ISO companions there are no moments; an unknown evidence id stays literal.
    const std::string plain = Compact::canonical(json(R"({"evidence":[{"id":"e1","text":"a"}],"observations":[
        {"evidence":[{"blockIDs":["x"],"evidenceID":"e1"},{"blockIDs":["y"],"evidenceID":"e7"}],"id":"A","timestamp":1,
         "status":"captured","terminalRegions":[]},
        {"evidence":[],"id":"B","timestamp":2,"status":"unchanged"}]})"));
    const Value bare = json(Compact::compact(plain));
    EXPECT_EQ(bare["moments"], json("[]"));
    EXPECT_EQ(bare["momentPrefixes"], json(R"({"iso":"","timestamp":""})"));
    EXPECT_EQ(bare["observationColumns"]["timestamp"], json(R"(["1 2","0 1"])"));
    EXPECT_EQ(bare["observationColumns"]["terminalRegions"], json(R"(["0","0 -1"])")) << "positions pack as integers";
    EXPECT_EQ(bare["referenceColumns"][2], json(R"([0,"e7"])"));
    EXPECT_EQ(Compact::expand(Compact::canonical(bare)), plain);

    // A terminal-region entry that is not a list of objects passes unchanged, and its version-2
    // reading refuses an item that is neither a region nor a packed one.
    const std::string odd = Compact::canonical(json(R"({"evidence":[],"observations":[{"terminalRegions":[5]}]})"));
    const Value oddV2 = json(Compact::compact(odd));
    EXPECT_EQ(oddV2["observationValues"]["terminalRegions"], json("[[5]]"));
    expectInvalid([&] { Compact::expand(Compact::canonical(oddV2)); });
}

TEST(FactoredInputVersion2, ExpansionRefusesHugeCountsAndOutputBeyondTheCap) {
    Value v2 = json(Compact::compact(exampleContext));
    Value tooMany = v2;
    tooMany["observationCount"] = 1'000'001;
    expectInvalid([&] { Compact::expand(Compact::canonical(tooMany)); });

    // A few bytes that name one text node a million times.
    Value hostile = v2;
    hostile["textNodes"] = Value::array({std::string(1000, 'x')});
    hostile["evidence"][0][1] = "0*1000000";
    expectInvalid([&] { Compact::expand(Compact::canonical(hostile)); });
    EXPECT_NO_THROW(Compact::expand(Compact::compact(exampleContext), 4096));
    expectInvalid([&] { Compact::expand(Compact::compact(exampleContext), 200); });
}

} // namespace
