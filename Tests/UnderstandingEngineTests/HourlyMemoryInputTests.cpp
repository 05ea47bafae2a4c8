#include <gtest/gtest.h>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/HourlyMemoryInputError.hpp"

using namespace UnderstandingEngine;
using Change = HourlyMemoryEvent::Change;

namespace {

Platform::UUID eventID(int n) {
    Platform::UUID::Bytes bytes{};
    bytes[15] = static_cast<std::uint8_t>(n);
    bytes[1] = 0x42;
    return Platform::UUID(bytes);
}

LocalVazozerContent contentAt(const std::string& window, const std::string& text,
                              std::optional<std::string> url = std::nullopt, std::optional<std::string> title = std::nullopt) {
    LocalVazozerContent content;
    content.source = VazozerCore::VazozerSource{.processID = 1, .appName = "App", .windowID = window,
                                                .windowTitle = std::move(title), .documentURL = std::move(url)};
    content.blocks.push_back({.blockIDs = {"b"}, .text = text, .role = "AXStaticText", .attribute = "AXValue"});
    return content;
}

HourlyMemoryIndexedEvent indexed(int n, const std::optional<LocalVazozerContent>& content, std::optional<std::string> key,
                                 VazozerCore::VazozerStatus status = VazozerCore::VazozerStatus::captured,
                                 std::optional<double> firstSeen = std::nullopt) {
    HourlyMemoryIndexedEvent event;
    event.entry.id = eventID(n);
    event.entry.timestamp = Platform::Date{3600.0 + n};
    event.entry.status = status;
    event.entry.snapshotKey = std::move(key);
    if (event.entry.snapshotKey) event.entry.snapshotRecordID = eventID(n);
    event.content = content;
    event.firstSeen = firstSeen ? firstSeen : std::optional<double>(3600.0 + n);
    return event;
}

std::string keyOf(const LocalVazozerContent& content) { return Platform::sha256Hex(encodeLocalVazozerPayload(content)); }

// An hour with one snapshot shown by two events, 20 s each.
HourlyMemoryInput validInput() {
    HourlyMemoryInput::Builder builder;
    const auto content = contentAt("w", "hello/world");
    auto first = indexed(1, content, keyOf(content));
    first.observedSeconds = 20;
    first.vuvoEventID = eventID(2);
    auto second = indexed(2, std::nullopt, keyOf(content));
    second.observedSeconds = 20;
    second.vuvoEventID = eventID(3);
    HourlyMemoryInput input{.version = "hourly-memory-input-v1", .hourStart = Platform::Date{3600},
                            .hourEnd = Platform::Date{7200}};
    input.events = {builder.append(first), builder.append(second)};
    input.texts = builder.texts();
    input.snapshots = builder.snapshots();
    input.followingEvent = HourlyMemoryBoundary{eventID(3), Platform::Date{7200}, VazozerCore::VazozerStatus::captured};
    input.timeLedger = {LocalTimeEntry{.hour = Platform::Date{3600}, .app = "App", .seconds = 40}};
    return input;
}

template <class Body>
void expectInputError(Body body, HourlyMemoryInputError::Case kind, const char* name) {
    try {
        body();
        ADD_FAILURE() << name;
    } catch (const HourlyMemoryInputError& error) {
        EXPECT_EQ(error.kind(), kind) << name << ": " << error.message();
    }
}

} // namespace

TEST(HourlyMemoryInputBuilderTest, ClassifiesEventsByKeyPlaceAndFirstSight) {
    HourlyMemoryInput::Builder builder;
    const auto a = contentAt("w", "A text");
    const auto b = contentAt("w", "B text", std::nullopt, "other title");
    const auto elsewhere = contentAt("w", "C text", "https://other.example/");
    EXPECT_EQ(builder.append(indexed(1, a, keyOf(a))).change, Change::newSnapshot);
    EXPECT_EQ(builder.append(indexed(2, b, keyOf(b))).change, Change::modifiedSnapshot);
    const auto again = builder.append(indexed(3, std::nullopt, keyOf(a)));
    EXPECT_EQ(again.change, Change::revisitedSnapshot);
    EXPECT_EQ(again.snapshotID, 1);
    EXPECT_EQ(builder.append(indexed(4, elsewhere, keyOf(elsewhere))).change, Change::newSnapshot);
    const auto earlier = contentAt("x", "seen before");
    EXPECT_EQ(builder.append(indexed(5, earlier, keyOf(earlier), VazozerCore::VazozerStatus::captured, 1.0)).change,
              Change::revisitedSnapshot);
    const auto unchanged = contentAt("y", "unchanged");
    EXPECT_EQ(builder.append(indexed(6, unchanged, keyOf(unchanged), VazozerCore::VazozerStatus::unchanged)).change,
              Change::revisitedSnapshot);
    const auto unresolved = builder.append(indexed(7, std::nullopt, std::string(64, 'f')));
    EXPECT_EQ(unresolved.change, Change::unresolved);
    EXPECT_FALSE(unresolved.snapshotID);
    EXPECT_EQ(builder.append(indexed(8, std::nullopt, std::nullopt, VazozerCore::VazozerStatus::excluded)).change,
              Change::boundary);
    EXPECT_EQ(builder.snapshots().size(), 5u);
    ASSERT_EQ(builder.texts().size(), 5u);
    EXPECT_EQ(builder.texts()[0].id, 1);
    EXPECT_EQ(builder.texts()[0].text, "A text");
    EXPECT_EQ(builder.textID("A text"), 1);
    EXPECT_NE(builder.textID("e\xCC\x81"), builder.textID("\xC3\xA9")); // interning is byte-exact
}

