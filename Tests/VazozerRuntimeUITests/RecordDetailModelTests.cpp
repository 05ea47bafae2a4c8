#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "VazozerRuntime/RecordDetailModel.hpp"

using VazozerCore::TextBlock;
using VazozerCore::TextKind;
using VazozerCore::TextVisibility;
using VazozerCore::VazozerDiagnostic;
using VazozerCore::VazozerPresentation;
using VazozerCore::VazozerRecord;
using VazozerCore::VazozerSnapshot;
using VazozerCore::VazozerStatus;
using VazozerRuntime::RecordDetailModel::BodyState;
using VazozerRuntime::RecordDetailModel::MetadataRow;
namespace Model = VazozerRuntime::RecordDetailModel;
namespace Card = VazozerRuntime::TextBlockCardModel;

namespace {

VazozerSnapshot snapshot(std::vector<std::string> texts = {}) {
    VazozerSnapshot result;
    result.startedAt = Platform::Date::fromSecondsSince1970(1'704'121'505);
    result.finishedAt = result.startedAt.addingSeconds(0.0429);
    result.source.appName = "Editor";
    for (std::size_t index = 0; index < texts.size(); ++index) {
        result.blocks.push_back(TextBlock{.id = "0/" + std::to_string(index) + "/AXValue/utf16:0", .text = texts[index]});
    }
    result.nodesVisited = 1;
    return result;
}

VazozerPresentation::Value value(std::vector<std::int64_t> indices) {
    VazozerPresentation::Value result;
    result.id = indices.empty() ? 0 : indices.front();
    result.sourceIndices = std::move(indices);
    return result;
}

} // namespace

TEST(RecordDetailModelTests, BodyStates) {
    const auto some = std::optional<VazozerSnapshot>(snapshot());
    EXPECT_EQ(Model::bodyState(false, std::nullopt, VazozerStatus::captured), BodyState::loading);
    EXPECT_EQ(Model::bodyState(true, std::nullopt, VazozerStatus::unchanged), BodyState::sourceLost);
    EXPECT_EQ(Model::bodyState(true, std::nullopt, VazozerStatus::excluded), BodyState::noSource);
    EXPECT_EQ(Model::bodyState(true, some, VazozerStatus::unchanged), BodyState::resolved);
    EXPECT_EQ(Model::title(std::nullopt), "Collection event");
    EXPECT_EQ(Model::title(some), "Editor");
}

TEST(RecordDetailModelTests, RecordDiagnosticsShowOnceWhenEqualToTheSnapshots) {
    const VazozerDiagnostic a{"a", "A.", std::nullopt};
    const VazozerDiagnostic counted{"a", "A.", 0};
    VazozerRecord record;
    auto resolved = std::optional<VazozerSnapshot>(snapshot());
    EXPECT_FALSE(Model::showsRecordDiagnostics(record, resolved)); // none to show
    record.diagnostics = {a};
    EXPECT_TRUE(Model::showsRecordDiagnostics(record, std::nullopt));
    resolved->diagnostics = {a};
    EXPECT_FALSE(Model::showsRecordDiagnostics(record, resolved));
    resolved->diagnostics = {counted}; // a count of 0 differs from no count
    EXPECT_TRUE(Model::showsRecordDiagnostics(record, resolved));
    resolved->diagnostics = {a, a};
    EXPECT_TRUE(Model::showsRecordDiagnostics(record, resolved));
}

TEST(RecordDetailModelTests, SourceRowsWithFallbacksAndOptionalRows) {
    auto bare = snapshot();
    bare.finishedAt = bare.startedAt.addingSeconds(-2); // clock went back: 0 ms
    EXPECT_EQ(Model::sourceRows(bare, nullptr, {"fr_FR", "UTC"}),
              (std::vector<MetadataRow>{{"Window", "Unknown"},
                                        {"URL / document", "Not provided by the application"},
                                        {"Application", "Unknown identifier"},
                                        {"Traversal", "1 elements · 0 ms"},
                                        {"Source observation", "15:05:03"}}));

    auto full = snapshot();
    full.nodesVisited = 12000;
    full.source.windowTitle = "notes";
    full.source.documentTitle = "";
    full.source.documentURL = "https://example.org/a";
    full.source.bundleID = "org.example.Editor";
    const auto rows = Model::sourceRows(full, nullptr, {"fr_FR", "UTC"});
    ASSERT_EQ(rows.size(), 6U);
    EXPECT_EQ(rows[1], (MetadataRow{"Document title", ""})); // present, even empty
    EXPECT_EQ(rows[4], (MetadataRow{"Traversal", "12000 elements · 42 ms"}));
}

TEST(RecordDetailModelTests, TraversalTimesOfPlantedDatesStayInRange) {
    // Snapshot dates come from journal files anyone may write.
    struct Case {
        double startedAt;
        double finishedAt;
        std::int64_t milliseconds;
    };
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    const std::vector<Case> cases{
        {0, 1e22, largest},
        {-1e300, 1e300, largest},
        {0, std::numeric_limits<double>::infinity(), largest},
        {0, std::numeric_limits<double>::quiet_NaN(), 0},
        {1e22, 0, 0},
        {0, 9.2e15, 9'200'000'000'000'000'000},
    };
    for (const auto& c : cases) {
        auto planted = snapshot();
        planted.startedAt = Platform::Date::fromSecondsSince1970(c.startedAt);
        planted.finishedAt = Platform::Date::fromSecondsSince1970(c.finishedAt);
        EXPECT_EQ(Model::traversalMilliseconds(planted), c.milliseconds) << c.startedAt << " " << c.finishedAt;
    }
}

TEST(RecordDetailModelTests, FocusedTerminalRowComesFromThePresentation) {
    // A focused terminal tab, described as the terminal application describes it.
    auto terminal = snapshot();
    terminal.blocks = {TextBlock{.id = "window/T/3/0/0/AXDescription/utf16:0", .text = "Terminal 3, zsh",
                                 .kind = TextKind::label, .role = "AXTextField", .attribute = "AXDescription",
                                 .isFocused = true}};
    const VazozerPresentation presentation(terminal);
    const auto rows = Model::sourceRows(terminal, &presentation, {"en_US", "UTC"});
    ASSERT_EQ(rows.size(), 6U);
    EXPECT_EQ(rows[1], (MetadataRow{"Focused terminal", "Terminal 3 · label provided by the application"}));
}

TEST(RecordDetailModelTests, CountsAndNotes) {
    EXPECT_EQ(Model::regionsSummary(snapshot({"0123456789", "", "abcde"})), "3 regions · 15 characters");
    EXPECT_EQ(Model::regionsSummary(snapshot()), "0 regions · 0 characters");
    EXPECT_EQ(Model::regionsSummary(snapshot({"👍🏽", "e\u0301"})), "2 regions · 2 characters");

    EXPECT_EQ(Model::segmentsNote(value({4, 5, 6})), "3 contiguous segments joined; blocks 5, 6, 7.");
    EXPECT_EQ(Model::segmentsNote(value({0, 1})), "2 contiguous segments joined; blocks 1, 2.");
    EXPECT_EQ(Model::segmentsNote(value({3})), std::nullopt);
}

TEST(RecordDetailModelTests, TerminalRegionTitles) {
    VazozerPresentation::TerminalRegion region;
    region.rows = {value({0}), value({1})};
    EXPECT_EQ(Model::terminalTitle(region), "Terminal lines — identity not attached");
    EXPECT_EQ(Model::sourceRegionsTitle(region), "Source regions of the lines (2)");
    EXPECT_EQ(Model::supplementaryTitle(region), std::nullopt);
    region.identity = VazozerPresentation::TerminalIdentity{.number = "02", .descriptor = "Terminal 02, zsh"};
    EXPECT_EQ(Model::terminalTitle(region), "Terminal 02 — captured lines");
    region.supplementary = {value({2})};
    region.supplementaryRepeatsRows = true;
    EXPECT_EQ(Model::supplementaryTitle(region), "Auxiliary representation — text identical to the lines");
    region.supplementaryRepeatsRows = false;
    EXPECT_EQ(Model::supplementaryTitle(region), "Auxiliary representation — may contain additional text");
}

TEST(RecordDetailModelTests, TextBlockCardTexts) {
    TextBlock block{.id = "0/2/AXValue/utf16:0", .text = "typed", .kind = TextKind::editing, .role = "AXTextArea",
                    .attribute = "AXValue", .parentPath = std::nullopt, .visibility = TextVisibility::offscreen};
    EXPECT_EQ(Card::kindTitle(TextKind::editing), "Editing");
    EXPECT_EQ(Card::kindSymbol(TextKind::label), "tag");
    EXPECT_EQ(Card::visibilityText(TextVisibility::intersectsViewport), "In the window (AX geometry)");
    EXPECT_EQ(Card::visibilityText(TextVisibility::unknown), "Visibility unknown");

    // A presented text wins even when empty.
    EXPECT_EQ(Card::displayedText(block, std::string()), "");
    EXPECT_EQ(Card::structureLines(block, std::string()),
              (std::vector<std::string>{"Role: AXTextArea · Attribute: AXValue", "Path: 0/2/AXValue/utf16:0",
                                        "0 characters presented"}));
    block.parentPath = "";
    block.text = "👩🏽‍💻";
    EXPECT_EQ(Card::structureLines(block, std::nullopt),
              (std::vector<std::string>{"Role: AXTextArea · Attribute: AXValue", "Path: 0/2/AXValue/utf16:0", "Parent: ",
                                        "1 characters presented"}));

    EXPECT_EQ(VazozerRuntime::DiagnosticListModel::countText({"c", "m", 0}), "Count: 0");
    EXPECT_EQ(VazozerRuntime::DiagnosticListModel::countText({"c", "m", 1000}), "Count: 1000");
    EXPECT_EQ(VazozerRuntime::DiagnosticListModel::countText({"c", "m", std::nullopt}), std::nullopt);
}

TEST(RecordDetailModelTests, DateTextsFollowTheLocaleAndZone) {
    const auto date = Platform::Date::fromSecondsSince1970(1'704'121'505); // 2024-01-01 15:05:05 UTC
    EXPECT_EQ(VazozerRuntime::timeOfDayText(date, {"fr_FR", "Europe/Paris"}), "16:05:05");
    const std::string us = VazozerRuntime::timeOfDayText(date, {"en_US", "UTC"});
    EXPECT_NE(us.find("3:05:05"), std::string::npos) << us;
    EXPECT_NE(us.find("PM"), std::string::npos) << us;
    const std::string french = VazozerRuntime::dateAndTimeText(date, {"fr_FR", "UTC"});
    EXPECT_NE(french.find("1 janvier 2024"), std::string::npos) << french;
    EXPECT_NE(french.find("15:05:05"), std::string::npos) << french;
    const std::string english = VazozerRuntime::dateAndTimeText(date, {"en_US", "UTC"});
    EXPECT_NE(english.find("January 1, 2024"), std::string::npos) << english;
}
