#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VazozerCore/VazozerPresentation.hpp"

using VazozerCore::TextBlock;
using VazozerCore::TextKind;
using VazozerCore::TextVisibility;
using VazozerCore::VazozerDiagnostic;
using VazozerCore::VazozerPresentation;
using VazozerCore::VazozerSnapshot;

namespace {

TextBlock row(std::string id, std::string text) {
    return TextBlock{.id = std::move(id), .text = std::move(text), .kind = TextKind::reading, .role = "AXStaticText",
                     .attribute = "AXValue", .visibility = TextVisibility::intersectsViewport};
}

// A terminal tab's description at `path`.
TextBlock tab(const std::string& path, std::string text, bool focused = false) {
    return TextBlock{.id = path + "/AXDescription/utf16:0", .text = std::move(text), .kind = TextKind::label,
                     .role = "AXTextField", .attribute = "AXDescription", .isFocused = focused};
}

TextBlock focusedGroup(const std::string& path, std::string text) {
    return TextBlock{.id = path + "/AXDescription/utf16:0", .text = std::move(text), .kind = TextKind::reading,
                     .role = "AXGroup", .attribute = "AXDescription", .isFocused = true};
}

TextBlock tabList(const std::string& path) {
    return TextBlock{.id = path + "/AXDescription/utf16:0", .text = "Terminal tabs", .kind = TextKind::label,
                     .role = "AXList", .attribute = "AXDescription"};
}

VazozerPresentation present(std::vector<TextBlock> blocks, std::vector<std::string> diagnosticCodes = {}) {
    VazozerSnapshot snapshot;
    snapshot.blocks = std::move(blocks);
    for (auto& code : diagnosticCodes) snapshot.diagnostics.push_back({.code = std::move(code), .message = "note"});
    return VazozerPresentation(snapshot);
}

std::vector<std::int64_t> ids(const std::vector<VazozerPresentation::Value>& values) {
    std::vector<std::int64_t> result;
    for (const auto& value : values) result.push_back(value.id);
    return result;
}

std::vector<std::string> texts(const std::vector<VazozerPresentation::Value>& values) {
    std::vector<std::string> result;
    for (const auto& value : values) result.push_back(value.text);
    return result;
}

using Identity = VazozerPresentation::TerminalIdentity;

} // namespace

