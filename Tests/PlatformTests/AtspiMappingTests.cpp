#include "Platform/AtspiMapping.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace Mapping = Platform::AtspiMapping;

// U+1D11E (a clef): four UTF-8 bytes, one code point, two UTF-16 code units.
const std::string clef = "\xF0\x9D\x84\x9E";
const std::string replacement = "\xEF\xBF\xBD";

TEST(AtspiMapping, RolesReadInTheAXVocabulary) {
    struct Case {
        const char* atspi;
        Mapping::Traits traits;
        const char* role;
        std::optional<std::string> subrole;
    };
    const std::vector<Case> cases{
        {"application", {}, "AXApplication", std::nullopt},
        {"frame", {}, "AXWindow", "AXStandardWindow"},
        {"dialog", {}, "AXWindow", "AXDialog"},
        {"filler", {.topLevel = true}, "AXWindow", "AXStandardWindow"},
        {"filler", {}, "AXGroup", std::nullopt},
        {"push button", {}, "AXButton", std::nullopt},
        {"label", {}, "AXStaticText", std::nullopt},
        {"paragraph", {}, "AXStaticText", std::nullopt},
        {"heading", {}, "AXHeading", std::nullopt},
        {"entry", {.editable = true}, "AXTextField", std::nullopt},
        {"text", {.editable = true}, "AXTextField", std::nullopt},
        {"text", {.multiLine = true, .editable = true}, "AXTextArea", std::nullopt},
        {"combo box", {.editable = true}, "AXComboBox", std::nullopt},
        {"combo box", {}, "AXPopUpButton", std::nullopt},
        {"document web", {}, "AXWebArea", std::nullopt},
        {"document frame", {}, "AXWebArea", std::nullopt},
        {"link", {}, "AXLink", std::nullopt},
        {"scroll bar", {}, "AXScrollBar", std::nullopt},
        {"table cell", {}, "AXCell", std::nullopt},
        {"a role from the future", {}, "AXUnknown", std::nullopt},
        {"application", {.topLevel = true}, "AXApplication", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Mapping::axRole(c.atspi, c.traits), c.role) << c.atspi;
        EXPECT_EQ(Mapping::axSubrole(c.atspi, c.traits), c.subrole) << c.atspi;
    }
}

TEST(AtspiMapping, PasswordInputsAreAlwaysSecure) {
    struct Case {
        const char* atspi;
        Mapping::Traits traits;
        bool secure;
    };
    const std::vector<Case> cases{
        {"password text", {}, true},
        // Whatever else the element claims to be, a password input is secure.
        {"password text", {.multiLine = true, .editable = true, .topLevel = true}, true},
        {"entry", {.passwordAttribute = true}, true},
        {"text", {.multiLine = true, .passwordAttribute = true}, true},
        {"spin button", {.passwordAttribute = true}, true},
        {"entry", {}, false},
        // The attribute only speaks for inputs: a label that carries it is still a label.
        {"label", {.passwordAttribute = true}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Mapping::isSecure(c.atspi, c.traits), c.secure) << c.atspi;
        if (!c.secure) continue;
        EXPECT_EQ(Mapping::axRole(c.atspi, c.traits), "AXSecureTextField") << c.atspi;
        EXPECT_EQ(Mapping::axSubrole(c.atspi, c.traits), "AXSecureTextField") << c.atspi;
    }
    EXPECT_TRUE(Mapping::isPasswordAttribute("text-input-type", "password"));
    EXPECT_TRUE(Mapping::isPasswordAttribute("input-type", "PASSWORD"));
    EXPECT_FALSE(Mapping::isPasswordAttribute("text-input-type", "email"));
    EXPECT_FALSE(Mapping::isPasswordAttribute("placeholder-text", "password"));
}

