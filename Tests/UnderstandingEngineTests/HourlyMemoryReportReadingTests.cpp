#include <functional>

#include <gtest/gtest.h>

#include "HourlyExampleHour.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryVersionedModelInput.hpp"

using namespace HourlyExample;
using Platform::JSON::Value;

namespace {

std::string codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const InvalidHourlyMemoryReport& error) {
        return error.code();
    }
    return "accepted";
}

// A report document with one claim citing an observation, one entity update, keys in
// declaration order.
Value document() {
    const HourlyMemoryCitation citation{.eventID = id(1), .snapshotRecordID = id(1, 0xF0), .snapshotKey = "k"};
    const HourlyMemoryClaim claim{.id = "c1", .kind = HourlyMemoryClaimKind::reading, .text = "Read a/b",
                                  .citations = {citation}};
    const HourlyMemoryReport report{.schemaVersion = 2,
                                    .intervalStart = at(0),
                                    .intervalEnd = at(3600),
                                    .inputDigest = "d",
                                    .coverage = HourlyMemoryCoverage(3, 1, 90.5),
                                    .chronicle = {claim},
                                    .entityUpdates = {{.entity = "Anna",
                                                       .category = HourlyMemoryEntityCategory::person,
                                                       .claims = {{.id = "e1",
                                                                   .kind = HourlyMemoryClaimKind::reading,
                                                                   .text = "Met",
                                                                   .citations = {citation}}}}}};
    return Platform::JSON::encode(report, {.dates = Platform::JSON::DateStrategy::millisecondsSince1970});
}

std::string bytes(const Value& value) { return Platform::JSON::write(value); }

} // namespace

