#include "TarvoVuvoApp/ActivityPage/LocalActivityWebReadingProjection.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "Platform/Text.hpp"
#include "TarvoVuvoApp/ActivityPage/ActivityNodePath.hpp"

namespace TarvoVuvoApp {

using ActivityNodePath::Path;
using ActivityNodePath::liesAtOrBelow;
using ActivityNodePath::liesBelow;
using ActivityNodePath::sameText;
using UnderstandingEngine::LocalVazozerBlock;
using VazozerCore::TextKind;

namespace {

const std::unordered_set<std::string>& browserIDs() {
    static const std::unordered_set<std::string> ids{
        "com.google.chrome", "com.google.chrome.canary", "com.apple.safari", "com.apple.safaritechnologypreview",
        "org.mozilla.firefox", "org.mozilla.nightly", "com.microsoft.edgemac", "com.brave.browser",
        "com.operasoftware.opera", "com.vivaldi.vivaldi", "company.thebrowser.browser",
        // The same browsers on Linux, by desktop-file id (packages and Flatpak).
        "google-chrome", "google-chrome-beta", "google-chrome-unstable", "chromium", "chromium-browser",
        "org.chromium.chromium", "firefox", "firefox-esr", "firefox-nightly", "microsoft-edge",
        "microsoft-edge-beta", "com.microsoft.edge", "brave-browser", "opera", "com.opera.opera",
        "vivaldi-stable", "vivaldi", "org.gnome.epiphany"};
    return ids;
}

struct Document {
    std::int64_t index = 0;
    Path path;
    std::optional<std::string> title;
};

struct Card {
    Path path;
    std::int64_t heading = 0;
};

bool isWebArea(const LocalVazozerBlock& block) { return sameText(block.role, "AXWebArea"); }

// The card holding the focused element: the nearest container that repeats as a sibling of
// containers of the same shape, each with one heading of the same text, as feed entries do.
std::optional<Card> card(const Path& focused, std::size_t document, const std::vector<Document>& documents,
                         const std::vector<LocalVazozerBlock>& blocks, const std::vector<std::optional<Path>>& paths,
                         const std::vector<std::optional<std::size_t>>& owners) {
    std::vector<std::size_t> headings;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (owners[i] == document && blocks[i].kind == TextKind::label && sameText(blocks[i].role, "AXHeading") &&
            !blocks[i].text.empty() && paths[i]) {
            headings.push_back(i);
        }
    }
    if (focused.size() < 2) return std::nullopt;
    const auto headingsAtOrBelow = [&](const Path& container) {
        std::vector<std::size_t> found;
        for (const auto h : headings) {
            if (liesAtOrBelow(*paths[h], container)) found.push_back(h);
        }
        return found;
    };
    const auto holdsReading = [&](const Path& container) {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (owners[i] == document && blocks[i].kind == TextKind::reading && paths[i] &&
                liesAtOrBelow(*paths[i], container) && !Platform::Text::isBlank(blocks[i].text)) {
                return true;
            }
        }
        return false;
    };

    std::vector<Card> candidates;
    Path a(focused.begin(), focused.end() - 1);
    const auto documentDepth = documents[document].path.size();
    while (a.size() > documentDepth) {
        const auto own = headingsAtOrBelow(a);
        if (own.size() == 1 && liesBelow(*paths[own.front()], a)) {
            const auto h = own.front();
            const Path& hPath = *paths[h];
            const Path relative(hPath.begin() + static_cast<std::ptrdiff_t>(a.size()), hPath.end());
            const Path parent(a.begin(), a.end() - 1);
            std::set<Path> siblings;
            for (const auto x : headings) {
                const Path& xPath = *paths[x];
                if (!sameText(blocks[x].attribute, blocks[h].attribute) || blocks[x].text != blocks[h].text) continue;
                if (xPath.size() != a.size() + relative.size() || !liesAtOrBelow(xPath, parent)) continue;
                if (!std::equal(relative.begin(), relative.end(), xPath.end() - static_cast<std::ptrdiff_t>(relative.size()))) {
                    continue;
                }
                const Path container(xPath.begin(), xPath.begin() + static_cast<std::ptrdiff_t>(a.size()));
                if (headingsAtOrBelow(container).size() == 1 && holdsReading(container)) siblings.insert(container);
            }
            if (siblings.size() > 1 && siblings.count(a) > 0) candidates.push_back({a, static_cast<std::int64_t>(h)});
        }
        a.pop_back();
    }
    if (candidates.size() != 1) return std::nullopt;
    return candidates.front();
}

} // namespace

bool LocalActivityWebReadingProjection::isBrowser(std::string_view bundleID) {
    return browserIDs().count(Platform::Text::lowercased(bundleID)) > 0;
}

