#include "Platform/AtspiMapping.hpp"

#include <algorithm>
#include <cctype>
#include <array>
#include <limits>
#include <utility>

namespace Platform::AtspiMapping {

namespace {

struct RoleRow {
    std::string_view atspi;
    std::string_view ax;
};

// AT-SPI role names as libatspi spells them. Roles without a row read as "AXUnknown".
constexpr std::array roleTable{
    RoleRow{"application", "AXApplication"},
    RoleRow{"window", "AXWindow"},
    RoleRow{"frame", "AXWindow"},
    RoleRow{"dialog", "AXWindow"},
    RoleRow{"alert", "AXWindow"},
    RoleRow{"push button", "AXButton"},
    RoleRow{"toggle button", "AXButton"},
    RoleRow{"button", "AXButton"},
    RoleRow{"push button menu", "AXMenuButton"},
    RoleRow{"check box", "AXCheckBox"},
    RoleRow{"radio button", "AXRadioButton"},
    RoleRow{"page tab", "AXRadioButton"},
    RoleRow{"combo box", "AXComboBox"},
    RoleRow{"color chooser", "AXColorWell"},
    RoleRow{"label", "AXStaticText"},
    RoleRow{"static", "AXStaticText"},
    RoleRow{"caption", "AXStaticText"},
    RoleRow{"paragraph", "AXStaticText"},
    RoleRow{"heading", "AXHeading"},
    RoleRow{"entry", "AXTextField"},
    RoleRow{"text", "AXTextField"},
    RoleRow{"editbar", "AXTextField"},
    RoleRow{"terminal", "AXTextArea"},
    RoleRow{"password text", "AXSecureTextField"},
    RoleRow{"document web", "AXWebArea"},
    RoleRow{"document frame", "AXWebArea"},
    RoleRow{"link", "AXLink"},
    RoleRow{"image", "AXImage"},
    RoleRow{"icon", "AXImage"},
    RoleRow{"scroll pane", "AXScrollArea"},
    RoleRow{"scroll bar", "AXScrollBar"},
    RoleRow{"ruler", "AXRuler"},
    RoleRow{"split pane", "AXSplitGroup"},
    RoleRow{"tool bar", "AXToolbar"},
    RoleRow{"menu", "AXMenu"},
    RoleRow{"popup menu", "AXMenu"},
    RoleRow{"menu bar", "AXMenuBar"},
    RoleRow{"menu item", "AXMenuItem"},
    RoleRow{"check menu item", "AXMenuItem"},
    RoleRow{"radio menu item", "AXMenuItem"},
    RoleRow{"tearoff menu item", "AXMenuItem"},
    RoleRow{"list", "AXList"},
    RoleRow{"list box", "AXList"},
    RoleRow{"table", "AXTable"},
    RoleRow{"tree table", "AXOutline"},
    RoleRow{"tree", "AXOutline"},
    RoleRow{"tree item", "AXRow"},
    RoleRow{"table row", "AXRow"},
    RoleRow{"table cell", "AXCell"},
    RoleRow{"table column header", "AXCell"},
    RoleRow{"table row header", "AXCell"},
    RoleRow{"column header", "AXCell"},
    RoleRow{"row header", "AXCell"},
    RoleRow{"slider", "AXSlider"},
    RoleRow{"progress bar", "AXProgressIndicator"},
    RoleRow{"page tab list", "AXTabGroup"},
    RoleRow{"filler", "AXGroup"},
    RoleRow{"panel", "AXGroup"},
    RoleRow{"section", "AXGroup"},
    RoleRow{"grouping", "AXGroup"},
    RoleRow{"form", "AXGroup"},
    RoleRow{"article", "AXGroup"},
    RoleRow{"landmark", "AXGroup"},
    RoleRow{"list item", "AXGroup"},
    RoleRow{"block quote", "AXGroup"},
    RoleRow{"status bar", "AXGroup"},
    RoleRow{"internal frame", "AXGroup"},
    RoleRow{"viewport", "AXGroup"},
    RoleRow{"document text", "AXGroup"},
    RoleRow{"document spreadsheet", "AXGroup"},
    RoleRow{"document presentation", "AXGroup"},
    RoleRow{"document email", "AXGroup"},
};

struct EventRow {
    std::string_view axNotification;
    std::string_view eventType;
};

// One AX notification may need several AT-SPI events and one event may stand for several
// notifications; both lookups read this table.
constexpr std::array eventTable{
    EventRow{"AXFocusedUIElementChanged", "object:state-changed:focused"},
    EventRow{"AXFocusedWindowChanged", "window:activate"},
    EventRow{"AXFocusedWindowChanged", "object:state-changed:active"},
    EventRow{"AXApplicationActivated", "window:activate"},
    EventRow{"AXWindowCreated", "window:create"},
    EventRow{"AXUIElementDestroyed", "window:destroy"},
    EventRow{"AXUIElementDestroyed", "object:state-changed:defunct"},
    EventRow{"AXValueChanged", "object:text-changed"},
    EventRow{"AXValueChanged", "object:property-change:accessible-value"},
    EventRow{"AXValueChanged", "object:value-changed"},
    EventRow{"AXTitleChanged", "object:property-change:accessible-name"},
    EventRow{"AXSelectedChildrenChanged", "object:selection-changed"},
    EventRow{"AXSelectedTextChanged", "object:text-selection-changed"},
    EventRow{"AXSelectedTextChanged", "object:text-caret-moved"},
    EventRow{"AXLayoutChanged", "object:children-changed"},
    EventRow{"AXMoved", "object:bounds-changed"},
    EventRow{"AXResized", "object:bounds-changed"},
};

// State changes announce both directions; only a state being set is the AX notification.
bool isStateSetOnly(std::string_view eventType) {
    return eventType.starts_with("object:state-changed:");
}

bool isWindowRole(std::string_view ax) { return ax == "AXWindow"; }

// Decodes one UTF-8 character at `index`: its byte length and whether it needs two UTF-16 units.
// An invalid or truncated sequence is one byte of one unit.
std::pair<std::size_t, bool> decodeAt(std::string_view text, std::size_t index) {
    const auto lead = static_cast<unsigned char>(text[index]);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    std::uint32_t value = 0;
    if (lead < 0x80) return {1, false};
    if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, value = lead & 0x07;
    } else {
        return {1, false};
    }
    if (index + length > text.size()) return {1, false};
    for (std::size_t offset = 1; offset < length; ++offset) {
        const auto next = static_cast<unsigned char>(text[index + offset]);
        if ((next & 0xC0) != 0x80) return {1, false};
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {1, false};
    return {length, value >= 0x10000};
}

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

} // namespace

std::string axRole(std::string_view atspiRoleName, const Traits& traits) {
    if (isSecure(atspiRoleName, traits)) return "AXSecureTextField";
    if (traits.topLevel && atspiRoleName != "application") return "AXWindow";
    if (atspiRoleName == "text" || atspiRoleName == "entry")
        return traits.multiLine ? "AXTextArea" : "AXTextField";
    if (atspiRoleName == "combo box") return traits.editable ? "AXComboBox" : "AXPopUpButton";
    for (const auto& row : roleTable)
        if (row.atspi == atspiRoleName) return std::string(row.ax);
    return "AXUnknown";
}

std::optional<std::string> axSubrole(std::string_view atspiRoleName, const Traits& traits) {
    if (isSecure(atspiRoleName, traits)) return "AXSecureTextField";
    if (!isWindowRole(axRole(atspiRoleName, traits))) return std::nullopt;
    if (atspiRoleName == "dialog" || atspiRoleName == "alert") return "AXDialog";
    return "AXStandardWindow";
}

bool isSecure(std::string_view atspiRoleName, const Traits& traits) {
    return atspiRoleName == "password text" || (traits.passwordAttribute && mayCarryPasswordAttribute(atspiRoleName));
}

bool mayCarryPasswordAttribute(std::string_view atspiRoleName) {
    return atspiRoleName == "entry" || atspiRoleName == "text" || atspiRoleName == "editbar" ||
           atspiRoleName == "combo box" || atspiRoleName == "spin button";
}

bool isPasswordAttribute(std::string_view name, std::string_view value) {
    if (name != "text-input-type" && name != "input-type" && name != "type") return false;
    std::string lowered(value);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return lowered == "password";
}

bool carriesTextValue(std::string_view axRole) {
    return axRole == "AXStaticText" || axRole == "AXHeading" || axRole == "AXTextField" || axRole == "AXTextArea" ||
           axRole == "AXComboBox";
}

std::vector<std::string> eventTypes(std::string_view axNotification) {
    std::vector<std::string> types;
    for (const auto& row : eventTable)
        if (row.axNotification == axNotification) types.emplace_back(row.eventType);
    return types;
}

bool eventTypeMatches(std::string_view type, std::string_view prefix) {
    if (!type.starts_with(prefix)) return false;
    return type.size() == prefix.size() || type[prefix.size()] == ':';
}

std::vector<std::string> axNotifications(std::string_view eventType, std::int32_t detail1) {
    std::vector<std::string> notifications;
    for (const auto& row : eventTable) {
        if (!eventTypeMatches(eventType, row.eventType)) continue;
        if (isStateSetOnly(row.eventType) && detail1 == 0) continue;
        if (std::find(notifications.begin(), notifications.end(), row.axNotification) == notifications.end())
            notifications.emplace_back(row.axNotification);
    }
    return notifications;
}

int requestTimeoutMilliseconds(int requestedMilliseconds) {
    if (requestedMilliseconds <= 0) return requestedMilliseconds;
    return std::max(requestedMilliseconds, minimumRequestTimeoutMilliseconds);
}

bool isHidden(bool visible, bool showing) { return !visible || !showing; }

std::optional<std::string> pageURL(std::string_view url, std::string_view atspiRoleName) {
    if (url.empty()) return std::nullopt;
    const auto lower = [&](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        for (std::size_t index = 0; index < prefix.size(); ++index)
            if (std::tolower(static_cast<unsigned char>(url[index])) != prefix[index]) return false;
        return true;
    };
    if (lower("chrome:") || lower("resource:")) return std::nullopt;
    // about:blank and the like are pages when a web document shows them.
    if (lower("about:") && atspiRoleName != "document web") return std::nullopt;
    return std::string(url);
}

unsigned staleFields(std::string_view type) {
    struct Row {
        std::string_view type;
        unsigned fields;
    };
    static constexpr std::array rows{
        Row{"object:state-changed:defunct", cachedEverything},
        Row{"object:state-changed", cachedStates},
        Row{"object:children-changed", cachedChildren},
        Row{"object:text-changed", cachedText},
        Row{"object:property-change:accessible-name", cachedName},
        Row{"object:property-change:accessible-description", cachedDescription},
        Row{"object:property-change:accessible-role", cachedEverything},
        Row{"object:property-change:accessible-parent", 0U},
        // A value is also a scroll bar's position: what it scrolls moved on screen.
        Row{"object:property-change:accessible-value", cachedText | cachedExtents},
        Row{"object:property-change", cachedEverything},
        Row{"object:attributes-changed", cachedAttributes},
        Row{"object:value-changed", cachedText | cachedExtents},
        Row{"object:bounds-changed", cachedExtents},
        Row{"object:visible-data-changed", cachedExtents},
        Row{"document:", cachedAttributes | cachedChildren | cachedName},
    };
    for (const auto& row : rows) {
        if (row.type.ends_with(':') ? type.starts_with(row.type) : eventTypeMatches(type, row.type)) return row.fields;
    }
    return 0;
}

const std::vector<std::string>& cacheEventTypes() {
    static const std::vector<std::string> types{
        // Not every property change: toolkits that recreate objects as they draw announce a role
        // and a parent for each, many times a second. A changed role is met when entries age out.
        "object:state-changed",   "object:children-changed", "object:text-changed",
        "object:property-change:accessible-name", "object:property-change:accessible-description",
        "object:property-change:accessible-value", "object:attributes-changed", "object:value-changed",
        "object:bounds-changed",  "object:visible-data-changed",
        "document:load-complete", "document:reload",          "document:attributes-changed",
    };
    return types;
}

Failure classifyFailure(std::string_view text) {
    static constexpr std::array gone{
        std::string_view{"no longer exists"},      std::string_view{"ServiceUnknown"},
        std::string_view{"not provided by any"},   std::string_view{"NameHasNoOwner"},
        std::string_view{"UnknownObject"},         std::string_view{"No such object"},
        std::string_view{"Disconnected"},          std::string_view{"not connected"},
    };
    static constexpr std::array unsupported{
        std::string_view{"UnknownMethod"},  std::string_view{"UnknownInterface"}, std::string_view{"UnknownProperty"},
        std::string_view{"No such interface"}, std::string_view{"No such method"}, std::string_view{"doesn't exist"},
        std::string_view{"does not exist"},
    };
    for (const auto needle : gone)
        if (text.find(needle) != std::string_view::npos) return Failure::gone;
    for (const auto needle : unsupported)
        if (text.find(needle) != std::string_view::npos) return Failure::unsupported;
    return Failure::unanswered;
}

std::int64_t codePointCount(std::string_view text) {
    std::int64_t count = 0;
    for (std::size_t index = 0; index < text.size(); index += decodeAt(text, index).first) ++count;
    return count;
}

std::int64_t utf16Count(std::string_view text) {
    std::int64_t count = 0;
    for (std::size_t index = 0; index < text.size();) {
        const auto [length, astral] = decodeAt(text, index);
        count += astral ? 2 : 1;
        index += length;
    }
    return count;
}

std::optional<OffsetUnit> offsetUnit(std::string_view text, std::int64_t characterCount) {
    if (characterCount == codePointCount(text)) return OffsetUnit::codePoints;
    if (characterCount == utf16Count(text)) return OffsetUnit::utf16;
    return std::nullopt;
}

std::optional<std::int64_t> codePointOffset(std::string_view text, std::int64_t utf16Offset, bool roundUp) {
    if (utf16Offset < 0) return std::nullopt;
    std::int64_t units = 0;
    std::int64_t points = 0;
    for (std::size_t index = 0; index < text.size();) {
        if (units == utf16Offset) return points;
        const auto [length, astral] = decodeAt(text, index);
        const std::int64_t width = astral ? 2 : 1;
        if (units + width > utf16Offset) return roundUp ? points + 1 : points; // inside a surrogate pair
        units += width;
        ++points;
        index += length;
    }
    if (units == utf16Offset) return points;
    return std::nullopt;
}

std::optional<std::int64_t> utf16Offset(std::string_view text, std::int64_t codePointOffset) {
    if (codePointOffset < 0) return std::nullopt;
    std::int64_t units = 0;
    std::int64_t points = 0;
    for (std::size_t index = 0; index < text.size() && points < codePointOffset; ++points) {
        const auto [length, astral] = decodeAt(text, index);
        units += astral ? 2 : 1;
        index += length;
    }
    if (points < codePointOffset) return std::nullopt;
    return units;
}

std::optional<std::string> utf16Slice(std::string_view text, std::int64_t location, std::int64_t length) {
    if (location < 0 || length < 0) return std::nullopt;
    // No text reaches the 64-bit limit, so a range past it lies outside.
    if (length > std::numeric_limits<std::int64_t>::max() - location) return std::nullopt;
    const auto end = location + length;
    std::string slice;
    std::int64_t unit = 0;
    for (std::size_t index = 0; index < text.size() && unit < end;) {
        const auto [bytes, astral] = decodeAt(text, index);
        const std::int64_t width = astral ? 2 : 1;
        const auto characterEnd = unit + width;
        if (unit >= location && characterEnd <= end) {
            const bool invalid = bytes == 1 && static_cast<unsigned char>(text[index]) >= 0x80;
            slice.append(invalid ? replacementCharacter : text.substr(index, bytes));
        } else if (characterEnd > location) {
            // A surrogate pair cut by an edge of the range: keep its length, not its half.
            const auto inside = std::min(characterEnd, end) - std::max(unit, location);
            for (std::int64_t half = 0; half < inside; ++half) slice.append(replacementCharacter);
        }
        unit = characterEnd;
        index += bytes;
    }
    if (unit < end) return std::nullopt;
    return slice;
}

} // namespace Platform::AtspiMapping