TEST(HourlyMemoryReportReadingTest, StrictReaderRefusesAnythingButTheReportFormat) {
    using Edit = std::function<void(Value&)>;
    const std::vector<std::tuple<const char*, Edit, std::string>> edits = {
        {"the document as written", [](Value&) {}, "accepted"},
        {"no entity updates", [](Value& v) { v.erase("entityUpdates"); }, "json_keys"},
        {"an extra key", [](Value& v) { v["extra"] = 1; }, "json_keys"},
        {"coverage as an array", [](Value& v) { v["coverage"] = Value::array(); }, "json_keys"},
        {"coverage without seconds", [](Value& v) { v["coverage"].erase("observedSeconds"); }, "json_keys"},
        {"entity updates as an object", [](Value& v) { v["entityUpdates"] = Value::object(); }, "json_shape"},
        {"a chronicle string", [](Value& v) { v["chronicle"] = "c"; }, "json_shape"},
        {"an entity update with a fourth key", [](Value& v) { v["entityUpdates"][0]["note"] = 1; }, "json_keys"},
        {"an entity update that is a string", [](Value& v) { v["entityUpdates"][0] = "Anna"; }, "json_keys"},
        {"a citation without quote", [](Value& v) { v["chronicle"][0]["citations"][0].erase("quote"); }, "json_keys"},
        {"a citation that is a string", [](Value& v) { v["chronicle"][0]["citations"][0] = "v1o1"; }, "json_keys"},
        {"citations as an object", [](Value& v) { v["chronicle"][0]["citations"] = Value::object(); }, "json_shape"},
        {"corrections in schema 2", [](Value& v) { v["chronicle"][0]["correctionIDs"] = nullptr; }, "json_keys"},
        {"null corrections in schema 3", [](Value& v) {
            v["schemaVersion"] = 3;
            v["entityUpdates"][0]["claims"][0]["correctionIDs"] = nullptr;
        }, "accepted"},
        {"a human assertion in schema 2", [](Value& v) { v["chronicle"][0]["kind"] = "humanAssertion"; },
         "human_assertion"},
        {"a human assertion in schema 2.5", [](Value& v) {
            v["schemaVersion"] = 2.5;
            v["chronicle"][0]["kind"] = "humanAssertion";
        }, "human_assertion"},
        {"an unknown kind", [](Value& v) { v["chronicle"][0]["kind"] = "Reading"; }, "json_shape"},
        {"an unknown category", [](Value& v) { v["entityUpdates"][0]["category"] = "place"; }, "json_shape"},
        {"a date as text", [](Value& v) { v["intervalStart"] = "2024-05-01T10:00:00Z"; }, "json_shape"},
        {"a null digest", [](Value& v) { v["inputDigest"] = nullptr; }, "json_shape"},
        {"a bad event id", [](Value& v) { v["chronicle"][0]["citations"][0]["eventID"] = "nope"; }, "json_shape"},
    };
    for (const auto& c : edits) {
        auto value = document();
        std::get<1>(c)(value);
        EXPECT_EQ(codeOf([&] { HourlyMemoryReportValidator::decode(bytes(value)); }), std::get<2>(c)) << std::get<0>(c);
    }

    const auto written = bytes(document());
    std::string padded = written;
    padded.insert(padded.size() - 1, 65'536 - padded.size(), ' ');
    const std::string top = written.substr(1);
    const std::vector<std::pair<std::string, std::string>> raw = {
        {padded, "accepted"},
        {padded + " ", "response_size"},
        {"", "json_shape"},
        {"report", "json_shape"},
        {"[]", "json_keys"},
        {"3", "json_shape"},
        {"\"text\"", "json_shape"},
        {R"({"schemaVersion":2,)" + top, "duplicate_json_key"},
        {R"({"schemaVersio\u006e":2,)" + top, "duplicate_json_key"},
        // Coverage keys are read only after the scan, so a repeated key there is the first fault.
        {R"({"coverage":{"caf)" "\u00e9" R"(":1,"cafe)" "\u0301" R"(":2},)" +
             written.substr(1, written.find(R"("coverage")") - 1) +
             written.substr(written.find(R"(,"chronicle")") + 1),
         "duplicate_json_key"},
    };
    for (const auto& c : raw) {
        EXPECT_EQ(codeOf([&] { HourlyMemoryReportValidator::decode(c.first); }), c.second) << c.first.substr(0, 120);
    }

    // Member order is free; what is read is the report that was written.
    const auto sorted = Platform::JSON::write(document(), {.keys = Platform::JSON::KeyOrder::sorted});
    EXPECT_EQ(HourlyMemoryReportValidator::decode(sorted), HourlyMemoryReportValidator::decode(written));
    EXPECT_EQ(HourlyMemoryReportValidator::decode(written).chronicle[0].text, "Read a/b");
}

TEST(HourlyMemoryReportReadingTest, ReportJSONKeepsItsOptionalForms) {
    HourlyMemoryReport report{.schemaVersion = 3, .intervalStart = at(0), .intervalEnd = at(3600), .inputDigest = "d"};
    report.chronicle = {{.id = "a", .kind = HourlyMemoryClaimKind::reading, .text = "t",
                         .citations = {{.eventID = id(1)}}},
                        {.id = "b", .kind = HourlyMemoryClaimKind::humanAssertion, .text = "n",
                         .correctionIDs = std::vector<Platform::UUID>{}}};
    const auto written = Platform::JSON::encodeBytes(
        report, {.dates = Platform::JSON::DateStrategy::millisecondsSince1970}, {});
    EXPECT_NE(written.find(R"("citations":[{"eventID":")" + id(1).uuidString() +
                           R"(","snapshotRecordID":null,"snapshotKey":null,"bodyVersion":null,"blockIndex":null,"quote":null}]})"),
              std::string::npos);
    EXPECT_NE(written.find(R"("text":"n","citations":[],"correctionIDs":[]})"), std::string::npos);
    EXPECT_NE(written.find(R"("intervalEnd":1714561200000,)"), std::string::npos);
    const auto read = HourlyMemoryReportValidator::decode(written);
    EXPECT_EQ(read, report);
    EXPECT_FALSE(read.chronicle[0].correctionIDs);
    ASSERT_TRUE(read.chronicle[1].correctionIDs);
    EXPECT_TRUE(read.chronicle[1].correctionIDs->empty());
    // The ordinary reader ignores unknown keys and takes a missing optional as absent.
    EXPECT_EQ(HourlyMemoryReport::decode(R"({"schemaVersion":2,"intervalStart":0,"intervalEnd":3600000,)"
                                         R"("inputDigest":"d","coverage":{"eventCount":0,"revisitCount":0,)"
                                         R"("observedSeconds":0},"chronicle":[{"id":"a","kind":"reading","text":"t",)"
                                         R"("citations":[{"eventID":")" + id(1).uuidString() + R"("}],"x":1}],)"
                                         R"("entityUpdates":[]})")
                  .chronicle[0]
                  .citations[0],
              HourlyMemoryCitation{.eventID = id(1)});
}

TEST(HourlyMemoryReportReadingTest, CoverageCountsTheHourItself) {
    auto input = hour();
    input.events[1].change = HourlyMemoryEvent::Change::revisitedSnapshot;
    input.carryIn = HourlyMemoryEvent{.id = id(5), .change = HourlyMemoryEvent::Change::revisitedSnapshot};
    input.timeLedger = {{.seconds = 0.1}, {.seconds = 0.2}, {.seconds = 0.3}};
    const HourlyMemoryCoverage coverage(input);
    EXPECT_EQ(coverage.eventCount, 3);
    EXPECT_EQ(coverage.revisitCount, 1);
    EXPECT_EQ(coverage.observedSeconds, (0.0 + 0.1 + 0.2) + 0.3); // in row order: not 0.6
    input.events.clear();
    input.timeLedger.clear();
    EXPECT_EQ(HourlyMemoryCoverage(input), HourlyMemoryCoverage(0, 0, 0.0));
}
