// One observation laid out for reading: element paths, field labels, the terminal, chat, web and
// general layouts, and the header.

#include <gtest/gtest.h>

#include "ActivityPageFixtures.hpp"
#include "TarvoVuvoApp/ActivityPage/ActivityNodePath.hpp"
#include "TarvoVuvoApp/ActivityPage/LocalActivityReadingLayout.hpp"

namespace {

using namespace ActivityPageFixtures;
using Layout = TarvoVuvoApp::LocalActivityReadingLayout;
using UnderstandingEngine::LocalVazozerEvidenceLink;
using UnderstandingEngine::LocalVazozerTerminalIdentity;
using UnderstandingEngine::LocalVazozerTerminalRegion;

std::vector<std::int64_t> ids(const Layout& layout) {
    std::vector<std::int64_t> found;
    for (const auto& section : layout.sections) found.push_back(section.id);
    return found;
}

std::vector<std::string> texts(const Layout::Section& section) {
    std::vector<std::string> found;
    for (const auto& paragraph : section.paragraphs) found.push_back(paragraph.text);
    return found;
}

TEST(ActivityPageReadingLayout, ReadsElementPathsFromBlockIDs) {
    using Path = TarvoVuvoApp::ActivityNodePath::Path;
    struct Case {
        std::vector<std::string> ids;
        std::optional<Path> expected;
    };
    const std::vector<Case> cases{
        {{"window/0/3/AXValue/utf16:4096"}, Path{"window", "0", "3"}},
        {{"window/0/3/AXValue"}, Path{"window", "0", "3"}},
        {{"window/0/3/AXValue", "window/0/3/AXValue/utf16:0"}, Path{"window", "0", "3"}},
        {{"window//3/AXValue"}, std::nullopt},
        {{"window/0/3/AXValue/utf16:x"}, std::nullopt},
        {{"window/0/3/AXValue/utf16:-4"}, std::nullopt},
        {{"window/0/3/AXTitle"}, std::nullopt},
        {{"/window/0/AXValue"}, std::nullopt},
        {{"window/0/3/AXValue", "window/0/4/AXValue"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto block = reading("unused", "text");
        block.blockIDs = c.ids;
        EXPECT_EQ(TarvoVuvoApp::ActivityNodePath::of(block, false), c.expected) << (c.ids.empty() ? "" : c.ids.front());
    }
    // Only the web projection insists on the window root.
    auto block = reading("frame/0", "text");
    EXPECT_TRUE(TarvoVuvoApp::ActivityNodePath::of(block, false));
    EXPECT_FALSE(TarvoVuvoApp::ActivityNodePath::of(block, true));
}

TEST(ActivityPageReadingLayout, FieldsTakeTheTitleAndDescriptionLabelsOfTheirElement) {
    auto field = block("window/0/3", "AXValue", TextKind::editing, "AXTextField", "Ada", true);
    field.blockIDs = {"window/0/3/AXValue/utf16:0"};
    const Layout layout(content({field, block("window/0/3", "AXTitle", TextKind::label, "AXTextField", "Name"),
                                 block("window/0/3", "AXDescription", TextKind::label, "AXTextField", "Name"),
                                 block("window/0/3", "AXHelp", TextKind::label, "AXTextField", "Your name"),
                                 block("window/0/4", "AXTitle", TextKind::label, "AXTextField", "Other"),
                                 block("window/0/3", "AXDescription", TextKind::label, "AXTextField", "Required"),
                                 block("window//5", "AXValue", TextKind::editing, "AXTextField", "")}));
    const std::vector<Layout::Field> expected{{0, "Ada", "Name \u00b7 Required", true}, {6, "", std::nullopt, false}};
    EXPECT_EQ(layout.fields, expected);
}

// Three terminals with rows and supplementary buffers; region 2 is the focused one.
UnderstandingEngine::LocalVazozerContent terminals(bool ambiguous = false) {
    std::vector<LocalVazozerBlock> blocks;
    for (int i = 0; i < 6; ++i) blocks.push_back(reading("window/0/" + std::to_string(i), "line " + std::to_string(i)));
    blocks.push_back(reading("window/1", "Status bar"));
    auto made = content(blocks, "org.gnome.Terminal");
    const auto link = [](std::int64_t index) { return LocalVazozerEvidenceLink{{index}, std::nullopt}; };
    for (int r = 0; r < 3; ++r) {
        LocalVazozerTerminalRegion region;
        region.id = "region" + std::to_string(r);
        region.identity = LocalVazozerTerminalIdentity{std::to_string(r + 1), {}};
        region.rows = {link(2 * r)};
        region.supplementary = {link(2 * r + 1)};
        made.terminalRegions.push_back(region);
    }
    made.focusedTerminal = LocalVazozerTerminalIdentity{"3", {}};
    made.hasAmbiguousTerminalIdentity = ambiguous;
    return made;
}

TEST(ActivityPageReadingLayout, TerminalsComeActiveFirstWithTheirOtherReadingAndTheWindowsOtherTexts) {
    const Layout layout(terminals());
    EXPECT_EQ(layout.activeTerminalNumber, "3");
    EXPECT_EQ(ids(layout), (std::vector<std::int64_t>{-5, -6, -1, -2, -3, -4, 6}));
    EXPECT_EQ(layout.sections[0].title, "Terminal 3");
    EXPECT_FALSE(layout.sections[0].isSupplementary);
    EXPECT_TRUE(layout.sections[0].isMonospaced);
    EXPECT_EQ(layout.sections[1].title, "Other reading \u2014 Terminal 3");
    EXPECT_TRUE(layout.sections[2].isSupplementary);
    EXPECT_EQ(layout.sections[6].title, "Other texts of the window");
    EXPECT_FALSE(layout.sections[6].isMonospaced);
    EXPECT_EQ(texts(layout.sections[6]), (std::vector<std::string>{"Status bar"}));

    // An ambiguous identity never tries the terminals.
    const Layout ambiguous(terminals(true));
    EXPECT_FALSE(ambiguous.activeTerminalNumber);
    EXPECT_EQ(ambiguous.sections.size(), 1u);
    EXPECT_FALSE(ambiguous.sections[0].isMonospaced);
}

TEST(ActivityPageReadingLayout, TerminalRowsTakeSyntheticIDsForRepeatsAndAuxiliaryTexts) {
    auto made = terminals();
    made.terminalRegions.resize(1);
    made.terminalRegions[0].identity->number = "7"; // not the active one, which has no rows
    made.terminalRegions[0].rows = {
        {{0, 0}, std::nullopt},
        {{}, UnderstandingEngine::LocalVazozerAuxiliaryEvidence{"prompt $ ", TextKind::reading, "AXTextArea", "AXValue"}},
        {{}, UnderstandingEngine::LocalVazozerAuxiliaryEvidence{"a label", TextKind::label, "AXTextArea", "AXTitle"}},
        {{1, 99}, std::nullopt}, // out of range: skipped whole
        {{4}, std::nullopt},
    };
    made.terminalRegions[0].supplementary = {{{0}, std::nullopt}};
    const Layout layout(made);
    ASSERT_GE(layout.sections.size(), 2u);
    std::vector<std::int64_t> paragraphIDs;
    for (const auto& paragraph : layout.sections[0].paragraphs) paragraphIDs.push_back(paragraph.id);
    EXPECT_EQ(paragraphIDs, (std::vector<std::int64_t>{0, -1, -2, 4}));
    EXPECT_FALSE(layout.sections[0].isSupplementary); // the active terminal was not found
    EXPECT_EQ(layout.sections[1].paragraphs.front().id, 0); // a fresh list of seen indices
    EXPECT_TRUE(layout.sections[1].paragraphs.front().isSupplement);
    // Blocks 1, 2, 3, 5 and 6 were not used.
    EXPECT_EQ(layout.sections.back().id, 1);
}

TEST(ActivityPageReadingLayout, AFocusedTerminalWithoutRowsFallsThroughToTheGeneralLayout) {
    auto made = terminals();
    for (auto& region : made.terminalRegions) region.rows.clear();
    const Layout layout(made);
    EXPECT_EQ(layout.activeTerminalNumber, "3");
    ASSERT_EQ(layout.sections.size(), 1u);
    EXPECT_FALSE(layout.sections[0].title);
    EXPECT_EQ(layout.sections[0].paragraphs.size(), 7u);
}

TEST(ActivityPageReadingLayout, ChatMessagesDropTextsTheirTitleAlreadySays) {
    const auto chat = [](std::optional<std::string> bundleID, std::optional<std::string> url) {
        auto made = content({block("window/0", "AXDescription", TextKind::label, "AXList", "general"),
                             block("window/0/0", "AXTitle", TextKind::label, "AXGroup", "Ada: ship it 10:02"),
                             reading("window/0/0/1", "ship it"), reading("window/0/0/2", "plan.pdf"),
                             block("window/0/1", "AXTitle", TextKind::label, "AXGroup", "Bob: done 10:03"),
                             reading("window/1", "Sidebar")},
                            std::move(bundleID));
        made.source.documentURL = std::move(url);
        return made;
    };
    for (const auto& made : {chat("com.tinyspeck.slackmacgap", std::nullopt), chat("Slack", std::nullopt),
                             chat("org.mozilla.firefox", "https://APP.slack.com/client/T1")}) {
        const Layout layout(made);
        ASSERT_EQ(ids(layout), (std::vector<std::int64_t>{0, 5}));
        EXPECT_EQ(layout.sections[0].title, "general");
        EXPECT_EQ(texts(layout.sections[0]), (std::vector<std::string>{"Ada: ship it 10:02", "plan.pdf", "Bob: done 10:03"}));
        EXPECT_TRUE(layout.sections[0].paragraphs[1].isSupplement);
        EXPECT_EQ(texts(layout.sections[1]), (std::vector<std::string>{"Sidebar"}));
    }
    // Without a list holding a group the chat layout is empty and the general one follows.
    auto flat = chat("com.tinyspeck.slackmacgap", std::nullopt);
    flat.blocks[0].role = "AXGroup";
    EXPECT_EQ(ids(Layout(flat)), (std::vector<std::int64_t>{2}));
}

TEST(ActivityPageReadingLayout, WebSectionsAreTitledAndBlankOnesDropped) {
    const auto page = content({webArea("window/0"), reading("window/0/1", "Page text"), webArea("window/0/2", "Ad"),
                               reading("window/0/2/0", "Frame text"), reading("window/1", "Toolbar")},
                              "org.mozilla.firefox");
    const Layout layout(page);
    ASSERT_EQ(ids(layout), (std::vector<std::int64_t>{0, 2, 4}));
    EXPECT_EQ(layout.sections[0].title, "Page");
    EXPECT_FALSE(layout.sections[0].isSupplementary);
    EXPECT_EQ(layout.sections[1].title, "Embedded document \u2014 Ad");
    EXPECT_TRUE(layout.sections[1].isSupplementary);
    EXPECT_EQ(layout.sections[2].title, "Other texts of the window");

    // All blank: no section, and no general layout either.
    const Layout blank(content({webArea("window/0"), reading("window/0/1", " "), heading("window/0/2", "Title")},
                               "org.mozilla.firefox"));
    EXPECT_TRUE(blank.sections.empty());
}

TEST(ActivityPageReadingLayout, GeneralLayoutSectionsByHeadings) {
    const Layout layout(content({reading("window/0", "Intro"), heading("window/1", "Repeated"),
                                 reading("window/1/0", "Repeated"), heading("window/2", "First"),
                                 heading("window/3", "Second"), reading("window/3/0", "Body"), reading("window/4", "  ")}));
    ASSERT_EQ(ids(layout), (std::vector<std::int64_t>{0, 3, 4}));
    EXPECT_EQ(texts(layout.sections[0]), (std::vector<std::string>{"Intro", "Repeated"}));
    EXPECT_EQ(layout.sections[1].title, "First");
    EXPECT_TRUE(layout.sections[1].paragraphs.empty());
    EXPECT_EQ(texts(layout.sections[2]), (std::vector<std::string>{"Body"}));

    const Layout labels(content({block("window/0", "AXTitle", TextKind::label, "AXButton", "OK"), reading("window/1", " "),
                                 block("window/2", "AXDescription", TextKind::label, "AXImage", "Logo")}));
    ASSERT_EQ(labels.sections.size(), 1u);
    EXPECT_FALSE(labels.sections[0].title);
    EXPECT_EQ(texts(labels.sections[0]), (std::vector<std::string>{"OK", "Logo"}));

    EXPECT_TRUE(Layout(content({})).sections.empty());
    EXPECT_TRUE(Layout(content({})).fields.empty());
}

TEST(ActivityPageReadingLayout, HeaderPrefersTheDocumentTitleAndFlagsChatTitlesThatDisagree) {
    UnderstandingEngine::LocalVazozerDetail detail;
    detail.entry.title = "entry title";
    detail.entry.app = "Slack";
    detail.content = content({}, "com.tinyspeck.slackmacgap");
    detail.content->source.windowTitle = "general (Acme) - Slack";
    detail.content->source.documentTitle = "general (Acme)";
    Layout::Header header(detail);
    EXPECT_EQ(header.title, "entry title");
    EXPECT_FALSE(header.hasConflictingSlackTitles);
    detail.content->source.documentTitle = "random (Acme) | Slack";
    EXPECT_TRUE(Layout::Header(detail).hasConflictingSlackTitles);

    detail.content->source.bundleID = "org.gnome.TextEditor";
    EXPECT_EQ(Layout::Header(detail).title, "random (Acme) | Slack");
    EXPECT_FALSE(Layout::Header(detail).hasConflictingSlackTitles);

    UnderstandingEngine::LocalVazozerDetail bare;
    header = Layout::Header(bare);
    EXPECT_EQ(header.title, "Collection interrupted");
    EXPECT_FALSE(header.windowTitle);
    bare.entry.app = "Files";
    EXPECT_EQ(Layout::Header(bare).title, "Files");
    EXPECT_EQ(Layout::Header::withoutAppSuffix("  general \u2014 Slack \n"), "general");
}

} // namespace
