#include "VazozerCore/VazozerPresentation.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <unordered_map>
#include <utility>

#include "Platform/Text.hpp"
#include "VazozerCore/CanonicalText.hpp"

namespace VazozerCore {

namespace {

constexpr std::string_view descriptionAttribute = "AXDescription";
constexpr std::string_view valueAttribute = "AXValue";
constexpr std::string_view staticTextRole = "AXStaticText";
constexpr std::string_view terminalTabsDescription = "Terminal tabs";

// A decimal integer with an optional sign and nothing else, within 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Absent when the sum leaves 64 bits: no later segment can continue such a value.
std::optional<std::int64_t> advanced(std::int64_t offset, const std::string& text) {
    const std::size_t length = Platform::Text::utf16Length(text);
    std::int64_t end = 0;
    if (length > static_cast<std::size_t>(INT64_MAX) ||
        __builtin_add_overflow(offset, static_cast<std::int64_t>(length), &end)) {
        return std::nullopt;
    }
    return end;
}

bool continuesSegment(const TextBlock& first, const TextBlock& next) {
    return first.kind == next.kind && CanonicalText::equal(first.role, next.role) &&
           CanonicalText::equal(first.attribute, next.attribute) &&
           CanonicalText::equal(first.parentPath, next.parentPath) && first.visibility == next.visibility &&
           first.isFocused == next.isFocused;
}

bool hasPath(const VazozerPresentation::Value& value, std::string_view prefix, std::string_view suffix) {
    return value.elementPath && value.elementPath->starts_with(prefix) && value.elementPath->ends_with(suffix);
}

bool isTabListDescription(const VazozerPresentation::Value& value) {
    return value.block.role == "AXList" && value.block.attribute == descriptionAttribute &&
           value.text == terminalTabsDescription;
}

bool isTerminalRow(const VazozerPresentation::Value& value) {
    return value.block.kind == TextKind::reading && value.block.role == staticTextRole &&
           value.block.attribute == valueAttribute;
}

VazozerPresentation::TerminalIdentity identity(std::string number, const VazozerPresentation::Value& value) {
    return {.number = std::move(number), .descriptor = value.text, .sourceIndex = value.id};
}

// For each root, whether it starts with one of the anchors. Every anchor ends with '/', so the
// roots it starts are those sorted from the anchor up to the anchor with that '/' raised to '0'.
std::vector<bool> startsWithAnyOf(const std::vector<std::pair<std::string, std::vector<const VazozerPresentation::Value*>>>& roots,
                                  std::vector<std::string> anchors) {
    std::vector<std::size_t> order(roots.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return roots[a].first < roots[b].first; });

    // Marks ranges of sorted roots: +1 where a range starts, -1 where it ends.
    std::vector<std::int64_t> marks(roots.size() + 1, 0);
    const auto lower = [&](const std::string& key) {
        return static_cast<std::size_t>(
            std::lower_bound(order.begin(), order.end(), key,
                             [&](std::size_t index, const std::string& k) { return roots[index].first < k; }) -
            order.begin());
    };
    for (std::string& anchor : anchors) {
        ++marks[lower(anchor)];
        anchor.back() = '0';
        --marks[lower(anchor)];
    }
    std::vector<bool> result(roots.size(), false);
    std::int64_t open = 0;
    for (std::size_t position = 0; position < order.size(); ++position) {
        open += marks[position];
        result[order[position]] = open > 0;
    }
    return result;
}

struct Tab {
    const VazozerPresentation::Value* value;
    VazozerPresentation::TerminalIdentity identity;
};

} // namespace

std::string VazozerPresentation::TerminalIdentity::label() const { return "Terminal " + number; }

std::optional<TextRangeSuffix> textRangeSuffix(const TextBlock& block) {
    const std::string marker = "/" + block.attribute + "/utf16:";
    const auto position = block.id.rfind(marker);
    if (position == std::string::npos) return std::nullopt;
    TextRangeSuffix suffix{.markerPosition = position};
    const auto parsed = parseInteger(std::string_view(block.id).substr(position + marker.size()));
    if (parsed && *parsed >= 0) suffix.offset = parsed;
    return suffix;
}

