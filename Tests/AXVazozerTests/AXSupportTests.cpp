#include "AXVazozer/AXSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using AXVazozer::AXSupport;
using Platform::AX::Range;
using Platform::AX::Rect;
using VazozerCore::TextVisibility;
using Segment = AXSupport::Segment;

TEST(AXSupportTests, SecureFieldsByRoleOrSubroleExactly) {
    EXPECT_TRUE(AXSupport::isSecure(std::string("AXSecureTextField"), std::nullopt));
    EXPECT_TRUE(AXSupport::isSecure(std::string("AXTextField"), std::string("AXSecureTextField")));
    EXPECT_FALSE(AXSupport::isSecure(std::string("axsecuretextfield"), std::string("axsecuretextfield")));
    EXPECT_FALSE(AXSupport::isSecure(std::nullopt, std::nullopt));
}

TEST(AXSupportTests, BrowsersByWordOrLinuxID) {
    struct Case {
        std::optional<std::string> id;
        bool browser;
    };
    const Case cases[] = {
        {std::nullopt, false},
        {"com.apple.Safari", true},
        {"org.CHROMIUM.whatever", true},
        {"app.Zen-Browser.zen", true},
        {"com.example.operator", true}, // "opera" inside a longer word still counts
        {"org.mozilla.firefox", true},
        {"firefox-esr", true},
        {"com.microsoft.Edge", true},
        {"microsoft-edge.desktop", true},
        {"org.gnome.Epiphany", true},
        {"org.qutebrowser.qutebrowser", true},
        {"org.kde.falkon", true},
        {"librewolf", true},
        {"org.gnome.TextEditor", false},
        {"org.kde.konsole", false},
    };
    for (const auto& c : cases) EXPECT_EQ(AXSupport::isBrowser(c.id), c.browser) << c.id.value_or("<absent>");
}

TEST(AXSupportTests, PrivateIndicatorsInTitles) {
    struct Case {
        std::optional<std::string> title;
        bool privateWindow;
    };
    const Case cases[] = {
        {std::nullopt, false},
        {"FEN\u00caTRE PRIV\u00c9E \u2014 Page", true},
        {"Private Browsing - Example Domain", true},
        {"Mozilla Firefox Private Browsing", true},
        {"Example Domain \u2014 Mozilla Firefox (Private Browsing)", true},
        {"New Tab - Chromium (Incognito)", true},
        {"Neuer Tab - Google Chrome (Inkognito)", true},
        {"Nueva pesta\u00f1a - Google Chrome (Inc\u00f3gnito)", true},
        {"Startseite \u2014 Mozilla Firefox (Privater Modus)", true},
        {"InPrivate - Microsoft Edge", true},
        {"Privacy settings - Preferences", false},
        {"Notes", false},
    };
    for (const auto& c : cases) EXPECT_EQ(AXSupport::hasPrivateIndicator(c.title), c.privateWindow) << c.title.value_or("<absent>");
}

TEST(AXSupportTests, TextRangeBoundsNeededForPoorRectangles) {
    const double infinity = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(AXSupport::needsTextRangeBounds(std::nullopt));
    EXPECT_TRUE(AXSupport::needsTextRangeBounds(Rect{0, 0, 0, 20}));
    EXPECT_TRUE(AXSupport::needsTextRangeBounds(Rect{0, 0, 200, 1}));
    EXPECT_TRUE(AXSupport::needsTextRangeBounds(Rect{0, 0, infinity, 20}));
    EXPECT_TRUE(AXSupport::needsTextRangeBounds(Rect{std::nan(""), 0, 20, 20}));
    EXPECT_FALSE(AXSupport::needsTextRangeBounds(Rect{5, 5, 2, 2}));
}

