#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "UnderstandingEngine/LocalVazozerContent.hpp"

namespace TarvoVuvoApp {

// Sorts the reading blocks of a window of a known browser into the focused element (or the feed
// card around it), the page, the documents embedded in it and the browser's own texts. Pure; a
// content it cannot place (no web area, a web area without a usable path, several top-level
// documents) is simply not applicable.
struct LocalActivityWebReadingProjection {
    enum class Kind { focused, page, embedded, browser };

    struct Section {
        std::int64_t id = 0; // a block index, unique within the projection
        std::optional<std::string> title;
        Kind kind = Kind::page;
        std::vector<std::int64_t> readingIndices; // reading blocks in block order, blank ones kept

        bool operator==(const Section&) const = default;
    };

    bool applicable = false;
    std::vector<Section> sections;

    explicit LocalActivityWebReadingProjection(const UnderstandingEngine::LocalVazozerContent& content);

    // Whether a bundle identifier (any case) names a browser whose windows are projected: the
    // identifiers of the other platform's browsers and their Linux desktop-file ids.
    static bool isBrowser(std::string_view bundleID);

    static constexpr const char* focusedElementTitle = "Focused element";
    static constexpr const char* otherTextsTitle = "Other texts of the window";
};

} // namespace TarvoVuvoApp
