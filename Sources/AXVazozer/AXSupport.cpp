#include "AXVazozer/AXSupport.hpp"

#include "Platform/Text.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace AXVazozer {

using Platform::AX::Rect;
using VazozerCore::TextVisibility;

namespace {

bool containsAny(const std::string& haystack, const std::vector<std::string_view>& needles) {
    for (const auto needle : needles)
        if (haystack.find(needle) != std::string::npos) return true;
    return false;
}

bool isFinite(double value) { return std::isfinite(value); }

// One character-boundary iterator per thread: creating one loads ICU's rules, far dearer than a cut.
icu::BreakIterator* characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return iterator.get();
}

std::string utf8(const icu::UnicodeString& text, int32_t start, int32_t end) {
    std::string result;
    text.tempSubStringBetween(start, end).toUTF8String(result);
    return result;
}

} // namespace

const std::vector<std::string_view>& AXSupport::browserWords() {
    static const std::vector<std::string_view> words{
        "safari", "chrome", "chromium", "firefox", "brave", "vivaldi", "opera",
        "microsoft.edgemac", "company.thebrowser.browser", "kagi.kagimac", "zen-browser",
    };
    return words;
}

const std::vector<std::string_view>& AXSupport::linuxBrowserIDs() {
    // Ids the words above do not already catch are what matter here; the others are listed so the
    // table reads as the set of browsers known on Linux.
    static const std::vector<std::string_view> ids{
        "org.mozilla.firefox", "firefox", "firefox-esr", "chromium", "chromium-browser",
        "org.chromium.chromium", "google-chrome", "google-chrome-stable", "com.google.chrome",
        "brave-browser", "com.brave.browser", "microsoft-edge", "microsoft-edge-stable",
        "com.microsoft.edge", "org.gnome.epiphany", "epiphany", "epiphany-browser",
        "vivaldi-stable", "com.vivaldi.vivaldi", "opera", "com.opera.opera",
        "org.qutebrowser.qutebrowser", "qutebrowser", "io.gitlab.librewolf-community", "librewolf",
        "org.kde.falkon", "falkon", "org.kde.konqueror", "konqueror", "app.zen_browser.zen",
        "zen", "org.torproject.torbrowser-launcher", "torbrowser", "mullvad-browser",
        "net.waterfox.waterfox", "waterfox", "one.ablaze.floorp", "floorp",
    };
    return ids;
}

const std::vector<std::string_view>& AXSupport::privateIndicators() {
    // The first nine are checked in this order; the last three are Linux browsers' own markers in
    // languages the first nine miss ("Privater Modus", "Inkognito", "Incógnito"). The Linux titles
    // "Mozilla Firefox Private Browsing", "(Private Browsing)" and "(Incognito)" are caught by the
    // first nine already.
    static const std::vector<std::string_view> indicators{
        "incognito", "private browsing", "private window", "navigation priv\u00e9e", "fen\u00eatre priv\u00e9e",
        "inprivate", "privates fenster", "ventana privada", "navegaci\u00f3n privada",
        "privater modus", "inkognito", "inc\u00f3gnito",
    };
    return indicators;
}

bool AXSupport::isSecure(const std::optional<std::string>& role, const std::optional<std::string>& subrole) {
    return role == "AXSecureTextField" || subrole == "AXSecureTextField";
}

bool AXSupport::isBrowser(const std::optional<std::string>& bundleID) {
    if (!bundleID) return false;
    auto lowered = Platform::Text::lowercased(*bundleID);
    if (containsAny(lowered, browserWords())) return true;
    constexpr std::string_view desktopSuffix = ".desktop";
    if (lowered.size() > desktopSuffix.size() && lowered.ends_with(desktopSuffix))
        lowered.resize(lowered.size() - desktopSuffix.size());
    for (const auto id : linuxBrowserIDs())
        if (lowered == id) return true;
    return false;
}

