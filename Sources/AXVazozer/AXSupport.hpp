#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Accessibility.hpp"
#include "VazozerCore/TextVisibility.hpp"

namespace AXVazozer {

// Pure rules over values read from accessibility elements: secure fields, browsers, private-window
// titles, text geometry, and the cutting of one text into runs of one visibility. Nothing here
// reads anything; every function is safe from any thread.
struct AXSupport {
    AXSupport() = delete;

    struct Segment {
        std::string text;
        std::int64_t offset = 0; // UTF-16 code units from the start of the whole text
        VazozerCore::TextVisibility visibility = VazozerCore::TextVisibility::unknown;

        bool operator==(const Segment&) const = default;
    };

    static bool isSecure(const std::optional<std::string>& role, const std::optional<std::string>& subrole);
    // A known web browser, by bundle id fragment or, on Linux, by desktop-file id or executable name.
    static bool isBrowser(const std::optional<std::string>& bundleID);
    // The window title shows a private-browsing marker.
    static bool hasPrivateIndicator(const std::optional<std::string>& title);
    // The element's rectangle is too poor (absent, not finite, 1 point or less) to settle visibility.
    static bool needsTextRangeBounds(const std::optional<Platform::AX::Rect>& rect);
    static VazozerCore::TextVisibility staticTextVisibility(const std::optional<Platform::AX::Rect>& elementRect,
                                                            const std::optional<Platform::AX::Rect>& rangeRect,
                                                            const std::optional<Platform::AX::Rect>& viewport);
    // Never empty; the segments' texts joined give back `text`. Characters are grapheme clusters.
    static std::vector<Segment> segments(std::string_view text, const std::optional<Platform::AX::Range>& visibleRange,
                                         VazozerCore::TextVisibility elementVisibility,
                                         std::int64_t maxSegmentCharacters);

    // Bundle-id fragments matched anywhere in the lower-cased id.
    static const std::vector<std::string_view>& browserWords();
    // Linux desktop-file ids and executable names of browsers, lower-cased, matched whole.
    static const std::vector<std::string_view>& linuxBrowserIDs();
    // Title markers matched anywhere in the lower-cased title.
    static const std::vector<std::string_view>& privateIndicators();

private:
    static bool validTextRect(const Platform::AX::Rect& rect);
};

} // namespace AXVazozer
