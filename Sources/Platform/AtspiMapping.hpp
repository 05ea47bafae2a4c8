#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The pure half of the AT-SPI backend: how AT-SPI roles, states and events read in the AX
// vocabulary, and how text offsets move between the units toolkits count in and the UTF-16 code
// units the AX side counts in. Nothing here talks to the bus.
namespace Platform::AtspiMapping {

// What an element's role name alone does not tell.
struct Traits {
    bool multiLine = false;          // state MULTI_LINE
    bool editable = false;           // state EDITABLE
    bool topLevel = false;           // a direct child of its application
    bool passwordAttribute = false;  // an object attribute marks the input as a password
};

// The AX role of an element with this AT-SPI role name ("push button", "password text", ...).
// Every password input comes out as "AXSecureTextField"; unknown roles as "AXUnknown".
std::string axRole(std::string_view atspiRoleName, const Traits& traits);
// "AXSecureTextField" for password inputs, "AXDialog" / "AXStandardWindow" for windows, else none.
std::optional<std::string> axSubrole(std::string_view atspiRoleName, const Traits& traits);
bool isSecure(std::string_view atspiRoleName, const Traits& traits);
// Roles whose role name might still be a password input once its object attributes are read.
bool mayCarryPasswordAttribute(std::string_view atspiRoleName);
// Whether an object attribute (name, value) marks a text input as a password.
bool isPasswordAttribute(std::string_view name, std::string_view value);

// Roles whose text ("AXValue") is the element's own text content rather than a label.
bool carriesTextValue(std::string_view axRole);

// The AT-SPI event types to listen to for an AX notification; empty when AT-SPI has no
// counterpart. Types are prefixes: "object:text-changed" covers ":insert" and ":delete".
std::vector<std::string> eventTypes(std::string_view axNotification);
// The AX notifications an AT-SPI event stands for (its full type, e.g.
// "object:state-changed:focused", and its first detail).
std::vector<std::string> axNotifications(std::string_view eventType, std::int32_t detail1);
// Whether an event of full type `type` is one of `prefix`: `prefix` itself or it continued by
// ":detail".
bool eventTypeMatches(std::string_view type, std::string_view prefix);

// --- Requests ---

// The shortest time-out a request gets over D-Bus. A call that is cheap in process crosses two
// processes here, and a busy toolkit or a whole long text needs more than 0.1 s to answer: shorter
// time-outs asked for are raised to this one. Zero keeps libatspi's default.
constexpr int minimumRequestTimeoutMilliseconds = 750;
int requestTimeoutMilliseconds(int requestedMilliseconds);

// An element is hidden unless it is both VISIBLE and SHOWING (a background tab, a preloaded page,
// a collapsed panel are visible but not showing).
bool isHidden(bool visible, bool showing);

// The address a document element reports as its page's, or none when `url` is the browser's own
// interface (chrome:, resource:, or an about: address of a document that is not a web page).
std::optional<std::string> pageURL(std::string_view url, std::string_view atspiRoleName);

// --- Client-side cache ---

// What an element's cached reads hold; an event makes some of them stale.
enum CacheField : unsigned {
    cachedRole = 1U << 0,
    cachedStates = 1U << 1,
    cachedName = 1U << 2,
    cachedDescription = 1U << 3,
    cachedText = 1U << 4,
    cachedChildren = 1U << 5,
    cachedAttributes = 1U << 6, // object attributes, document attributes
    cachedExtents = 1U << 7,
    cachedEverything = (1U << 8) - 1,
};
// The cached reads an event of full type `type` makes stale on its source; 0 for events that
// change nothing read. "object:state-changed:defunct" and unknown object changes clear everything.
unsigned staleFields(std::string_view type);
// The AT-SPI event types whose arrival keeps the cache true (registered while it is in use).
const std::vector<std::string>& cacheEventTypes();

// How a failed request reads: the element or its application is gone, the interface or method
// does not exist, or no answer came (time-out, busy peer). Classifies D-Bus error names and the
// messages libatspi passes on; anything unrecognised counts as unanswered.
enum class Failure { gone, unsupported, unanswered };
Failure classifyFailure(std::string_view nameOrMessage);

// --- Text offsets ---
//
// AT-SPI counts text offsets in characters (Unicode code points), but some toolkits answer in
// UTF-16 code units instead; the unit an element uses shows in its character count compared with
// its text. Texts here are UTF-8; an invalid byte counts as one character of one code unit.

enum class OffsetUnit { codePoints, utf16 };

std::int64_t codePointCount(std::string_view text);
std::int64_t utf16Count(std::string_view text);
// The unit in which `characterCount` counts `text`; code points when both agree.
std::optional<OffsetUnit> offsetUnit(std::string_view text, std::int64_t characterCount);

// A UTF-16 offset as a code-point offset. An offset inside a surrogate pair rounds down to the
// start of its character when `roundUp` is false, else up past it. None beyond the text.
std::optional<std::int64_t> codePointOffset(std::string_view text, std::int64_t utf16Offset, bool roundUp = false);
// A code-point offset as a UTF-16 offset; none beyond the text.
std::optional<std::int64_t> utf16Offset(std::string_view text, std::int64_t codePointOffset);

// The text of a UTF-16 range. A range edge that splits a surrogate pair leaves U+FFFD in place of
// the cut half, so the slice still measures `length` code units. None when the range lies outside
// the text or is negative.
std::optional<std::string> utf16Slice(std::string_view text, std::int64_t location, std::int64_t length);

} // namespace Platform::AtspiMapping
