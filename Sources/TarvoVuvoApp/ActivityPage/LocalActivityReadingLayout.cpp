#include "TarvoVuvoApp/ActivityPage/LocalActivityReadingLayout.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "Platform/Text.hpp"
#include "Platform/URL.hpp"
#include "TarvoVuvoApp/ActivityPage/ActivityNodePath.hpp"
#include "TarvoVuvoApp/ActivityPage/LocalActivityWebReadingProjection.hpp"
#include "TarvoVuvoApp/ActivityPage/TarvoJournalPresentation.hpp"

namespace TarvoVuvoApp {

using ActivityNodePath::Path;
using ActivityNodePath::liesAtOrBelow;
using ActivityNodePath::liesBelow;
using ActivityNodePath::sameText;
using Layout = LocalActivityReadingLayout;
using UnderstandingEngine::LocalVazozerBlock;
using UnderstandingEngine::LocalVazozerContent;
using UnderstandingEngine::LocalVazozerEvidenceLink;
using VazozerCore::TextKind;

namespace {

constexpr const char* otherTextsTitle = "Other texts of the window";
using Paths = std::vector<std::optional<Path>>;

bool isReadingText(const LocalVazozerBlock& block) {
    return block.kind == TextKind::reading && !Platform::Text::isBlank(block.text);
}

std::vector<Layout::Field> fieldsOf(const std::vector<LocalVazozerBlock>& blocks, const Paths& paths) {
    std::vector<Layout::Field> fields;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].kind != TextKind::editing) continue;
        Layout::Field field{static_cast<std::int64_t>(i), blocks[i].text, std::nullopt, blocks[i].isFocused};
        if (paths[i]) {
            std::vector<std::string> labels;
            for (std::size_t j = 0; j < blocks.size(); ++j) {
                const auto& label = blocks[j];
                if (label.kind != TextKind::label || paths[j] != paths[i] || label.text.empty()) continue;
                if (!sameText(label.attribute, "AXTitle") && !sameText(label.attribute, "AXDescription")) continue;
                if (std::find(labels.begin(), labels.end(), label.text) != labels.end()) continue;
                labels.push_back(label.text);
            }
            if (!labels.empty()) {
                std::string joined = labels.front();
                for (std::size_t k = 1; k < labels.size(); ++k) joined += " \u00b7 " + labels[k];
                field.label = std::move(joined);
            }
        }
        fields.push_back(std::move(field));
    }
    return fields;
}

// The texts no other section took: reading blocks not blank and not used, in block order.
std::optional<Layout::Section> otherTexts(const std::vector<LocalVazozerBlock>& blocks, const std::set<std::size_t>& used) {
    Layout::Section section{0, std::string(otherTextsTitle), {}, true, false};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (used.count(i) > 0 || !isReadingText(blocks[i])) continue;
        section.paragraphs.push_back({static_cast<std::int64_t>(i), blocks[i].text, true});
    }
    if (section.paragraphs.empty()) return std::nullopt;
    section.id = section.paragraphs.front().id;
    return section;
}

std::vector<Layout::Section> terminalSections(const LocalVazozerContent& content, const std::string& activeNumber) {
    const auto& blocks = content.blocks;
    const auto blockCount = static_cast<std::int64_t>(blocks.size());
    std::int64_t synthetic = -1;
    std::set<std::size_t> used;
    const auto paragraphsOf = [&](const std::vector<LocalVazozerEvidenceLink>& links, bool supplement) {
        std::vector<Layout::Paragraph> paragraphs;
        std::set<std::int64_t> seen;
        for (const auto& link : links) {
            if (!link.blockIndices.empty() && !link.auxiliary) {
                const bool outOfRange = std::any_of(link.blockIndices.begin(), link.blockIndices.end(),
                                                    [&](std::int64_t index) { return index < 0 || index >= blockCount; });
                if (outOfRange) continue;
                for (const auto index : link.blockIndices) {
                    const auto& block = blocks[static_cast<std::size_t>(index)];
                    if (block.kind != TextKind::reading) continue;
                    used.insert(static_cast<std::size_t>(index));
                    std::int64_t id = index;
                    if (!seen.insert(index).second) id = synthetic--;
                    paragraphs.push_back({id, block.text, supplement});
                }
            } else if (link.blockIndices.empty() && link.auxiliary && link.auxiliary->kind == TextKind::reading) {
                paragraphs.push_back({synthetic--, link.auxiliary->text, supplement});
            }
        }
        return paragraphs;
    };

    struct Region {
        std::size_t offset;
        std::optional<std::string> number;
        std::vector<Layout::Paragraph> rows;
        std::vector<Layout::Paragraph> supplementary;
    };
    std::vector<Region> regions;
    for (std::size_t offset = 0; offset < content.terminalRegions.size(); ++offset) {
        const auto& region = content.terminalRegions[offset];
        Region built{offset, region.identity ? std::optional(region.identity->number) : std::nullopt, {}, {}};
        built.rows = paragraphsOf(region.rows, false);
        built.supplementary = paragraphsOf(region.supplementary, true);
        regions.push_back(std::move(built));
    }
    if (std::none_of(regions.begin(), regions.end(), [](const Region& r) { return !r.rows.empty(); })) return {};

    const auto isActive = [&](const Region& region) { return region.number && sameText(*region.number, activeNumber); };
    const bool found = std::any_of(regions.begin(), regions.end(), [&](const Region& r) { return isActive(r) && !r.rows.empty(); });
    std::stable_sort(regions.begin(), regions.end(), [&](const Region& a, const Region& b) { return isActive(a) && !isActive(b); });

    std::vector<Layout::Section> sections;
    for (auto& region : regions) {
        const std::string title = region.number ? "Terminal " + *region.number : "Terminal area without identity";
        const auto offset = static_cast<std::int64_t>(region.offset);
        if (!region.rows.empty()) {
            sections.push_back({-(2 * offset) - 1, title, std::move(region.rows), found && !isActive(region), true});
        }
        if (!region.supplementary.empty()) {
            sections.push_back({-(2 * offset) - 2, "Other reading \u2014 " + title, std::move(region.supplementary), true, true});
        }
    }
    if (auto other = otherTexts(blocks, used)) sections.push_back(std::move(*other));
    return sections;
}