std::optional<VazozerPresentation::Position> VazozerPresentation::parse(const TextBlock& block) {
    const auto suffix = textRangeSuffix(block);
    if (!suffix || suffix->markerPosition == 0 || !suffix->offset) return std::nullopt;
    return Position{.elementPath = block.id.substr(0, suffix->markerPosition), .offset = *suffix->offset};
}

std::vector<VazozerPresentation::Value> VazozerPresentation::reassemble(const std::vector<TextBlock>& blocks) {
    std::vector<Value> values;
    std::size_t index = 0;
    while (index < blocks.size()) {
        const TextBlock& first = blocks[index];
        const auto firstIndex = static_cast<std::int64_t>(index);
        Value value{.id = firstIndex, .sourceIndices = {firstIndex}, .text = first.text, .block = first};
        ++index;
        if (const auto position = parse(first)) {
            value.elementPath = position->elementPath;
            auto end = advanced(position->offset, first.text);
            for (; end && index < blocks.size(); ++index) {
                const TextBlock& next = blocks[index];
                const auto nextPosition = parse(next);
                if (!nextPosition || nextPosition->offset != *end ||
                    !CanonicalText::equal(nextPosition->elementPath, position->elementPath) ||
                    !continuesSegment(first, next)) {
                    break;
                }
                value.sourceIndices.push_back(static_cast<std::int64_t>(index));
                value.text += next.text;
                end = advanced(*end, next.text);
            }
        }
        values.push_back(std::move(value));
    }
    return values;
}

std::optional<std::string> VazozerPresentation::terminalNumber(std::string_view text, bool requiresComma) {
    constexpr std::string_view prefix = "Terminal ";
    if (!text.starts_with(prefix)) return std::nullopt;
    text.remove_prefix(prefix.size());
    const auto digitCount = static_cast<std::size_t>(
        std::find_if(text.begin(), text.end(), [](char c) { return c < '0' || c > '9'; }) - text.begin());
    if (digitCount == 0) return std::nullopt;
    const std::string_view rest = text.substr(digitCount);
    const std::string_view separator = requiresComma ? ", " : " ";
    if (!rest.starts_with(separator) || rest.size() <= separator.size()) return std::nullopt;
    return std::string(text.substr(0, digitCount));
}

std::optional<std::string> VazozerPresentation::rowRoot(std::string_view path) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        if (end > start) pieces.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    const std::size_t count = pieces.size();
    if (count <= 4) return std::nullopt;
    if (pieces[count - 4] != "0" || pieces[count - 3] != "0" || !parseInteger(pieces[count - 2]) ||
        pieces[count - 1] != "0") {
        return std::nullopt;
    }
    std::string root;
    for (std::size_t i = 0; i + 4 < count; ++i) {
        if (i != 0) root.push_back('/');
        root += pieces[i];
    }
    return root;
}