TEST(AXSupportTests, StaticTextVisibility) {
    const Rect viewport{0, 0, 800, 600};
    const Rect inside{10, 10, 200, 20};
    EXPECT_EQ(AXSupport::staticTextVisibility(inside, std::nullopt, viewport), TextVisibility::intersectsViewport);
    EXPECT_EQ(AXSupport::staticTextVisibility(inside, Rect{10, 900, 200, 20}, viewport), TextVisibility::offscreen);
    // A range rectangle inside the window does not promote a clipped element.
    EXPECT_EQ(AXSupport::staticTextVisibility(Rect{10, 10, 1, 1}, Rect{10, 10, 50, 20}, viewport), TextVisibility::unknown);
    EXPECT_EQ(AXSupport::staticTextVisibility(Rect{10, 10, 1, 1}, std::nullopt, viewport), TextVisibility::unknown);
    EXPECT_EQ(AXSupport::staticTextVisibility(Rect{900, 10, 200, 20}, std::nullopt, viewport), TextVisibility::offscreen);
    EXPECT_EQ(AXSupport::staticTextVisibility(std::nullopt, std::nullopt, viewport), TextVisibility::unknown);
    EXPECT_EQ(AXSupport::staticTextVisibility(inside, Rect{10, 900, 200, 20}, std::nullopt), TextVisibility::unknown);
    // Rectangles that only touch do not intersect.
    EXPECT_EQ(AXSupport::staticTextVisibility(Rect{800, 10, 200, 20}, std::nullopt, viewport), TextVisibility::offscreen);
}

TEST(AXSupportTests, SegmentsFollowTheVisibleRange) {
    const std::string text = "hello world";
    EXPECT_EQ(AXSupport::segments(text, Range{6, 5}, TextVisibility::intersectsViewport, 4),
              (std::vector<Segment>{{"hell", 0, TextVisibility::offscreen},
                                    {"o ", 4, TextVisibility::offscreen},
                                    {"worl", 6, TextVisibility::intersectsViewport},
                                    {"d", 10, TextVisibility::intersectsViewport}}));
    EXPECT_EQ(AXSupport::segments(text, Range{0, 11}, TextVisibility::intersectsViewport, 16384),
              (std::vector<Segment>{{text, 0, TextVisibility::intersectsViewport}}));
    EXPECT_EQ(AXSupport::segments(text, Range{0, 11}, TextVisibility::offscreen, 16384),
              (std::vector<Segment>{{text, 0, TextVisibility::offscreen}}));
    EXPECT_EQ(AXSupport::segments(text, Range{6, 20}, TextVisibility::unknown, 16384),
              (std::vector<Segment>{{text, 0, TextVisibility::unknown}}));
    EXPECT_EQ(AXSupport::segments(text, Range{3, 5}, TextVisibility::unknown, 16384),
              (std::vector<Segment>{{"hel", 0, TextVisibility::offscreen},
                                    {"lo wo", 3, TextVisibility::unknown},
                                    {"rld", 8, TextVisibility::offscreen}}));
    EXPECT_EQ(AXSupport::segments("", Range{0, 0}, TextVisibility::offscreen, 4),
              (std::vector<Segment>{{"", 0, TextVisibility::offscreen}}));
    EXPECT_EQ(AXSupport::segments("abc", std::nullopt, TextVisibility::unknown, 0),
              (std::vector<Segment>{{"a", 0, TextVisibility::unknown},
                                    {"b", 1, TextVisibility::unknown},
                                    {"c", 2, TextVisibility::unknown}}));
}

TEST(AXSupportTests, SegmentsCountGraphemesAndMeasureUTF16) {
    // The emoji is two UTF-16 units; it straddles the range start at 2.
    const std::string text = "a\U0001F600bc";
    EXPECT_EQ(AXSupport::segments(text, Range{2, 2}, TextVisibility::intersectsViewport, 16384),
              (std::vector<Segment>{{"a", 0, TextVisibility::offscreen},
                                    {"\U0001F600", 1, TextVisibility::unknown},
                                    {"b", 3, TextVisibility::intersectsViewport},
                                    {"c", 4, TextVisibility::offscreen}}));
    // An empty range at 1: every character offscreen except one straddling it (none here).
    EXPECT_EQ(AXSupport::segments("abc", Range{1, 0}, TextVisibility::intersectsViewport, 16384),
              (std::vector<Segment>{{"abc", 0, TextVisibility::offscreen}}));
    // "e" + combining acute accent is one character: a limit of 1 keeps it whole.
    EXPECT_EQ(AXSupport::segments("e\u0301x", std::nullopt, TextVisibility::unknown, 1),
              (std::vector<Segment>{{"e\u0301", 0, TextVisibility::unknown}, {"x", 2, TextVisibility::unknown}}));
}

} // namespace
