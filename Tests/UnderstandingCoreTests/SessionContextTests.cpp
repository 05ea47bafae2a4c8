#include <string>

#include <gtest/gtest.h>

#include "Platform/JSON.hpp"
#include "UnderstandingCore/SessionContext.hpp"

namespace {

using namespace UnderstandingCore;
using namespace VazozerCore;
using Form = SessionContextJSONForm;

Platform::UUID uuid(const char* text) { return *Platform::UUID::parse(text); }
Platform::Date at(double secondsSince1970) { return Platform::Date::fromSecondsSince1970(secondsSince1970); }

// One unchanged observation with every optional field, and one excluded observation with none.
// Instants include a fraction of a millisecond; texts and ids include "/".
SessionContext sample() {
    const ContextTerminalIdentity terminal{.number = "1", .descriptorEvidenceID = "e2"};
    return SessionContext{
        .schemaVersion = 1,
        .id = uuid("00000000-0000-4000-8000-0000000000C1"),
        .startedAt = at(1704067200),
        .endedAt = at(1704067260.25),
        .observations = {
            ContextObservation{
                .id = uuid("00000000-0000-4000-8000-0000000000A1"),
                .timestamp = at(1704067230.0625),
                .status = VazozerStatus::unchanged,
                .source = VazozerSource{
                    .processID = 42,
                    .bundleID = "org.example.Term",
                    .appName = "Term",
                    .windowID = "42-1",
                    .documentURL = "file:///home/u/notes.txt",
                },
                .snapshotRecordID = uuid("00000000-0000-4000-8000-0000000000A0"),
                .snapshotTimestamp = at(1704067220.5),
                .isComplete = true,
                .diagnostics = {},
                .evidence = {ContextEvidenceReference{
                    .evidenceID = "e1",
                    .blockIDs = {"window/0/AXValue/utf16:0"},
                    .visibility = TextVisibility::intersectsViewport,
                    .isFocused = false,
                }},
                .focusedTerminal = terminal,
                .hasAmbiguousTerminalIdentity = false,
                .terminalRegions = {ContextTerminalRegion{
                    .id = "window/T",
                    .identity = terminal,
                    .rowEvidenceIDs = {"e1"},
                    .supplementaryEvidenceIDs = {},
                    .supplementaryRepeatsRows = false,
                }},
            },
            ContextObservation{
                .id = uuid("00000000-0000-4000-8000-0000000000A2"),
                .timestamp = at(1704067240),
                .status = VazozerStatus::excluded,
                .diagnostics = {VazozerDiagnostic{.code = "policy.excluded", .message = "Excluded by policy."}},
            },
        },
        .evidence = {
            ContextEvidence{.id = "e1", .text = "see a/b", .kind = TextKind::reading, .role = "AXStaticText", .attribute = "AXValue"},
            ContextEvidence{.id = "e2", .text = "Terminal 1, zsh", .kind = TextKind::label, .role = "AXTextField", .attribute = "AXDescription"},
        },
        .diagnostics = {VazozerDiagnostic{
            .code = "context.excludedObservations", .message = "Excluded events supply no source text.", .count = 1}},
    };
}

struct GoldenCase {
    const char* name;
    Form form;
    const char* bytes;
};

const GoldenCase goldenCases[] = {
    {"savedAnalysis", Form::savedAnalysis,
     R"({"diagnostics":[{"code":"context.excludedObservations","count":1,"message":"Excluded events supply no source text."}],)"
     R"("endedAt":1704067260250,)"
     R"("evidence":[{"attribute":"AXValue","id":"e1","kind":"reading","role":"AXStaticText","text":"see a\/b"},)"
     R"({"attribute":"AXDescription","id":"e2","kind":"label","role":"AXTextField","text":"Terminal 1, zsh"}],)"
     R"("id":"00000000-0000-4000-8000-0000000000C1",)"
     R"("observations":[{"diagnostics":[],)"
     R"("evidence":[{"blockIDs":["window\/0\/AXValue\/utf16:0"],"evidenceID":"e1","isFocused":false,"visibility":"intersectsViewport"}],)"
     R"("focusedTerminal":{"descriptorEvidenceID":"e2","number":"1"},"hasAmbiguousTerminalIdentity":false,)"
     R"("id":"00000000-0000-4000-8000-0000000000A1","isComplete":true,)"
     R"("snapshotRecordID":"00000000-0000-4000-8000-0000000000A0","snapshotTimestamp":1704067220500,)"
     R"("source":{"appName":"Term","bundleID":"org.example.Term","documentURL":"file:\/\/\/home\/u\/notes.txt","processID":42,"windowID":"42-1"},)"
     R"("status":"unchanged",)"
     R"("terminalRegions":[{"id":"window\/T","identity":{"descriptorEvidenceID":"e2","number":"1"},"rowEvidenceIDs":["e1"],"supplementaryEvidenceIDs":[],"supplementaryRepeatsRows":false}],)"
     R"("timestamp":1704067230062.5},)"
     R"({"diagnostics":[{"code":"policy.excluded","message":"Excluded by policy."}],"evidence":[],"hasAmbiguousTerminalIdentity":false,)"
     R"("id":"00000000-0000-4000-8000-0000000000A2","status":"excluded","terminalRegions":[],"timestamp":1704067240000}],)"
     R"("schemaVersion":1,"startedAt":1704067200000})"},
    {"fingerprint", Form::fingerprint,
     R"({"diagnostics":[{"code":"context.excludedObservations","count":1,"message":"Excluded events supply no source text."}],)"
     R"("endedAt":725760060.25,)"
     R"("evidence":[{"attribute":"AXValue","id":"e1","kind":"reading","role":"AXStaticText","text":"see a/b"},)"
     R"({"attribute":"AXDescription","id":"e2","kind":"label","role":"AXTextField","text":"Terminal 1, zsh"}],)"
     R"("id":"00000000-0000-4000-8000-0000000000C1",)"
     R"("observations":[{"diagnostics":[],)"
     R"("evidence":[{"blockIDs":["window/0/AXValue/utf16:0"],"evidenceID":"e1","isFocused":false,"visibility":"intersectsViewport"}],)"
     R"("focusedTerminal":{"descriptorEvidenceID":"e2","number":"1"},"hasAmbiguousTerminalIdentity":false,)"
     R"("id":"00000000-0000-4000-8000-0000000000A1","isComplete":true,)"
     R"("snapshotRecordID":"00000000-0000-4000-8000-0000000000A0","snapshotTimestamp":725760020.5,)"
     R"("source":{"appName":"Term","bundleID":"org.example.Term","documentURL":"file:///home/u/notes.txt","processID":42,"windowID":"42-1"},)"
     R"("status":"unchanged",)"
     R"("terminalRegions":[{"id":"window/T","identity":{"descriptorEvidenceID":"e2","number":"1"},"rowEvidenceIDs":["e1"],"supplementaryEvidenceIDs":[],"supplementaryRepeatsRows":false}],)"
     R"("timestamp":725760030.0625},)"
     R"({"diagnostics":[{"code":"policy.excluded","message":"Excluded by policy."}],"evidence":[],"hasAmbiguousTerminalIdentity":false,)"
     R"("id":"00000000-0000-4000-8000-0000000000A2","status":"excluded","terminalRegions":[],"timestamp":725760040}],)"
     R"("schemaVersion":1,"startedAt":725760000})"},
    {"modelInput", Form::modelInput,
     R"({"diagnostics":[{"code":"context.excludedObservations","count":1,"message":"Excluded events supply no source text."}],)"
     R"("endedAt":1704067260250,)"
     R"("evidence":[{"attribute":"AXValue","id":"e1","kind":"reading","role":"AXStaticText","text":"see a/b"},)"
     R"({"attribute":"AXDescription","id":"e2","kind":"label","role":"AXTextField","text":"Terminal 1, zsh"}],)"
     R"("id":"00000000-0000-4000-8000-0000000000C1",)"
     R"("observations":[{"diagnostics":[],)"
     R"("evidence":[{"blockIDs":["window/0/AXValue/utf16:0"],"evidenceID":"e1","isFocused":false,"visibility":"intersectsViewport"}],)"
     R"("focusedTerminal":{"descriptorEvidenceID":"e2","number":"1"},"hasAmbiguousTerminalIdentity":false,)"
     R"("id":"00000000-0000-4000-8000-0000000000A1","isComplete":true,)"
     R"("snapshotRecordID":"00000000-0000-4000-8000-0000000000A0","snapshotTimestamp":1704067220500,)"
     R"("source":{"appName":"Term","bundleID":"org.example.Term","documentURL":"file:///home/u/notes.txt","processID":42,"windowID":"42-1"},)"
     R"("status":"unchanged",)"
     R"("terminalRegions":[{"id":"window/T","identity":{"descriptorEvidenceID":"e2","number":"1"},"rowEvidenceIDs":["e1"],"supplementaryEvidenceIDs":[],"supplementaryRepeatsRows":false}],)"
     R"("timestamp":1704067230062.5},)"
     R"({"diagnostics":[{"code":"policy.excluded","message":"Excluded by policy."}],"evidence":[],"hasAmbiguousTerminalIdentity":false,)"
     R"("id":"00000000-0000-4000-8000-0000000000A2","status":"excluded","terminalRegions":[],"timestamp":1704067240000}],)"
     R"("schemaVersion":1,"startedAt":1704067200000})"},
};

TEST(SessionContextJSONTests, EachFormWritesItsGoldenBytesAndReadsThemBack) {
    for (const auto& golden : goldenCases) {
        SCOPED_TRACE(golden.name);
        EXPECT_EQ(encodeSessionContext(sample(), golden.form), golden.bytes);
        EXPECT_EQ(decodeSessionContext(golden.bytes, golden.form), sample());
    }
}

TEST(SessionContextJSONTests, AnEmptyContextWritesAllSevenKeys) {
    const SessionContext empty{.id = uuid("00000000-0000-4000-8000-0000000000C1"), .startedAt = at(0.5), .endedAt = at(0.5)};
    EXPECT_EQ(encodeSessionContext(empty, Form::savedAnalysis),
              R"({"diagnostics":[],"endedAt":500,"evidence":[],"id":"00000000-0000-4000-8000-0000000000C1",)"
              R"("observations":[],"schemaVersion":1,"startedAt":500})");
}

TEST(SessionContextJSONTests, ARegionWithoutIdentityWritesNoIdentityKey) {
    auto context = sample();
    context.observations[0].terminalRegions[0].identity.reset();
    const auto object = Platform::JSON::parse(encodeSessionContext(context, Form::modelInput));
    const auto& region = object["observations"][0]["terminalRegions"][0];
    EXPECT_FALSE(region.contains("identity"));
    EXPECT_EQ(region.size(), 4u);
    EXPECT_EQ(decodeSessionContext(encodeSessionContext(context, Form::modelInput), Form::modelInput), context);
}

TEST(SessionContextJSONTests, ReadingTakesNullOptionalsAsAbsentAndIgnoresWhatTheBuilderGuarantees) {
    // Nulls for optionals, unknown keys, schema version 2, lower-case UUIDs, end before start,
    // and an evidence id that names no pool entry: all read.
    const std::string bytes =
        R"({"schemaVersion":2,"id":"00000000-0000-4000-8000-0000000000c1","startedAt":5000,"endedAt":1000,"extra":[1],)"
        R"("evidence":[],"diagnostics":[],"observations":[{"id":"00000000-0000-4000-8000-0000000000a1","timestamp":2000,)"
        R"("status":"captured","source":null,"snapshotRecordID":null,"snapshotTimestamp":null,"isComplete":null,)"
        R"("diagnostics":[],"evidence":[{"evidenceID":"e9","blockIDs":[],"visibility":"offscreen","isFocused":true}],)"
        R"("focusedTerminal":null,"hasAmbiguousTerminalIdentity":true,)"
        R"("terminalRegions":[{"id":"r","identity":null,"rowEvidenceIDs":[],"supplementaryEvidenceIDs":[],"supplementaryRepeatsRows":true}]}]})";
    const auto context = decodeSessionContext(bytes, Form::modelInput);
    EXPECT_EQ(context.schemaVersion, 2);
    EXPECT_EQ(context.id, uuid("00000000-0000-4000-8000-0000000000C1"));
    EXPECT_EQ(context.startedAt, at(5));
    ASSERT_EQ(context.observations.size(), 1u);
    const auto& observation = context.observations[0];
    EXPECT_FALSE(observation.source || observation.snapshotRecordID || observation.snapshotTimestamp ||
                 observation.isComplete || observation.focusedTerminal);
    ASSERT_EQ(observation.terminalRegions.size(), 1u);
    EXPECT_FALSE(observation.terminalRegions[0].identity);
    EXPECT_EQ(observation.evidence[0].evidenceID, "e9");
}

TEST(SessionContextJSONTests, OneBadValueAnywhereFailsTheWholeRead) {
    const std::string valid = encodeSessionContext(sample(), Form::modelInput);
    ASSERT_NO_THROW(decodeSessionContext(valid, Form::modelInput));
    struct Case {
        const char* name;
        std::string from;
        std::string to;
    };
    const Case cases[] = {
        {"status not a raw value", R"("status":"excluded")", R"("status":"paused")"},
        {"missing terminalRegions", R"(,"terminalRegions":[])", ""},
        {"missing hasAmbiguousTerminalIdentity", R"("hasAmbiguousTerminalIdentity":false,"id":"00000000-0000-4000-8000-0000000000A2")",
         R"("id":"00000000-0000-4000-8000-0000000000A2")"},
        {"required key null", R"("schemaVersion":1)", R"("schemaVersion":null)"},
        {"fractional schema version", R"("schemaVersion":1)", R"("schemaVersion":1.5)"},
        {"instant as a string", R"("endedAt":1704067260250)", R"("endedAt":"1704067260250")"},
        {"short UUID", R"("id":"00000000-0000-4000-8000-0000000000C1")", R"("id":"00000000-0000-4000-8000-0000000000C")"},
        {"kind not a raw value", R"("kind":"label")", R"("kind":"Label")"},
        {"visibility not a raw value", R"("visibility":"intersectsViewport")", R"("visibility":"visible")"},
        {"bad nested source", R"("processID":42)", R"("processID":2147483648)"},
        {"boolean as a number", R"("isComplete":true)", R"("isComplete":1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = valid;
        const auto position = bytes.find(c.from);
        ASSERT_NE(position, std::string::npos);
        bytes.replace(position, c.from.size(), c.to);
        EXPECT_THROW(decodeSessionContext(bytes, Form::modelInput), Platform::JSON::DecodingError);
    }
    EXPECT_THROW(decodeSessionContext("[]", Form::modelInput), Platform::JSON::DecodingError);
}

TEST(SessionContextJSONTests, ReadingInAnotherDateFormGivesOtherInstantsWithoutFailing) {
    const auto saved = encodeSessionContext(sample(), Form::savedAnalysis);
    const auto misread = decodeSessionContext(saved, Form::fingerprint);
    EXPECT_NE(misread.startedAt, sample().startedAt);
    EXPECT_EQ(misread.evidence, sample().evidence);
}

TEST(SessionContextJSONTests, NormalizationFormsAreEqualRecordsWithDifferentBytes) {
    auto composed = sample();
    auto decomposed = sample();
    composed.evidence[0].text = "caf\xC3\xA9";
    decomposed.evidence[0].text = "cafe\xCC\x81";
    EXPECT_EQ(composed, decomposed);
    EXPECT_NE(encodeSessionContext(composed, Form::fingerprint), encodeSessionContext(decomposed, Form::fingerprint));

    auto otherID = sample();
    otherID.id = uuid("00000000-0000-4000-8000-0000000000C2");
    EXPECT_NE(otherID, sample());
}

} // namespace