VazozerPresentation::VazozerPresentation(const VazozerSnapshot& snapshot) : values(reassemble(snapshot.blocks)) {
    const bool trusted = std::none_of(snapshot.diagnostics.begin(), snapshot.diagnostics.end(), [](const auto& diagnostic) {
        return diagnostic.code == "focus.identityChanged" || diagnostic.code == "focus.identityUnverified";
    });

    std::vector<Tab> tabs;
    std::vector<Tab> focusedTabs;
    std::vector<Tab> focusedGroups;
    bool hasTabList = false;
    for (const Value& value : values) {
        const TextBlock& block = value.block;
        if (block.kind == TextKind::label && block.attribute == descriptionAttribute &&
            (block.role == "AXTextField" || block.role == "AXTextArea")) {
            if (auto number = terminalNumber(value.text, true)) {
                tabs.push_back({&value, identity(std::move(*number), value)});
                if (block.isFocused) focusedTabs.push_back(tabs.back());
            }
        }
        if (block.isFocused && block.role == "AXGroup" && block.attribute == descriptionAttribute) {
            if (auto number = terminalNumber(value.text, false)) {
                focusedGroups.push_back({&value, identity(std::move(*number), value)});
            }
        }
        hasTabList = hasTabList || isTabListDescription(value);
    }

    if (trusted) {
        if (focusedTabs.size() == 1) focusedTerminal = focusedTabs.front().identity;
        else if (focusedGroups.size() == 1) focusedTerminal = focusedGroups.front().identity;
    }

    const bool showsTerminalSigns = !tabs.empty() || !focusedGroups.empty() || hasTabList;
    const bool focusedNumberUnlisted =
        focusedTerminal && !tabs.empty() && std::none_of(tabs.begin(), tabs.end(), [&](const Tab& tab) {
            return tab.identity.number == focusedTerminal->number;
        });
    hasAmbiguousTerminalIdentity = (showsTerminalSigns && !trusted) || focusedTabs.size() >= 2 || focusedNumberUnlisted;

    // An untrusted focus identity may belong to another tab: no region gets one then.
    std::map<std::string, std::vector<TerminalIdentity>> identitiesByRoot;
    if (trusted) {
        constexpr std::string_view tabSuffix = "/3/0/0";
        for (const Tab& tab : tabs) {
            if (!hasPath(*tab.value, "window/", tabSuffix)) continue;
            const std::string& path = *tab.value->elementPath;
            identitiesByRoot[path.substr(0, path.size() - tabSuffix.size())].push_back(tab.identity);
        }
    }

    std::vector<std::string> anchors;
    constexpr std::string_view listSuffix = "/1/0";
    for (const Value& value : values) {
        if (!isTabListDescription(value) || !hasPath(value, "window/", listSuffix)) continue;
        anchors.push_back(value.elementPath->substr(0, value.elementPath->size() - listSuffix.size()) + "/0/");
    }

    // Roots in the order of their first row, which is the order the regions are listed in.
    std::vector<std::pair<std::string, std::vector<const Value*>>> rowsByRoot;
    std::map<std::string, std::size_t> rootIndex;
    for (const Value& value : values) {
        if (!isTerminalRow(value) || !value.elementPath) continue;
        auto root = rowRoot(*value.elementPath);
        if (!root) continue;
        const auto [entry, inserted] = rootIndex.try_emplace(*root, rowsByRoot.size());
        if (inserted) rowsByRoot.emplace_back(std::move(*root), std::vector<const Value*>{});
        rowsByRoot[entry->second].second.push_back(&value);
    }

    const std::vector<bool> underAnchor = startsWithAnyOf(rowsByRoot, std::move(anchors));

    // Rows by element path, for the supplementary copy under each root.
    std::unordered_map<std::string_view, std::vector<const Value*>> rowsByPath;
    for (const Value& value : values) {
        if (isTerminalRow(value) && value.elementPath) rowsByPath[*value.elementPath].push_back(&value);
    }

    std::vector<bool> used(values.empty() ? 0 : static_cast<std::size_t>(values.back().id) + 1, false);
    for (std::size_t rootPosition = 0; rootPosition < rowsByRoot.size(); ++rootPosition) {
        const std::string& root = rowsByRoot[rootPosition].first;
        const auto& rows = rowsByRoot[rootPosition].second;
        const auto found = identitiesByRoot.find(root);
        const std::size_t identityCount = found == identitiesByRoot.end() ? 0 : found->second.size();
        const bool anchored = !tabs.empty() && rows.size() >= 2 && underAnchor[rootPosition];
        if (!anchored && identityCount != 1) continue;

        TerminalRegion region{.id = root};
        if (identityCount == 1) region.identity = found->second.front();
        std::string joinedRows;
        for (const Value* row : rows) {
            if (!region.rows.empty()) joinedRows.push_back('\n');
            joinedRows += row->text;
            region.rows.push_back(*row);
            used[static_cast<std::size_t>(row->id)] = true;
        }
        if (const auto copies = rowsByPath.find(root + "/0/1/0"); copies != rowsByPath.end()) {
            for (const Value* value : copies->second) {
                region.supplementary.push_back(*value);
                used[static_cast<std::size_t>(value->id)] = true;
            }
        }
        // Byte for byte: a copy that differs only in normalization is not the same text here.
        region.supplementaryRepeatsRows =
            region.supplementary.size() == 1 && !joinedRows.empty() && region.supplementary.front().text == joinedRows;
        terminals.push_back(std::move(region));
    }

    for (const Value& value : values) {
        switch (value.block.kind) {
        case TextKind::reading:
            if (!used[static_cast<std::size_t>(value.id)]) otherReading.push_back(value);
            break;
        case TextKind::editing:
            editing.push_back(value);
            break;
        case TextKind::label:
            labels.push_back(value);
            break;
        }
    }
}

} // namespace VazozerCore
