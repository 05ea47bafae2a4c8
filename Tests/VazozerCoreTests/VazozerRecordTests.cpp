#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/JSON.hpp"
#include "VazozerCore/TextKind.hpp"
#include "VazozerCore/TextVisibility.hpp"
#include "VazozerCore/VazozerJournal.hpp"
#include "VazozerCore/VazozerRecord.hpp"
#include "VazozerCore/VazozerStatus.hpp"
#include "VazozerCoreTests/SampleRecords.hpp"

namespace {

using namespace VazozerCore;
namespace JSON = Platform::JSON;
using Kind = JSON::DecodingError::Case;

const JSON::Decoder journalDecoder{JSON::DateStrategy::millisecondsSince1970};

std::set<std::string> keysOf(const JSON::Value& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.insert(key);
    return keys;
}

JSON::Value journalJSON(const VazozerRecord& record) { return JSON::parse(VazozerJournal::encode(record)); }

// ---- Enumerations ------------------------------------------------------------------------------

TEST(VazozerRecordTests, EnumerationsRoundTripTheirRawStringsExactly) {
    for (auto status : {VazozerStatus::captured, VazozerStatus::unchanged, VazozerStatus::excluded,
                        VazozerStatus::unavailable, VazozerStatus::error}) {
        EXPECT_EQ(parseVazozerStatus(toString(status)), status);
    }
    for (auto kind : {TextKind::reading, TextKind::editing, TextKind::label}) EXPECT_EQ(parseTextKind(toString(kind)), kind);
    for (auto visibility : {TextVisibility::intersectsViewport, TextVisibility::offscreen, TextVisibility::unknown}) {
        EXPECT_EQ(parseTextVisibility(toString(visibility)), visibility);
    }
    EXPECT_EQ(toString(VazozerStatus::unavailable), "unavailable");
    EXPECT_EQ(toString(TextVisibility::intersectsViewport), "intersectsViewport");

    for (const char* text : {"Captured", "CAPTURED", "captured ", "", "pending"}) {
        EXPECT_EQ(parseVazozerStatus(text), std::nullopt) << text;
    }
    EXPECT_EQ(parseTextKind("Reading"), std::nullopt);
    EXPECT_EQ(parseTextVisibility("intersectsviewport"), std::nullopt);
}

// ---- Encoding ----------------------------------------------------------------------------------

TEST(VazozerRecordTests, JournalBytesOfARecordWithEveryOptionalField) {
    const std::string expected =
        R"json({"diagnostics":[{"code":"read.partial","count":-3,"message":"Skipped \"hidden\" subtrees."}],)json"
        R"json("id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","referenceID":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",)json"
        R"json("snapshot":{"blocks":[{"attribute":"AXValue","id":"0\/1\/AXValue@0","isFocused":true,"kind":"editing",)json"
        R"json("parentPath":"0\/1","role":"AXTextArea","text":"Dear Zoë,\nthanks — see you 🙂","visibility":"offscreen"},)json"
        R"json({"attribute":"AXTitle","id":"0\/2\/AXTitle@0","isFocused":false,"kind":"label","role":"AXButton","text":"",)json"
        R"json("visibility":"intersectsViewport"}],)json"
        R"json("diagnostics":[{"code":"limit.nodes","count":5000,"message":"Stopped at the node budget."}],)json"
        R"json("finishedAt":1704067200062.5,"isComplete":false,"nodesVisited":9007199254740993,)json"
        R"json("source":{"appName":"Notes – Café","bundleID":"org.example.Notes","documentTitle":"Tab\tline\nbell\u0001",)json"
        R"json("documentURL":"https:\/\/example.org\/docs\/a?b=1","processID":4242,"windowID":"4242-7",)json"
        R"json("windowTitle":"Résumé draft"},"startedAt":1704067199500},"status":"captured","timestamp":1704067200123.4568})json";
    EXPECT_EQ(VazozerJournal::encode(SampleRecords::full()), expected);
}

TEST(VazozerRecordTests, JournalBytesOfARecordWithNoOptionalField) {
    EXPECT_EQ(VazozerJournal::encode(SampleRecords::minimal()),
              R"json({"diagnostics":[],"id":"00000000-0000-4000-8000-00000000000A","status":"unavailable","timestamp":1704067200000})json");
}