LocalActivityWebReadingProjection::LocalActivityWebReadingProjection(const UnderstandingEngine::LocalVazozerContent& content) {
    const auto& blocks = content.blocks;
    if (!content.source.bundleID || !isBrowser(*content.source.bundleID)) return;
    const auto paths = ActivityNodePath::ofAll(blocks, /*windowRoot=*/true);

    bool anyWebArea = false;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!isWebArea(blocks[i])) continue;
        anyWebArea = true;
        if (!paths[i]) return;
    }
    if (!anyWebArea) return;

    std::vector<Document> documents;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!isWebArea(blocks[i])) continue;
        const bool known = std::any_of(documents.begin(), documents.end(), [&](const Document& d) { return d.path == *paths[i]; });
        if (known) continue;
        Document document{static_cast<std::int64_t>(i), *paths[i], std::nullopt};
        std::optional<std::string> title;
        bool agreed = true;
        for (std::size_t j = i; j < blocks.size(); ++j) {
            if (!isWebArea(blocks[j]) || *paths[j] != document.path || !sameText(blocks[j].attribute, "AXTitle") ||
                blocks[j].text.empty()) {
                continue;
            }
            if (!title) title = blocks[j].text;
            else if (*title != blocks[j].text) agreed = false;
        }
        if (agreed) document.title = title;
        documents.push_back(std::move(document));
    }
    std::vector<std::size_t> topLevel;
    for (std::size_t d = 0; d < documents.size(); ++d) {
        const bool nested = std::any_of(documents.begin(), documents.end(), [&](const Document& other) {
            return liesBelow(documents[d].path, other.path);
        });
        if (!nested) topLevel.push_back(d);
    }
    if (topLevel.size() != 1) return;
    const std::size_t page = topLevel.front();

    const auto ownerOf = [&](const Path& path) -> std::optional<std::size_t> {
        std::optional<std::size_t> owner;
        for (std::size_t d = 0; d < documents.size(); ++d) {
            if (!liesAtOrBelow(path, documents[d].path)) continue;
            if (!owner || documents[d].path.size() > documents[*owner].path.size()) owner = d;
        }
        return owner;
    };
    std::vector<std::optional<std::size_t>> owners;
    owners.reserve(blocks.size());
    for (const auto& path : paths) owners.push_back(path ? ownerOf(*path) : std::nullopt);

    std::vector<std::size_t> reading;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].kind == TextKind::reading) reading.push_back(i);
    }

    // The focused element, or the card around it.
    std::optional<Section> focusedSection;
    [&] {
        std::optional<Path> focused;
        bool anyGroup = false;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (!blocks[i].isFocused) continue;
            if (!paths[i] || (focused && *focused != *paths[i])) return;
            focused = paths[i];
            if (sameText(blocks[i].role, "AXGroup")) anyGroup = true;
        }
        if (!focused || !anyGroup) return;
        const auto focusOwner = ownerOf(*focused);
        if (!focusOwner) return;
        const bool hasText = std::any_of(reading.begin(), reading.end(), [&](std::size_t i) {
            return owners[i] == focusOwner && liesBelow(*paths[i], *focused) && !Platform::Text::isBlank(blocks[i].text);
        });
        if (!hasText) return;
        const auto found = card(*focused, *focusOwner, documents, blocks, paths, owners);
        const Path& root = found ? found->path : *focused;
        Section section{0, found ? std::optional(blocks[static_cast<std::size_t>(found->heading)].text)
                                 : std::optional<std::string>(focusedElementTitle),
                        Kind::focused, {}};
        for (const auto i : reading) {
            if (owners[i] == focusOwner && liesAtOrBelow(*paths[i], root)) section.readingIndices.push_back(static_cast<std::int64_t>(i));
        }
        if (section.readingIndices.empty()) return;
        section.id = section.readingIndices.front();
        focusedSection = std::move(section);
    }();

    std::set<std::int64_t> focusedSet;
    if (focusedSection) {
        focusedSet.insert(focusedSection->readingIndices.begin(), focusedSection->readingIndices.end());
        sections.push_back(*focusedSection);
    }
    std::vector<std::size_t> order{page};
    std::vector<std::size_t> embedded;
    for (std::size_t d = 0; d < documents.size(); ++d) {
        if (d != page) embedded.push_back(d);
    }
    std::sort(embedded.begin(), embedded.end(), [&](std::size_t a, std::size_t b) { return documents[a].index < documents[b].index; });
    order.insert(order.end(), embedded.begin(), embedded.end());
    for (const auto d : order) {
        Section section{documents[d].index, documents[d].title, d == page ? Kind::page : Kind::embedded, {}};
        for (const auto i : reading) {
            if (owners[i] == d && focusedSet.count(static_cast<std::int64_t>(i)) == 0) {
                section.readingIndices.push_back(static_cast<std::int64_t>(i));
            }
        }
        if (!section.readingIndices.empty()) sections.push_back(std::move(section));
    }
    Section browser{0, std::string(otherTextsTitle), Kind::browser, {}};
    for (const auto i : reading) {
        if (!owners[i]) browser.readingIndices.push_back(static_cast<std::int64_t>(i));
    }
    if (!browser.readingIndices.empty()) {
        browser.id = browser.readingIndices.front();
        sections.push_back(std::move(browser));
    }
    applicable = true;
}

} // namespace TarvoVuvoApp