bool isLabel(const LocalVazozerBlock& block, std::string_view role, std::string_view attribute) {
    return block.kind == TextKind::label && sameText(block.role, role) && sameText(block.attribute, attribute);
}

std::vector<Layout::Section> slackSections(const std::vector<LocalVazozerBlock>& blocks, const Paths& paths) {
    std::vector<std::size_t> lists;
    std::vector<std::size_t> groups;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!paths[i]) continue;
        if (isLabel(blocks[i], "AXList", "AXDescription")) lists.push_back(i);
        if (isLabel(blocks[i], "AXGroup", "AXTitle") && !blocks[i].text.empty()) groups.push_back(i);
    }
    const auto groupsOf = [&](std::size_t list) {
        std::vector<std::size_t> own;
        for (const auto g : groups) {
            if (paths[g]->size() == paths[list]->size() + 1 && liesBelow(*paths[g], *paths[list])) own.push_back(g);
        }
        return own;
    };
    std::vector<std::size_t> messageLists;
    for (const auto list : lists) {
        if (!groupsOf(list).empty()) messageLists.push_back(list);
    }
    if (messageLists.empty()) return {};

    std::vector<Layout::Section> sections;
    std::set<std::size_t> used;
    for (const auto list : messageLists) {
        const Path& listPath = *paths[list];
        const auto own = groupsOf(list);
        std::vector<Layout::Paragraph> paragraphs;
        for (const auto g : own) paragraphs.push_back({static_cast<std::int64_t>(g), blocks[g].text, false});
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (!isReadingText(blocks[i]) || !paths[i] || !liesBelow(*paths[i], listPath)) continue;
            const bool inner = std::any_of(messageLists.begin(), messageLists.end(), [&](std::size_t other) {
                return other != list && liesBelow(*paths[other], listPath) && liesBelow(*paths[i], *paths[other]);
            });
            if (inner) continue;
            used.insert(i);
            const auto holder = std::find_if(own.begin(), own.end(), [&](std::size_t g) { return liesBelow(*paths[i], *paths[g]); });
            if (holder != own.end() && blocks[*holder].text.find(blocks[i].text) != std::string::npos) continue;
            paragraphs.push_back({static_cast<std::int64_t>(i), blocks[i].text, true});
        }
        std::stable_sort(paragraphs.begin(), paragraphs.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        std::optional<std::string> title;
        if (!blocks[list].text.empty()) title = blocks[list].text;
        sections.push_back({static_cast<std::int64_t>(list), title, std::move(paragraphs), false, false});
    }
    if (auto other = otherTexts(blocks, used)) sections.push_back(std::move(*other));
    return sections;
}

std::vector<Layout::Section> webSections(const LocalActivityWebReadingProjection& projection,
                                         const std::vector<LocalVazozerBlock>& blocks) {
    using Kind = LocalActivityWebReadingProjection::Kind;
    const bool hasFocused = std::any_of(projection.sections.begin(), projection.sections.end(),
                                        [](const auto& s) { return s.kind == Kind::focused; });
    std::vector<Layout::Section> sections;
    for (const auto& projected : projection.sections) {
        Layout::Section section{projected.id, std::nullopt, {}, false, false};
        for (const auto index : projected.readingIndices) {
            const auto& block = blocks[static_cast<std::size_t>(index)];
            if (!Platform::Text::isBlank(block.text)) section.paragraphs.push_back({index, block.text, false});
        }
        if (section.paragraphs.empty()) continue;
        switch (projected.kind) {
        case Kind::focused: section.title = projected.title; break;
        case Kind::page:
            section.title = projected.title.value_or("Page");
            section.isSupplementary = hasFocused;
            break;
        case Kind::embedded:
            section.title = projected.title ? "Embedded document \u2014 " + *projected.title : std::string("Embedded document");
            section.isSupplementary = true;
            break;
        case Kind::browser:
            section.title = projected.title.value_or(otherTextsTitle);
            section.isSupplementary = true;
            break;
        }
        sections.push_back(std::move(section));
    }
    return sections;
}