TEST(VazozerRecordTests, KeysOfARecordFollowItsStatus) {
    struct Case {
        VazozerStatus status;
        bool snapshot;
        bool reference;
        std::set<std::string> keys;
    };
    const std::vector<Case> cases = {
        {VazozerStatus::captured, true, false, {"diagnostics", "id", "snapshot", "status", "timestamp"}},
        {VazozerStatus::unchanged, false, true, {"diagnostics", "id", "referenceID", "status", "timestamp"}},
        {VazozerStatus::excluded, false, false, {"diagnostics", "id", "status", "timestamp"}},
        {VazozerStatus::unavailable, false, false, {"diagnostics", "id", "status", "timestamp"}},
        {VazozerStatus::error, false, false, {"diagnostics", "id", "status", "timestamp"}},
    };
    const auto full = SampleRecords::full();
    for (const auto& test : cases) {
        auto record = full;
        record.status = test.status;
        if (!test.snapshot) record.snapshot.reset();
        if (!test.reference) record.referenceID.reset();
        const auto object = journalJSON(record);
        EXPECT_EQ(keysOf(object), test.keys) << toString(test.status);
        EXPECT_EQ(object["status"], std::string(toString(test.status)));
    }
}

TEST(VazozerRecordTests, NestedObjectsWriteOptionalKeysOnlyWhenPresent) {
    auto record = SampleRecords::full();
    auto& source = record.snapshot->source;
    source.bundleID.reset();
    source.windowTitle = "";                     // the empty text is a value
    source.documentURL.reset();
    source.documentTitle.reset();
    record.snapshot->diagnostics = {VazozerDiagnostic{.code = "limit.depth", .message = "Too deep."}};

    const auto object = journalJSON(record);
    const auto& snapshot = object["snapshot"];
    EXPECT_EQ(keysOf(snapshot), (std::set<std::string>{"blocks", "diagnostics", "finishedAt", "isComplete",
                                                       "nodesVisited", "source", "startedAt"}));
    EXPECT_EQ(keysOf(snapshot["source"]), (std::set<std::string>{"appName", "processID", "windowID", "windowTitle"}));
    EXPECT_EQ(snapshot["source"]["windowTitle"], "");
    EXPECT_EQ(keysOf(snapshot["diagnostics"][0]), (std::set<std::string>{"code", "message"}));
    EXPECT_EQ(keysOf(snapshot["blocks"][1]), (std::set<std::string>{"attribute", "id", "isFocused", "kind", "role",
                                                                    "text", "visibility"}));

    source.windowTitle.reset();
    EXPECT_FALSE(journalJSON(record)["snapshot"]["source"].contains("windowTitle"));
}

TEST(VazozerRecordTests, EncodingFailsForANonFiniteInstant) {
    auto record = SampleRecords::minimal();
    record.timestamp = Platform::Date::fromSecondsSince1970(std::numeric_limits<double>::infinity());
    EXPECT_THROW(VazozerJournal::encode(record), JSON::EncodingError);
}

// ---- Decoding ----------------------------------------------------------------------------------

TEST(VazozerRecordTests, JournalRoundTripKeepsEveryFieldAndInstantsWithinAMicrosecond) {
    const auto original = SampleRecords::full();
    auto decoded = JSON::decodeBytes<VazozerRecord>(VazozerJournal::encode(original), journalDecoder);

    EXPECT_NEAR(decoded.timestamp.secondsSince1970, original.timestamp.secondsSince1970, 1e-6);
    EXPECT_NEAR(decoded.snapshot->finishedAt.secondsSince1970, original.snapshot->finishedAt.secondsSince1970, 1e-6);
    EXPECT_EQ(decoded.snapshot->nodesVisited, 9007199254740993);
    decoded.timestamp = original.timestamp;
    decoded.snapshot->startedAt = original.snapshot->startedAt;
    decoded.snapshot->finishedAt = original.snapshot->finishedAt;
    EXPECT_EQ(decoded, original);

    const auto minimal = SampleRecords::minimal();
    EXPECT_EQ(JSON::decodeBytes<VazozerRecord>(VazozerJournal::encode(minimal), journalDecoder), minimal);
}