TEST(HourlyMemoryInputTest, PreparesCanonicalJSONAndRoundTrips) {
    const auto input = validInput();
    const auto prepared = input.prepare(HourlyMemoryLimits::maximumArchiveBytes);
    EXPECT_EQ(prepared.input.find("\\/"), std::string::npos);
    EXPECT_NE(prepared.input.find("hello/world"), std::string::npos);
    EXPECT_EQ(prepared.input.rfind("{\"diagnostics\":[],\"events\":", 0), 0u);
    EXPECT_EQ(prepared.fingerprint, Platform::sha256Hex(prepared.input));
    EXPECT_EQ(prepared.metrics.events, 2);
    EXPECT_EQ(prepared.metrics.observedSeconds, 40);
    EXPECT_EQ(HourlyMemoryInput::decodePrepared(prepared.input), input);
    EXPECT_EQ(input.prepare(static_cast<std::int64_t>(prepared.input.size())).input, prepared.input);
    expectInputError([&] { input.prepare(static_cast<std::int64_t>(prepared.input.size()) - 1); },
                     HourlyMemoryInputError::Case::limitExceeded, "one byte short");
    for (const std::int64_t bytes : {std::int64_t{0}, std::int64_t{-1}, HourlyMemoryLimits::maximumArchiveBytes + 1}) {
        expectInputError([&] { input.prepare(bytes); }, HourlyMemoryInputError::Case::invalidLimits, "limit");
    }
    const auto detail = input.detail(eventID(2));
    ASSERT_TRUE(detail && detail->content);
    EXPECT_EQ(detail->content->blocks[0].text, "hello/world");
    EXPECT_FALSE(input.detail(eventID(9)));
}

TEST(HourlyMemoryInputTest, ValidationRefusesInconsistentInputs) {
    const std::vector<std::pair<const char*, std::function<void(HourlyMemoryInput&)>>> breaks{
        {"second version without context", [](auto& input) { input.version = "hourly-memory-input-v2"; }},
        {"half-hour start", [](auto& input) { input.hourStart = Platform::Date{5400}; input.hourEnd = Platform::Date{9000}; }},
        {"short hour", [](auto& input) { input.hourEnd = Platform::Date{7199}; }},
        {"text id 0", [](auto& input) { input.texts[0].id = 0; }},
        {"event at the hour's end", [](auto& input) { input.events[1].timestamp = Platform::Date{7200}; }},
        {"observed above 60", [](auto& input) { input.events[0].observedSeconds = 60.000001; input.timeLedger[0].seconds += 0.000001; }},
        {"altered text", [](auto& input) { input.texts[0].text = "hello/World"; }},
        {"bad block index", [](auto& input) { input.snapshots[0].terminalRegions.push_back({.id = "r", .rows = {{.blockIndices = {1}}}}); }},
        {"unknown successor", [](auto& input) { input.events[1].vuvoEventID = eventID(99); }},
        {"snapshot with excluded status", [](auto& input) { input.events[0].status = VazozerCore::VazozerStatus::excluded; }},
        {"following too late", [](auto& input) { input.followingEvent->timestamp = Platform::Date{7260.001}; }},
        {"ledger disagrees", [](auto& input) { input.timeLedger[0].seconds = 40.00001; }},
    };
    for (const auto& [name, change] : breaks) {
        auto input = validInput();
        change(input);
        expectInputError([&] { input.prepare(HourlyMemoryLimits::maximumArchiveBytes); },
                         HourlyMemoryInputError::Case::invalidInput, name);
    }
    auto withinTolerance = validInput();
    withinTolerance.timeLedger[0].seconds = 40.0000005;
    EXPECT_NO_THROW(withinTolerance.prepare(HourlyMemoryLimits::maximumArchiveBytes));
}