bool AXSupport::hasPrivateIndicator(const std::optional<std::string>& title) {
    if (!title) return false;
    return containsAny(Platform::Text::lowercased(*title), privateIndicators());
}

bool AXSupport::validTextRect(const Rect& rect) {
    return isFinite(rect.x) && isFinite(rect.y) && isFinite(rect.width) && isFinite(rect.height) &&
           rect.standardizedWidth() > 0 && rect.standardizedHeight() > 0;
}

bool AXSupport::needsTextRangeBounds(const std::optional<Rect>& rect) {
    if (!rect || !validTextRect(*rect)) return true;
    return !(rect->standardizedWidth() > 1 && rect->standardizedHeight() > 1);
}

TextVisibility AXSupport::staticTextVisibility(const std::optional<Rect>& elementRect,
                                               const std::optional<Rect>& rangeRect,
                                               const std::optional<Rect>& viewport) {
    if (!viewport || !validTextRect(*viewport)) return TextVisibility::unknown;
    // A range rectangle can only prove the text is off the window, never that it is shown.
    if (rangeRect && validTextRect(*rangeRect) && !rangeRect->intersects(*viewport)) return TextVisibility::offscreen;
    if (!elementRect) return TextVisibility::unknown;
    if (validTextRect(*elementRect)) {
        if (!elementRect->intersects(*viewport)) return TextVisibility::offscreen;
        if (elementRect->standardizedWidth() > 1 && elementRect->standardizedHeight() > 1)
            return TextVisibility::intersectsViewport;
    }
    return TextVisibility::unknown;
}

std::vector<AXSupport::Segment> AXSupport::segments(std::string_view text,
                                                    const std::optional<Platform::AX::Range>& visibleRange,
                                                    TextVisibility elementVisibility,
                                                    std::int64_t maxSegmentCharacters) {
    if (text.empty()) return {Segment{std::string(), 0, elementVisibility}};
    const std::int64_t limit = maxSegmentCharacters < 1 ? 1 : maxSegmentCharacters;
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const std::int64_t length = unicode.length();

    std::optional<Platform::AX::Range> range = visibleRange;
    if (range && (range->location < 0 || range->length < 0 || range->location > length ||
                  range->length > length - range->location))
        range.reset();
    const bool uniform = elementVisibility == TextVisibility::offscreen || !range;

    const auto visibilityOf = [&](std::int64_t start, std::int64_t end) {
        if (uniform) return elementVisibility;
        const std::int64_t low = range->location, high = range->location + range->length;
        if (end <= low) return TextVisibility::offscreen;
        if (start < low) return TextVisibility::unknown;
        if (end <= high) return elementVisibility; // intersectsViewport or unknown: offscreen was handled above
        if (start < high) return TextVisibility::unknown;
        return TextVisibility::offscreen;
    };

    std::vector<Segment> result;
    std::int64_t segmentStart = 0, segmentCharacters = 0;
    TextVisibility segmentVisibility = elementVisibility;
    const auto close = [&](std::int64_t end) {
        result.push_back(Segment{utf8(unicode, static_cast<int32_t>(segmentStart), static_cast<int32_t>(end)),
                                 segmentStart, segmentVisibility});
    };

    auto* iterator = characterIterator();
    if (iterator == nullptr) return {Segment{std::string(text), 0, elementVisibility}};
    iterator->setText(unicode);
    std::int64_t start = iterator->first();
    for (std::int64_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next()) {
        const auto visibility = visibilityOf(start, end);
        if (segmentCharacters == 0) {
            segmentVisibility = visibility;
        } else if (visibility != segmentVisibility || segmentCharacters >= limit) {
            close(start);
            segmentStart = start;
            segmentCharacters = 0;
            segmentVisibility = visibility;
        }
        ++segmentCharacters;
    }
    if (segmentCharacters > 0) close(length);
    return result;
}

} // namespace AXVazozer