TEST(VazozerRecordTests, DecodingAcceptsWhatTheRulesAllow) {
    // Lower-case UUIDs, a null and a missing optional key, unknown keys in every object, the
    // largest process id, and a captured record without snapshot (pairings are not checked).
    const auto record = JSON::decodeBytes<VazozerRecord>(R"json({
        "id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "timestamp": 1704067200000.5, "status": "unchanged",
        "referenceID": "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "snapshot": null, "extra": {"nested": [1, null]},
        "diagnostics": [{"code": "c", "message": "m", "count": null, "extra": true}]
    })json", journalDecoder);
    EXPECT_EQ(record.id, SampleRecords::uuid("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    EXPECT_EQ(record.referenceID, SampleRecords::uuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
    EXPECT_EQ(record.snapshot, std::nullopt);
    EXPECT_EQ(record.diagnostics, (std::vector<VazozerDiagnostic>{{.code = "c", .message = "m", .count = std::nullopt}}));

    const auto withNullReference = JSON::decodeBytes<VazozerRecord>(
        R"json({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","timestamp":0,"status":"error","diagnostics":[],"referenceID":null})json",
        journalDecoder);
    EXPECT_EQ(withNullReference.referenceID, std::nullopt);

    const auto capturedWithoutSnapshot = JSON::decodeBytes<VazozerRecord>(
        R"json({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","timestamp":0,"status":"captured","diagnostics":[]})json",
        journalDecoder);
    EXPECT_EQ(capturedWithoutSnapshot.status, VazozerStatus::captured);
    EXPECT_EQ(capturedWithoutSnapshot.snapshot, std::nullopt);

    auto object = journalJSON(SampleRecords::full());
    object["snapshot"]["source"]["processID"] = 2147483647;
    object["snapshot"]["source"]["unknown"] = nullptr;
    object["snapshot"]["blocks"][0]["unknown"] = "x";
    object["snapshot"]["extra"] = 1;
    const auto decoded = JSON::decode<VazozerRecord>(object, journalDecoder);
    EXPECT_EQ(decoded.snapshot->source.processID, 2147483647);
    EXPECT_EQ(decoded.snapshot->blocks, SampleRecords::full().snapshot->blocks);
}