TEST(AtspiMapping, NotificationsAndEventsMapBothWays) {
    EXPECT_EQ(Mapping::eventTypes("AXValueChanged"),
              (std::vector<std::string>{"object:text-changed", "object:property-change:accessible-value",
                                        "object:value-changed"}));
    EXPECT_EQ(Mapping::eventTypes("AXFocusedWindowChanged"),
              (std::vector<std::string>{"window:activate", "object:state-changed:active"}));
    EXPECT_TRUE(Mapping::eventTypes("AXNoSuchNotification").empty());

    struct Case {
        const char* type;
        std::int32_t detail1;
        std::vector<std::string> notifications;
    };
    const std::vector<Case> cases{
        {"object:text-changed:insert", 12, {"AXValueChanged"}},
        {"object:state-changed:focused", 1, {"AXFocusedUIElementChanged"}},
        // Losing a state announces nothing.
        {"object:state-changed:focused", 0, {}},
        {"object:state-changed:defunct", 1, {"AXUIElementDestroyed"}},
        {"window:activate", 0, {"AXFocusedWindowChanged", "AXApplicationActivated"}},
        {"object:bounds-changed", 0, {"AXMoved", "AXResized"}},
        {"object:property-change:accessible-name", 0, {"AXTitleChanged"}},
        // A prefix must end at a ':' boundary.
        {"object:text-changedness", 0, {}},
        {"object:state-changed:focusedness", 1, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Mapping::axNotifications(c.type, c.detail1), c.notifications) << c.type;
}

TEST(AtspiMapping, HiddenUnlessVisibleAndShowing) {
    EXPECT_FALSE(Mapping::isHidden(true, true));
    // A background tab or a preloaded page: visible, not showing.
    EXPECT_TRUE(Mapping::isHidden(true, false));
    EXPECT_TRUE(Mapping::isHidden(false, true));
    EXPECT_TRUE(Mapping::isHidden(false, false));
}

TEST(AtspiMapping, PageURLsLeaveOutTheBrowsersOwnInterface) {
    struct Case {
        const char* url;
        const char* role;
        std::optional<std::string> page;
    };
    const std::vector<Case> cases{
        {"file:///tmp/page.html", "document web", "file:///tmp/page.html"},
        {"https://example.org/a?b=c", "document web", "https://example.org/a?b=c"},
        {"chrome://browser/content/browser.xhtml", "frame", std::nullopt},
        {"chrome://browser/content/browser.xhtml", "document web", std::nullopt},
        {"CHROME://browser/content/browser.xhtml", "document frame", std::nullopt},
        {"resource://gre/res/ua.css", "document web", std::nullopt},
        // about: pages are pages in a web document, the interface anywhere else.
        {"about:blank", "document web", "about:blank"},
        {"about:newtab", "document frame", std::nullopt},
        {"", "document web", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Mapping::pageURL(c.url, c.role), c.page) << c.url << " / " << c.role;
}

TEST(AtspiMapping, RequestTimeOutsAreRaisedToWhatDBusNeeds) {
    EXPECT_EQ(Mapping::requestTimeoutMilliseconds(100), Mapping::minimumRequestTimeoutMilliseconds);
    EXPECT_EQ(Mapping::requestTimeoutMilliseconds(20), Mapping::minimumRequestTimeoutMilliseconds);
    EXPECT_EQ(Mapping::requestTimeoutMilliseconds(5000), 5000);
    EXPECT_EQ(Mapping::requestTimeoutMilliseconds(0), 0);
}

TEST(AtspiMapping, EventsMakeOnlyWhatTheyChangeStale) {
    struct Case {
        const char* type;
        unsigned stale;
    };
    const std::vector<Case> cases{
        {"object:text-changed:insert", Mapping::cachedText},
        {"object:text-changed:delete:system", Mapping::cachedText},
        {"object:children-changed:add", Mapping::cachedChildren},
        {"object:state-changed:showing", Mapping::cachedStates},
        {"object:state-changed:defunct", Mapping::cachedEverything},
        {"object:property-change:accessible-name", Mapping::cachedName},
        {"object:property-change:accessible-description", Mapping::cachedDescription},
        {"object:property-change:accessible-role", Mapping::cachedEverything},
        {"object:property-change:accessible-parent", 0U},
        {"object:property-change:something-new", Mapping::cachedEverything},
        {"object:attributes-changed", Mapping::cachedAttributes},
        {"object:bounds-changed", Mapping::cachedExtents},
        // A scroll bar's value moves what it scrolls.
        {"object:value-changed", Mapping::cachedText | Mapping::cachedExtents},
        {"object:property-change:accessible-value", Mapping::cachedText | Mapping::cachedExtents},
        {"document:load-complete", Mapping::cachedAttributes | Mapping::cachedChildren | Mapping::cachedName},
        {"object:text-caret-moved", 0U},
        {"window:activate", 0U},
        // A prefix must end at a ':' boundary.
        {"object:text-changedness", 0U},
    };
    for (const auto& c : cases) EXPECT_EQ(Mapping::staleFields(c.type), c.stale) << c.type;
    // The changes a read depends on are listened to.
    for (const char* type : {"object:text-changed:insert", "object:children-changed:add", "object:state-changed:showing",
                             "object:state-changed:defunct", "object:property-change:accessible-name",
                             "object:property-change:accessible-description", "object:attributes-changed",
                             "object:bounds-changed", "document:load-complete"}) {
        bool listened = false;
        for (const auto& listenedType : Mapping::cacheEventTypes())
            listened = listened || Mapping::eventTypeMatches(type, listenedType);
        EXPECT_TRUE(listened) << type;
    }
}

TEST(AtspiMapping, FailuresClassifyByDBusNameOrMessage) {
    struct Case {
        const char* text;
        Mapping::Failure failure;
    };
    const std::vector<Case> cases{
        {"The application no longer exists", Mapping::Failure::gone},
        {"The name :1.0 was not provided by any .service files", Mapping::Failure::gone},
        {"org.freedesktop.DBus.Error.ServiceUnknown", Mapping::Failure::gone},
        {"org.freedesktop.DBus.Error.UnknownObject", Mapping::Failure::gone},
        {"org.freedesktop.DBus.Error.UnknownMethod", Mapping::Failure::unsupported},
        {"Method \"GetText\" with signature \"ii\" on interface \"org.a11y.atspi.Text\" doesn't exist",
         Mapping::Failure::unsupported},
        {"org.freedesktop.DBus.Error.NoReply", Mapping::Failure::unanswered},
        {"Did not receive a reply", Mapping::Failure::unanswered},
        {"", Mapping::Failure::unanswered},
    };
    for (const auto& c : cases) EXPECT_EQ(Mapping::classifyFailure(c.text), c.failure) << c.text;
}

TEST(AtspiMapping, OffsetsConvertBetweenCodePointsAndUTF16) {
    // "a" U+1D11E "b": code points a=0 clef=1 b=2; UTF-16 units a=0 clef=1,2 b=3.
    const std::string text = "a" + clef + "b";
    EXPECT_EQ(Mapping::codePointCount(text), 3);
    EXPECT_EQ(Mapping::utf16Count(text), 4);

    struct Case {
        std::int64_t utf16;
        std::optional<std::int64_t> down;
        std::optional<std::int64_t> up;
    };
    const std::vector<Case> toCodePoints{
        {0, 0, 0}, {1, 1, 1},
        {2, 1, 2}, // inside the surrogate pair
        {3, 2, 2}, {4, 3, 3}, {5, std::nullopt, std::nullopt}, {-1, std::nullopt, std::nullopt},
    };
    for (const auto& c : toCodePoints) {
        EXPECT_EQ(Mapping::codePointOffset(text, c.utf16, false), c.down) << c.utf16;
        EXPECT_EQ(Mapping::codePointOffset(text, c.utf16, true), c.up) << c.utf16;
    }
    const std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> toUTF16{
        {0, 0}, {1, 1}, {2, 3}, {3, 4}, {4, std::nullopt}, {-1, std::nullopt}};
    for (const auto& [points, units] : toUTF16) EXPECT_EQ(Mapping::utf16Offset(text, points), units) << points;

    // Toolkits that count in UTF-16 show it once a text leaves the basic plane.
    EXPECT_EQ(Mapping::offsetUnit(text, 3), Mapping::OffsetUnit::codePoints);
    EXPECT_EQ(Mapping::offsetUnit(text, 4), Mapping::OffsetUnit::utf16);
    EXPECT_EQ(Mapping::offsetUnit(text, 7), std::nullopt);
    EXPECT_EQ(Mapping::offsetUnit("abc", 3), Mapping::OffsetUnit::codePoints);
}

TEST(AtspiMapping, UTF16SlicesKeepTheirLength) {
    const std::string text = "a" + clef + "b";
    struct Case {
        std::int64_t location;
        std::int64_t length;
        std::optional<std::string> slice;
    };
    const std::vector<Case> cases{
        {0, 4, text},
        {1, 2, clef},
        {0, 0, ""},
        {4, 0, ""},
        {0, 2, "a" + replacement}, // ends inside the pair
        {2, 2, replacement + "b"}, // starts inside the pair
        {2, 0, ""},
        {3, 2, std::nullopt},
        {5, 0, std::nullopt},
        {-1, 1, std::nullopt},
        {0, -1, std::nullopt},
        // Ranges whose end lies past the 64-bit range.
        {1, INT64_MAX, std::nullopt},
        {INT64_MAX, INT64_MAX, std::nullopt},
        {INT64_MAX, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto slice = Mapping::utf16Slice(text, c.location, c.length);
        EXPECT_EQ(slice, c.slice) << c.location << "," << c.length;
        if (slice) EXPECT_EQ(Mapping::utf16Count(*slice), c.length) << c.location << "," << c.length;
    }
    // An invalid byte is one character of one unit and comes out as U+FFFD, never raw.
    EXPECT_EQ(Mapping::utf16Count("a\xFF" "b"), 3);
    EXPECT_EQ(Mapping::utf16Slice("a\xFF" "b", 1, 1), replacement);
}

} // namespace
