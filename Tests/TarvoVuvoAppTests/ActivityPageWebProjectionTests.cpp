// Sorting a browser window's texts into the focused card, the page, embedded documents and the
// browser's own texts.

#include <gtest/gtest.h>

#include "ActivityPageFixtures.hpp"
#include "TarvoVuvoApp/ActivityPage/LocalActivityWebReadingProjection.hpp"

namespace {

using namespace ActivityPageFixtures;
using Projection = TarvoVuvoApp::LocalActivityWebReadingProjection;
using Kind = Projection::Kind;
using Indices = std::vector<std::int64_t>;

const char* const firefox = "org.mozilla.firefox";

// A feed of three entries, each with one heading and one body; the focus is on a group inside the
// second entry. Indices: 0 web area, 1 tab strip, then per entry heading and body (2-7), then the
// focused group (8) and its text (9).
std::vector<LocalVazozerBlock> feed(const std::vector<std::string>& headings) {
    std::vector<LocalVazozerBlock> blocks{webArea("window/0", "Feed"), reading("window/1", "Tab strip")};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto entry = "window/0/0/" + std::to_string(i);
        blocks.push_back(heading(entry + "/0", headings[i]));
        blocks.push_back(reading(entry + (i == 1 ? "/2" : "/1"), "Body " + std::to_string(i)));
    }
    blocks.push_back(block("window/0/0/1/1", "AXDescription", TextKind::label, "AXGroup", "comment", /*focused=*/true));
    blocks.push_back(reading("window/0/0/1/1/0", "Inner text"));
    return blocks;
}

TEST(ActivityPageWebProjection, AppliesOnlyToOneTopLevelDocumentOfAKnownBrowser) {
    const std::vector<LocalVazozerBlock> page{webArea("window/0"), reading("window/0/1", "Text")};
    struct Case {
        const char* name;
        UnderstandingEngine::LocalVazozerContent content;
        bool applicable;
    };
    auto twoPages = page;
    twoPages.push_back(webArea("window/1"));
    auto outsideWindow = page;
    outsideWindow.push_back(webArea("frame/0"));
    const std::vector<Case> cases{
        {"listed browser", content(page, firefox), true},
        {"mixed case", content(page, "Com.Google.Chrome"), true},
        {"Linux desktop-file id", content(page, "firefox-esr"), true},
        {"unknown application", content(page, "org.gnome.TextEditor"), false},
        {"no bundle id", content(page), false},
        {"no web area", content({reading("window/0/1", "Text")}, firefox), false},
        {"two top-level documents", content(twoPages, firefox), false},
        {"web area outside the window", content(outsideWindow, firefox), false},
    };
    for (const auto& c : cases) {
        const Projection projection(c.content);
        EXPECT_EQ(projection.applicable, c.applicable) << c.name;
        if (!c.applicable) EXPECT_TRUE(projection.sections.empty()) << c.name;
    }
}

TEST(ActivityPageWebProjection, SplitsThePageItsFramesAndTheBrowsersTexts) {
    const Projection projection(content({reading("window/9", "Back"), webArea("window/0", "Article"),
                                         reading("window/0/1", "Page text"), webArea("window/0/3", "Ad"),
                                         webArea("window/0/3", "Other title"), reading("window/0/3/0", "Frame text"),
                                         reading("window/0/2", " "), reading("window/8", "Bookmarks")},
                                        firefox));
    ASSERT_TRUE(projection.applicable);
    const std::vector<Projection::Section> expected{
        {1, "Article", Kind::page, Indices{2, 6}},
        // Two different titles: none.
        {3, std::nullopt, Kind::embedded, Indices{5}},
        {0, "Other texts of the window", Kind::browser, Indices{0, 7}},
    };
    EXPECT_EQ(projection.sections, expected);
}

TEST(ActivityPageWebProjection, TheFocusedFeedEntryBecomesACardTitledByItsHeading) {
    const Projection projection(content(feed({"Post", "Post", "Post"}), firefox));
    ASSERT_TRUE(projection.applicable);
    const std::vector<Projection::Section> expected{
        {5, "Post", Kind::focused, Indices{5, 9}},
        {0, "Feed", Kind::page, Indices{3, 7}},
        {1, "Other texts of the window", Kind::browser, Indices{1}},
    };
    EXPECT_EQ(projection.sections, expected);
}

TEST(ActivityPageWebProjection, WithoutARepeatedCardTheFocusedGroupStandsAlone) {
    struct Case {
        const char* name;
        std::vector<LocalVazozerBlock> blocks;
    };
    auto lonely = feed({"Post", "Post", "Post"});
    lonely[3].text = " "; // entry 0 has no reading text left
    lonely[7].text = "";  // nor has entry 2
    for (const auto& c : std::vector<Case>{{"different headings", feed({"Post A", "Post B", "Post C"})},
                                            {"only entry with text", lonely}}) {
        const Projection projection(content(c.blocks, firefox));
        ASSERT_FALSE(projection.sections.empty()) << c.name;
        EXPECT_EQ(projection.sections.front(), (Projection::Section{9, "Focused element", Kind::focused, Indices{9}})) << c.name;
    }
}

TEST(ActivityPageWebProjection, NoFocusedSectionForAFieldOrAGroupWithoutText) {
    auto field = feed({"Post", "Post", "Post"});
    field[8].role = "AXTextField";
    auto blank = feed({"Post", "Post", "Post"});
    blank[9].text = "  \n";
    for (const auto& blocks : {field, blank}) {
        const Projection projection(content(blocks, firefox));
        ASSERT_TRUE(projection.applicable);
        EXPECT_EQ(projection.sections.front().kind, Kind::page);
        EXPECT_EQ(projection.sections.front().readingIndices, (Indices{3, 5, 7, 9}));
    }
}

} // namespace