TEST(VazozerRecordTests, DecodingFailuresReportTheirKindAndPath) {
    struct Case {
        const char* name;
        const char* pointer;          // where the full record's JSON is changed
        std::optional<JSON::Value> replacement; // absent: the key is removed
        Kind kind;
        const char* path;
    };
    const std::vector<Case> cases = {
        {"missing diagnostics", "/diagnostics", std::nullopt, Kind::keyNotFound, ""},
        {"missing id", "/id", std::nullopt, Kind::keyNotFound, ""},
        {"missing snapshot key", "/snapshot/nodesVisited", std::nullopt, Kind::keyNotFound, "snapshot"},
        {"missing diagnostic message", "/snapshot/diagnostics/0/message", std::nullopt, Kind::keyNotFound, "snapshot.diagnostics[0]"},
        {"null id", "/id", JSON::Value(nullptr), Kind::valueNotFound, "id"},
        {"null diagnostics", "/diagnostics", JSON::Value(nullptr), Kind::valueNotFound, "diagnostics"},
        {"null appName", "/snapshot/source/appName", JSON::Value(nullptr), Kind::valueNotFound, "snapshot.source.appName"},
        {"status in another case", "/status", JSON::Value("Captured"), Kind::dataCorrupted, "status"},
        {"status unknown", "/status", JSON::Value("pending"), Kind::dataCorrupted, "status"},
        {"kind unknown", "/snapshot/blocks/1/kind", JSON::Value("Label"), Kind::dataCorrupted, "snapshot.blocks[1].kind"},
        {"visibility unknown", "/snapshot/blocks/0/visibility", JSON::Value("visible"), Kind::dataCorrupted, "snapshot.blocks[0].visibility"},
        {"processID above int32", "/snapshot/source/processID", JSON::Value(2147483648LL), Kind::dataCorrupted, "snapshot.source.processID"},
        {"processID below int32", "/snapshot/source/processID", JSON::Value(-2147483649LL), Kind::dataCorrupted, "snapshot.source.processID"},
        {"processID fraction", "/snapshot/source/processID", JSON::Value(1.5), Kind::dataCorrupted, "snapshot.source.processID"},
        {"nodesVisited above int64", "/snapshot/nodesVisited", JSON::Value(9223372036854775808ULL), Kind::dataCorrupted, "snapshot.nodesVisited"},
        {"count as text", "/diagnostics/0/count", JSON::Value("3"), Kind::typeMismatch, "diagnostics[0].count"},
        {"bad UUID", "/id", JSON::Value("E621E1F8-C36C-495A-93FC-0C247A3E6E5"), Kind::dataCorrupted, "id"},
        {"bad referenceID", "/referenceID", JSON::Value("not-a-uuid"), Kind::dataCorrupted, "referenceID"},
        {"UUID as number", "/id", JSON::Value(7), Kind::typeMismatch, "id"},
        {"timestamp as text", "/timestamp", JSON::Value("2024-01-01T00:00:00Z"), Kind::typeMismatch, "timestamp"},
        {"isComplete as text", "/snapshot/isComplete", JSON::Value("false"), Kind::typeMismatch, "snapshot.isComplete"},
        {"isFocused as number", "/snapshot/blocks/0/isFocused", JSON::Value(1), Kind::typeMismatch, "snapshot.blocks[0].isFocused"},
        {"blocks as object", "/snapshot/blocks", JSON::Value::object(), Kind::typeMismatch, "snapshot.blocks"},
        {"optional text as number", "/snapshot/source/bundleID", JSON::Value(5), Kind::typeMismatch, "snapshot.source.bundleID"},
        {"optional snapshot as array", "/snapshot", JSON::Value::array(), Kind::typeMismatch, "snapshot"},
        {"windowID as number", "/snapshot/source/windowID", JSON::Value(42), Kind::typeMismatch, "snapshot.source.windowID"},
    };
    const auto original = journalJSON(SampleRecords::full());
    for (const auto& test : cases) {
        auto object = original;
        const JSON::Value::json_pointer pointer(test.pointer);
        if (test.replacement) {
            object[pointer] = *test.replacement;
        } else {
            object[pointer.parent_pointer()].erase(pointer.back());
        }
        try {
            (void)JSON::decode<VazozerRecord>(object, journalDecoder);
            ADD_FAILURE() << test.name << ": decoded";
        } catch (const JSON::DecodingError& error) {
            EXPECT_EQ(error.kind(), test.kind) << test.name << ": " << error.message();
            EXPECT_EQ(error.path(), test.path) << test.name;
        }
    }

    try {
        (void)JSON::decodeBytes<VazozerRecord>("[]", journalDecoder);
        ADD_FAILURE() << "an array decoded as a record";
    } catch (const JSON::DecodingError& error) {
        EXPECT_EQ(error.kind(), Kind::typeMismatch);
    }
}

// ---- Equality ----------------------------------------------------------------------------------

TEST(VazozerRecordTests, TextsCompareByCanonicalEquivalenceNotBytes) {
    const std::string precomposed = "Caf\u00e9 r\u00e9sum\u00e9";
    const std::string decomposed = "Cafe\u0301 re\u0301sume\u0301";

    auto a = SampleRecords::full();
    auto b = a;
    a.snapshot->blocks[0].text = precomposed;
    b.snapshot->blocks[0].text = decomposed;
    a.snapshot->source.windowTitle = precomposed;
    b.snapshot->source.windowTitle = decomposed;
    a.diagnostics[0].message = precomposed;
    b.diagnostics[0].message = decomposed;

    EXPECT_EQ(a.snapshot->blocks[0], b.snapshot->blocks[0]);
    EXPECT_EQ(a.snapshot->source, b.snapshot->source);
    EXPECT_EQ(a.diagnostics[0], b.diagnostics[0]);
    EXPECT_EQ(a, b);
    EXPECT_NE(VazozerJournal::encode(a), VazozerJournal::encode(b));

    b.snapshot->blocks[0].text = "Cafe resume";
    EXPECT_NE(a, b);
}