std::vector<Layout::Section> generalSections(const std::vector<LocalVazozerBlock>& blocks, const Paths& paths) {
    const auto firstReading = std::find_if(blocks.begin(), blocks.end(), isReadingText);
    if (firstReading == blocks.end()) {
        Layout::Section labels{0, std::nullopt, {}, false, false};
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i].kind == TextKind::label && !blocks[i].text.empty()) {
                labels.paragraphs.push_back({static_cast<std::int64_t>(i), blocks[i].text, false});
            }
        }
        if (labels.paragraphs.empty()) return {};
        labels.id = labels.paragraphs.front().id;
        return {labels};
    }

    std::vector<Layout::Section> sections;
    Layout::Section current{firstReading - blocks.begin(), std::nullopt, {}, false, false};
    const auto close = [&] {
        if (current.title || !current.paragraphs.empty()) sections.push_back(std::move(current));
    };
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto& block = blocks[i];
        if (isReadingText(block)) {
            current.paragraphs.push_back({static_cast<std::int64_t>(i), block.text, false});
            continue;
        }
        if (block.kind != TextKind::label || !sameText(block.role, "AXHeading") || block.text.empty()) continue;
        if (paths[i]) {
            // A heading that only repeats a text of its own element says nothing new.
            bool repeated = false;
            for (std::size_t j = 0; j < blocks.size() && !repeated; ++j) {
                repeated = isReadingText(blocks[j]) && paths[j] && liesAtOrBelow(*paths[j], *paths[i]) && blocks[j].text == block.text;
            }
            if (repeated) continue;
        }
        close();
        current = {static_cast<std::int64_t>(i), block.text, {}, false, false};
    }
    close();
    return sections;
}

} // namespace

bool LocalActivityReadingLayout::isSlack(const VazozerCore::VazozerSource& source) {
    if (source.bundleID) {
        const auto id = Platform::Text::lowercased(*source.bundleID);
        // The desktop application's identifier, and its Linux desktop-file ids.
        if (id == "com.tinyspeck.slackmacgap" || id == "slack" || id == "com.slack.slack") return true;
    }
    if (!source.documentURL) return false;
    const auto url = Platform::URL::parse(*source.documentURL);
    return url && url->host && Platform::Text::lowercased(*url->host) == slackWebHost;
}

LocalActivityReadingLayout::LocalActivityReadingLayout(const LocalVazozerContent& content) {
    const auto paths = ActivityNodePath::ofAll(content.blocks, /*windowRoot=*/false);
    if (!content.hasAmbiguousTerminalIdentity && content.focusedTerminal) activeTerminalNumber = content.focusedTerminal->number;
    fields = fieldsOf(content.blocks, paths);
    if (activeTerminalNumber) {
        sections = terminalSections(content, *activeTerminalNumber);
        if (!sections.empty()) return;
    }
    if (isSlack(content.source)) {
        sections = slackSections(content.blocks, paths);
        if (!sections.empty()) return;
    }
    const LocalActivityWebReadingProjection projection(content);
    if (projection.applicable) {
        sections = webSections(projection, content.blocks);
        return;
    }
    sections = generalSections(content.blocks, paths);
}

std::string LocalActivityReadingLayout::Header::withoutAppSuffix(const std::string& title) {
    const auto trimmed = Platform::Text::trimmed(title);
    static constexpr std::array<std::string_view, 4> endings{" - Slack", " \u2014 Slack", " \u2013 Slack", " | Slack"};
    for (const auto ending : endings) {
        if (trimmed.size() >= ending.size() && std::string_view(trimmed).substr(trimmed.size() - ending.size()) == ending) {
            return Platform::Text::trimmed(std::string_view(trimmed).substr(0, trimmed.size() - ending.size()));
        }
    }
    return trimmed;
}

LocalActivityReadingLayout::Header::Header(const UnderstandingEngine::LocalVazozerDetail& detail) {
    const auto& entry = detail.entry;
    if (detail.content) {
        windowTitle = detail.content->source.windowTitle;
        documentTitle = detail.content->source.documentTitle;
    }
    const std::string fallback = entry.app.value_or(TarvoJournalPresentation::collectionInterrupted);
    if (detail.content && isSlack(detail.content->source)) {
        title = entry.title ? *entry.title : windowTitle ? *windowTitle : documentTitle ? *documentTitle : fallback;
        const auto compared = windowTitle ? windowTitle : entry.title;
        hasConflictingSlackTitles = documentTitle && compared &&
                                    !Platform::Text::canonicallyEquivalent(withoutAppSuffix(*documentTitle), withoutAppSuffix(*compared));
        return;
    }
    title = documentTitle ? *documentTitle : entry.title ? *entry.title : fallback;
}

} // namespace TarvoVuvoApp