// Offsets count UTF-16 code units: "héllo" is 5 units (6 bytes), "😀1234" is 6 (8 bytes).
TEST(VazozerPresentationTests, JoinsContiguousSegments) {
    const std::vector<TextBlock> blocks = {row("window/0/AXValue/utf16:0", "héllo"), row("window/0/AXValue/utf16:5", "😀1234"),
                                           row("window/0/AXValue/utf16:11", "e\u0301")};
    const auto presentation = present(blocks);
    ASSERT_EQ(presentation.values.size(), 1u);
    const auto& value = presentation.values.front();
    EXPECT_EQ(value.id, 0);
    EXPECT_EQ(value.sourceIndices, (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(value.text, "héllo😀1234e\u0301");
    EXPECT_EQ(value.block, blocks[0]);
    EXPECT_EQ(value.block.text, "héllo");
    EXPECT_EQ(value.elementPath, "window/0");
    EXPECT_EQ(ids(presentation.otherReading), (std::vector<std::int64_t>{0}));
}

TEST(VazozerPresentationTests, GapInOffsetsSplitsValues) {
    // Block 1 starts at 6 and ends at 12, so block 2 at 11 continues nothing.
    const auto presentation = present({row("window/0/AXValue/utf16:0", "héllo"), row("window/0/AXValue/utf16:6", "😀1234"),
                                       row("window/0/AXValue/utf16:11", "ab")});
    EXPECT_EQ(ids(presentation.values), (std::vector<std::int64_t>{0, 1, 2}));
    for (const auto& value : presentation.values) {
        EXPECT_EQ(value.sourceIndices, (std::vector<std::int64_t>{value.id}));
        EXPECT_EQ(value.elementPath, "window/0");
    }
}

TEST(VazozerPresentationTests, BlockIdsWithoutPosition) {
    const std::vector<std::string> cases = {
        "window/0/AXValue",
        "window/0/AXValue/utf16:",
        "window/0/AXValue/utf16:-3",
        "window/0/AXValue/utf16:3x",
        "window/0/AXValue/utf16: 3",
        "window/0/AXValue/utf16:+-3",
        "window/0/AXValue/utf16:9223372036854775808", // beyond 64 bits
        "/AXValue/utf16:0",                           // empty element path
        "window/0/AXTitle/utf16:0",                   // another attribute than the block's
    };
    for (const auto& id : cases) {
        // The following block would continue a parsed first block at offset 0.
        const auto presentation = present({row(id, "abc"), row("window/0/AXValue/utf16:3", "def")});
        ASSERT_EQ(presentation.values.size(), 2u) << id;
        EXPECT_FALSE(presentation.values[0].elementPath.has_value()) << id;
        EXPECT_EQ(presentation.values[0].text, "abc") << id;
    }
}

TEST(VazozerPresentationTests, BlockIdsWithPosition) {
    const std::pair<std::string, std::string> cases[] = {
        {"window/0/AXValue/utf16:+0", "window/0"},
        {"window/0/AXValue/utf16:-0", "window/0"},
        {"window/AXValue/utf16:7/AXValue/utf16:0", "window/AXValue/utf16:7"}, // the last marker counts
    };
    for (const auto& [id, path] : cases) {
        const auto presentation = present({row(id, "abc"), row(path + "/AXValue/utf16:3", "def")});
        ASSERT_EQ(presentation.values.size(), 1u) << id;
        EXPECT_EQ(presentation.values[0].elementPath, path) << id;
        EXPECT_EQ(presentation.values[0].text, "abcdef") << id;
    }
}

TEST(VazozerPresentationTests, SegmentsJoinOnlyWithEqualAttributes) {
    const std::pair<const char*, std::function<void(TextBlock&)>> cases[] = {
        {"isFocused", [](TextBlock& b) { b.isFocused = true; }},
        {"kind", [](TextBlock& b) { b.kind = TextKind::editing; }},
        {"role", [](TextBlock& b) { b.role = "AXTextArea"; }},
        {"attribute", [](TextBlock& b) {
             b.attribute = "AXTitle";
             b.id = "window/0/AXTitle/utf16:3";
         }},
        {"parentPath", [](TextBlock& b) { b.parentPath = "window"; }},
        {"visibility", [](TextBlock& b) { b.visibility = TextVisibility::offscreen; }},
        {"element path", [](TextBlock& b) { b.id = "window/1/AXValue/utf16:3"; }},
        {"unparsed id", [](TextBlock& b) { b.id = "window/0/AXValue"; }},
    };
    for (const auto& [name, change] : cases) {
        auto second = row("window/0/AXValue/utf16:3", "def");
        change(second);
        const auto presentation = present({row("window/0/AXValue/utf16:0", "abc"), second});
        EXPECT_EQ(ids(presentation.values), (std::vector<std::int64_t>{0, 1})) << name;
    }
}

TEST(VazozerPresentationTests, OffsetNearTheLimitDoesNotOverflow) {
    const auto presentation = present({row("window/0/AXValue/utf16:9223372036854775807", "ab"),
                                       row("window/0/AXValue/utf16:9223372036854775807", "cd")});
    EXPECT_EQ(ids(presentation.values), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(presentation.values[0].elementPath, "window/0");
}

TEST(VazozerPresentationTests, FocusedTab) {
    const auto presentation = present({row("window/x/AXValue/utf16:0", "before"), tab("window/T/3/0/0", "Terminal 3, zsh", true)});
    ASSERT_TRUE(presentation.focusedTerminal.has_value());
    EXPECT_EQ(*presentation.focusedTerminal, (Identity{.number = "3", .descriptor = "Terminal 3, zsh", .sourceIndex = 1}));
    EXPECT_EQ(presentation.focusedTerminal->label(), "Terminal 3");
    EXPECT_FALSE(presentation.hasAmbiguousTerminalIdentity);
    EXPECT_EQ(ids(presentation.labels), (std::vector<std::int64_t>{1}));
}

TEST(VazozerPresentationTests, UntrustedIdentity) {
    for (const std::string code : {"focus.identityUnverified", "focus.identityChanged"}) {
        // Two rows under the tab list's anchor still make a region, but without an identity.
        const auto presentation =
            present({tabList("window/L/1/0"), tab("window/L/0/T/3/0/0", "Terminal 3, zsh", true),
                     row("window/L/0/T/0/0/0/0/AXValue/utf16:0", "one"), row("window/L/0/T/0/0/1/0/AXValue/utf16:0", "two")},
                    {code});
        EXPECT_FALSE(presentation.focusedTerminal.has_value()) << code;
        EXPECT_TRUE(presentation.hasAmbiguousTerminalIdentity) << code;
        ASSERT_EQ(presentation.terminals.size(), 1u) << code;
        EXPECT_EQ(presentation.terminals[0].id, "window/L/0/T") << code;
        EXPECT_FALSE(presentation.terminals[0].identity.has_value()) << code;
    }
}

TEST(VazozerPresentationTests, TwoFocusedTabs) {
    const auto withoutGroup = present({tab("window/A/3/0/0", "Terminal 1, zsh", true), tab("window/B/3/0/0", "Terminal 2, zsh", true)});
    EXPECT_TRUE(withoutGroup.hasAmbiguousTerminalIdentity);
    EXPECT_FALSE(withoutGroup.focusedTerminal.has_value());

    const auto withGroup = present({tab("window/A/3/0/0", "Terminal 1, zsh", true), tab("window/B/3/0/0", "Terminal 2, zsh", true),
                                    focusedGroup("window/G", "Terminal 2 zsh")});
    EXPECT_TRUE(withGroup.hasAmbiguousTerminalIdentity);
    ASSERT_TRUE(withGroup.focusedTerminal.has_value());
    EXPECT_EQ(*withGroup.focusedTerminal, (Identity{.number = "2", .descriptor = "Terminal 2 zsh", .sourceIndex = 2}));
}

TEST(VazozerPresentationTests, FocusedGroupWithUnlistedNumber) {
    const auto presentation = present({tab("window/A/3/0/0", "Terminal 1, zsh"), tab("window/B/3/0/0", "Terminal 2, zsh"),
                                       focusedGroup("window/G", "Terminal 5 zsh")});
    ASSERT_TRUE(presentation.focusedTerminal.has_value());
    EXPECT_EQ(presentation.focusedTerminal->number, "5");
    EXPECT_TRUE(presentation.hasAmbiguousTerminalIdentity);

    const auto listed = present({tab("window/A/3/0/0", "Terminal 1, zsh"), focusedGroup("window/G", "Terminal 1 zsh")});
    EXPECT_FALSE(listed.hasAmbiguousTerminalIdentity);
    // Numbers compare as written: "01" is not "1".
    const auto leadingZero = present({tab("window/A/3/0/0", "Terminal 1, zsh"), focusedGroup("window/G", "Terminal 01 zsh")});
    EXPECT_EQ(leadingZero.focusedTerminal->number, "01");
    EXPECT_TRUE(leadingZero.hasAmbiguousTerminalIdentity);
}

TEST(VazozerPresentationTests, TerminalNumbers) {
    struct Case {
        std::string text;
        std::optional<std::string> asTab;   // comma required
        std::optional<std::string> asGroup; // space required
    };
    const Case cases[] = {
        {"Terminal 2, zsh", "2", std::nullopt},
        {"Terminal 2 zsh", std::nullopt, "2"},
        {"Terminal 042, bash", "042", std::nullopt},
        {"Terminal 2, ", std::nullopt, std::nullopt},
        {"Terminal 2 ", std::nullopt, std::nullopt},
        {"Terminal 2", std::nullopt, std::nullopt},
        {"Terminal tabs", std::nullopt, std::nullopt},
        {"terminal 2, zsh", std::nullopt, std::nullopt},
        {"Terminal  2, zsh", std::nullopt, std::nullopt},
        {"Terminal ٣, zsh", std::nullopt, std::nullopt}, // only ASCII digits
    };
    for (const auto& c : cases) {
        const auto asTab = present({tab("window/A/3/0/0", c.text, true)});
        EXPECT_EQ(asTab.focusedTerminal ? std::optional(asTab.focusedTerminal->number) : std::nullopt, c.asTab) << c.text;
        const auto asGroup = present({focusedGroup("window/G", c.text)});
        EXPECT_EQ(asGroup.focusedTerminal ? std::optional(asGroup.focusedTerminal->number) : std::nullopt, c.asGroup) << c.text;
    }
}

TEST(VazozerPresentationTests, NoTerminalSignsNeverAmbiguous) {
    const auto presentation = present({row("window/0/AXValue/utf16:0", "Terminal 3, zsh"),
                                       focusedGroup("window/G", "Terminal tabs")},
                                      {"focus.identityChanged", "focus.identityUnverified"});
    EXPECT_FALSE(presentation.hasAmbiguousTerminalIdentity);
    EXPECT_FALSE(presentation.focusedTerminal.has_value());

    const auto tabListOnly = present({tabList("window/L/1/0")}, {"focus.identityChanged"});
    EXPECT_TRUE(tabListOnly.hasAmbiguousTerminalIdentity);
}

TEST(VazozerPresentationTests, TerminalRegionWithSupplementaryCopy) {
    const auto presentation =
        present({tab("window/T/3/0/0", "Terminal 1, zsh"), row("window/T/0/0/0/0/AXValue/utf16:0", "$ ls"),
                 row("window/T/0/0/1/0/AXValue/utf16:0", "notes.txt"), row("window/T/0/1/0/AXValue/utf16:0", "$ ls\nnotes.txt"),
                 row("window/other/AXValue/utf16:0", "elsewhere"),
                 TextBlock{.id = "window/F/AXValue/utf16:0", .text = "typed", .kind = TextKind::editing, .role = "AXTextArea", .attribute = "AXValue"}});
    ASSERT_EQ(presentation.terminals.size(), 1u);
    const auto& region = presentation.terminals[0];
    EXPECT_EQ(region.id, "window/T");
    EXPECT_EQ(region.identity, (Identity{.number = "1", .descriptor = "Terminal 1, zsh", .sourceIndex = 0}));
    EXPECT_EQ(ids(region.rows), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(ids(region.supplementary), (std::vector<std::int64_t>{3}));
    EXPECT_TRUE(region.supplementaryRepeatsRows);
    EXPECT_EQ(texts(presentation.otherReading), (std::vector<std::string>{"elsewhere"}));
    EXPECT_EQ(ids(presentation.editing), (std::vector<std::int64_t>{5}));
    EXPECT_EQ(ids(presentation.labels), (std::vector<std::int64_t>{0}));
}

TEST(VazozerPresentationTests, SupplementaryRepeatsRowsByteForByte) {
    const auto make = [](const std::string& copy) {
        return present({tab("window/T/3/0/0", "Terminal 1, zsh"), row("window/T/0/0/0/0/AXValue/utf16:0", "caf\u00e9"),
                        row("window/T/0/0/1/0/AXValue/utf16:0", "ok"), row("window/T/0/1/0/AXValue/utf16:0", copy)});
    };
    EXPECT_TRUE(make("caf\u00e9\nok").terminals.at(0).supplementaryRepeatsRows);
    EXPECT_FALSE(make("cafe\u0301\nok").terminals.at(0).supplementaryRepeatsRows); // canonically equal only
    EXPECT_FALSE(make("caf\u00e9 ok").terminals.at(0).supplementaryRepeatsRows);

    // Two supplementary values: both kept, no repeat claimed.
    const auto two = present({tab("window/T/3/0/0", "Terminal 1, zsh"), row("window/T/0/0/0/0/AXValue/utf16:0", "a"),
                              row("window/T/0/1/0/AXValue/utf16:0", "a"), row("window/T/0/1/0/AXValue/utf16:9", "a")});
    ASSERT_EQ(two.terminals.size(), 1u);
    EXPECT_EQ(ids(two.terminals[0].supplementary), (std::vector<std::int64_t>{2, 3}));
    EXPECT_FALSE(two.terminals[0].supplementaryRepeatsRows);

    // A single empty row joins to the empty text, which repeats nothing.
    const auto empty = present({tab("window/T/3/0/0", "Terminal 1, zsh"), row("window/T/0/0/0/0/AXValue/utf16:0", ""),
                                row("window/T/0/1/0/AXValue/utf16:0", "")});
    EXPECT_FALSE(empty.terminals.at(0).supplementaryRepeatsRows);
}

TEST(VazozerPresentationTests, SingleRowWithoutOwnTabMakesNoRegion) {
    const auto presentation = present({tabList("window/L/1/0"), tab("window/L/0/A/3/0/0", "Terminal 1, zsh"),
                                       row("window/L/0/B/0/0/0/0/AXValue/utf16:0", "only row")});
    EXPECT_TRUE(presentation.terminals.empty());
    EXPECT_EQ(texts(presentation.otherReading), (std::vector<std::string>{"only row"}));
}

TEST(VazozerPresentationTests, NoTabDescriptionNoRegions) {
    const auto presentation = present({tabList("window/L/1/0"), row("window/L/0/B/0/0/0/0/AXValue/utf16:0", "one"),
                                       row("window/L/0/B/0/0/1/0/AXValue/utf16:0", "two"),
                                       tab("window/L/0/B/3/0/0", "Terminal tabs")}); // no number: not a tab
    EXPECT_TRUE(presentation.terminals.empty());
    EXPECT_EQ(texts(presentation.otherReading), (std::vector<std::string>{"one", "two"}));
}

TEST(VazozerPresentationTests, RegionsNeedOneIdentityOrAnAnchor) {
    // Two tabs claim root window/X: not anchored, so no region; anchored with two rows: a region
    // without identity.
    const std::vector<TextBlock> twoTabs = {tab("window/X/3/0/0", "Terminal 1, zsh"), tab("window/X/3/0/0", "Terminal 2, zsh"),
                                            row("window/X/0/0/0/0/AXValue/utf16:0", "one"), row("window/X/0/0/1/0/AXValue/utf16:0", "two")};
    EXPECT_TRUE(present(twoTabs).terminals.empty());

    const auto anchored = present({tabList("window/1/0"), tab("window/0/X/3/0/0", "Terminal 1, zsh"), tab("window/0/X/3/0/0", "Terminal 2, zsh"),
                                   row("window/0/X/0/0/0/0/AXValue/utf16:0", "one"), row("window/0/X/0/0/1/0/AXValue/utf16:0", "two")});
    ASSERT_EQ(anchored.terminals.size(), 1u);
    EXPECT_EQ(anchored.terminals[0].id, "window/0/X");
    EXPECT_FALSE(anchored.terminals[0].identity.has_value());
}

TEST(VazozerPresentationTests, AnAnchorCoversOnlyRootsBelowItsTerminalList) {
    // Tab lists at window/1/0 and window/0/Y/1/0 anchor the roots under window/0/ and window/0/Y/0/.
    std::vector<TextBlock> blocks = {tabList("window/1/0"), tabList("window/0/Y/1/0"), tab("window/T/3/0/0", "Terminal 1, zsh")};
    for (const std::string root : {"window/0/X", "window/00/X", "window/0", "window/0/Y/0/Z", "window/1/Z"}) {
        blocks.push_back(row(root + "/0/0/0/0/AXValue/utf16:0", root + " one"));
        blocks.push_back(row(root + "/0/0/1/0/AXValue/utf16:0", root + " two"));
    }
    std::vector<std::string> regions;
    for (const auto& region : present(blocks).terminals) regions.push_back(region.id);
    EXPECT_EQ(regions, (std::vector<std::string>{"window/0/X", "window/0/Y/0/Z"}));
}

TEST(VazozerPresentationTests, RegionsInOrderOfTheirFirstRow) {
    // Root "window/b" comes first in the blocks although it sorts after "window/a".
    const auto presentation =
        present({tab("window/a/3/0/0", "Terminal 1, zsh"), tab("window/b/3/0/0", "Terminal 2, zsh"),
                 row("window/b/0/0/0/0/AXValue/utf16:0", "b0"), row("window/a/0/0/0/0/AXValue/utf16:0", "a0"),
                 row("window/b/0/0/1/0/AXValue/utf16:0", "b1"), row("window//a//0/0/7/0/AXValue/utf16:0", "a7")});
    ASSERT_EQ(presentation.terminals.size(), 2u);
    EXPECT_EQ(presentation.terminals[0].id, "window/b");
    EXPECT_EQ(texts(presentation.terminals[0].rows), (std::vector<std::string>{"b0", "b1"}));
    EXPECT_EQ(presentation.terminals[0].identity->number, "2");
    EXPECT_EQ(presentation.terminals[1].id, "window/a");
    EXPECT_EQ(texts(presentation.terminals[1].rows), (std::vector<std::string>{"a0", "a7"})); // empty pieces dropped
    EXPECT_TRUE(presentation.otherReading.empty());
}

TEST(VazozerPresentationTests, RowPathsThatAreNotRows) {
    for (const std::string path : {"0/0/0/0", "window/T/1/0/0/0", "window/T/0/0/x/0", "window/T/0/0/0/1"}) {
        const auto presentation = present({tab("window/T/3/0/0", "Terminal 1, zsh"), row(path + "/AXValue/utf16:0", "text")});
        EXPECT_TRUE(presentation.terminals.empty()) << path;
        EXPECT_EQ(presentation.otherReading.size(), 1u) << path;
    }
}