// A hand-written equality that forgets a field shows up here.
TEST(VazozerRecordTests, EveryFieldTakesPartInEquality) {
    const auto base = SampleRecords::full();
    const std::vector<std::pair<const char*, void (*)(VazozerRecord&)>> changes = {
        {"id", [](VazozerRecord& r) { r.id = Platform::UUID(); }},
        {"timestamp", [](VazozerRecord& r) { r.timestamp = r.timestamp.addingSeconds(1e-6); }},
        {"status", [](VazozerRecord& r) { r.status = VazozerStatus::unchanged; }},
        {"snapshot absent", [](VazozerRecord& r) { r.snapshot.reset(); }},
        {"diagnostics", [](VazozerRecord& r) { r.diagnostics.clear(); }},
        {"referenceID absent", [](VazozerRecord& r) { r.referenceID.reset(); }},
        {"startedAt", [](VazozerRecord& r) { r.snapshot->startedAt = r.snapshot->startedAt.addingSeconds(0.001); }},
        {"finishedAt", [](VazozerRecord& r) { r.snapshot->finishedAt = r.snapshot->finishedAt.addingSeconds(0.001); }},
        {"nodesVisited", [](VazozerRecord& r) { r.snapshot->nodesVisited += 1; }},
        {"isComplete", [](VazozerRecord& r) { r.snapshot->isComplete = true; }},
        {"block order", [](VazozerRecord& r) { std::swap(r.snapshot->blocks[0], r.snapshot->blocks[1]); }},
        {"processID", [](VazozerRecord& r) { r.snapshot->source.processID = 1; }},
        {"bundleID", [](VazozerRecord& r) { r.snapshot->source.bundleID = "org.example.Other"; }},
        {"bundleID absent", [](VazozerRecord& r) { r.snapshot->source.bundleID.reset(); }},
        {"appName", [](VazozerRecord& r) { r.snapshot->source.appName = "Notes"; }},
        {"windowID", [](VazozerRecord& r) { r.snapshot->source.windowID = "4242-8"; }},
        {"windowTitle empty", [](VazozerRecord& r) { r.snapshot->source.windowTitle = ""; }},
        {"documentURL", [](VazozerRecord& r) { r.snapshot->source.documentURL = "https://example.org/"; }},
        {"documentTitle absent", [](VazozerRecord& r) { r.snapshot->source.documentTitle.reset(); }},
        {"block id", [](VazozerRecord& r) { r.snapshot->blocks[0].id = "x"; }},
        {"block text", [](VazozerRecord& r) { r.snapshot->blocks[0].text = "x"; }},
        {"block kind", [](VazozerRecord& r) { r.snapshot->blocks[0].kind = TextKind::reading; }},
        {"block role", [](VazozerRecord& r) { r.snapshot->blocks[0].role = "AXTextField"; }},
        {"block attribute", [](VazozerRecord& r) { r.snapshot->blocks[0].attribute = "AXTitle"; }},
        {"block parentPath", [](VazozerRecord& r) { r.snapshot->blocks[0].parentPath = "0/2"; }},
        {"block parentPath absent", [](VazozerRecord& r) { r.snapshot->blocks[0].parentPath.reset(); }},
        {"block visibility", [](VazozerRecord& r) { r.snapshot->blocks[0].visibility = TextVisibility::unknown; }},
        {"block isFocused", [](VazozerRecord& r) { r.snapshot->blocks[0].isFocused = false; }},
        {"diagnostic code", [](VazozerRecord& r) { r.diagnostics[0].code = "read.other"; }},
        {"diagnostic message", [](VazozerRecord& r) { r.diagnostics[0].message = "Other."; }},
        {"diagnostic count", [](VazozerRecord& r) { r.diagnostics[0].count = 3; }},
        {"diagnostic count absent", [](VazozerRecord& r) { r.diagnostics[0].count.reset(); }},
    };
    EXPECT_EQ(base, SampleRecords::full());
    for (const auto& [name, change] : changes) {
        auto changed = base;
        change(changed);
        EXPECT_FALSE(changed == base) << name;
        EXPECT_FALSE(base == changed) << name;
    }
}

} // namespace
