#include "UnderstandingEngine/Retrieval/LocalMemoryPassages.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <unordered_set>

#include "Platform/Text.hpp"
#include "Platform/URL.hpp"
#include "UnderstandingEngine/LocalVazozerContent.hpp"

namespace UnderstandingEngine::LocalMemoryPassages {

namespace {

constexpr std::size_t maximumChunkBlocks = 192;
constexpr std::size_t maximumChunkBytes = 8'192;
constexpr std::size_t carriedBlocks = 3;
constexpr std::size_t maximumCarriedBytes = 4'096;

// The chat application: its macOS bundle identifier and its Linux desktop-file ids.
constexpr std::string_view chatApplicationIDs[] = {"com.tinyspeck.slackmacgap", "slack", "com.slack.Slack"};

// The element path of a block: "window" then child positions from the window down.
struct Path {
    std::vector<std::string> parts;
    std::vector<std::int64_t> positions; // parts[1...] read as integers

    bool operator==(const Path& other) const { return parts == other.parts; }
    bool beginsWith(const Path& prefix) const {
        return parts.size() >= prefix.parts.size() && std::equal(prefix.parts.begin(), prefix.parts.end(), parts.begin());
    }
    bool isDirectChildOf(const Path& parent) const {
        return parts.size() == parent.parts.size() + 1 && beginsWith(parent);
    }
};

std::optional<std::int64_t> nonNegativeInteger(std::string_view text) {
    if (text.empty() || !Platform::Text::isDecimalInteger(text)) return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

std::optional<Path> pathOfID(std::string_view id, const std::string& attribute) {
    std::optional<std::string_view> text;
    const std::string marker = "/" + attribute + "/utf16:";
    if (const auto found = id.rfind(marker); found != std::string_view::npos) {
        if (nonNegativeInteger(id.substr(found + marker.size()))) text = id.substr(0, found);
    }
    if (!text) {
        const std::string ending = "/" + attribute;
        if (id.size() >= ending.size() && id.substr(id.size() - ending.size()) == ending) {
            text = id.substr(0, id.size() - ending.size());
        }
    }
    if (!text) return std::nullopt;
    Path path;
    std::size_t begin = 0;
    while (true) {
        const auto slash = text->find('/', begin);
        path.parts.emplace_back(text->substr(begin, slash == std::string_view::npos ? std::string_view::npos : slash - begin));
        if (slash == std::string_view::npos) break;
        begin = slash + 1;
    }
    if (path.parts.front() != "window") return std::nullopt;
    for (std::size_t i = 1; i < path.parts.size(); ++i) {
        const auto position = nonNegativeInteger(path.parts[i]);
        if (!position) return std::nullopt;
        path.positions.push_back(*position);
    }
    return path;
}

std::optional<Path> pathOf(const LocalVazozerBlock& block) {
    if (block.blockIDs.empty()) return std::nullopt;
    std::optional<Path> result;
    for (const auto& id : block.blockIDs) {
        auto path = pathOfID(id, block.attribute);
        if (!path || (result && !(*result == *path))) return std::nullopt;
        result = std::move(path);
    }
    return result;
}

bool isChatContent(const LocalVazozerContent& content) {
    const auto& bundleID = content.source.bundleID;
    if (bundleID && std::find(std::begin(chatApplicationIDs), std::end(chatApplicationIDs), *bundleID) !=
                        std::end(chatApplicationIDs)) {
        return true;
    }
    if (!content.source.documentURL) return false;
    const auto url = Platform::URL::parse(*content.source.documentURL);
    return url && url->host && *url->host == chatWebClientHost;
}

// The state of one call of prepare.
class Builder {
public:
    explicit Builder(const LocalVazozerContent& content) : blocks_(content.blocks) {
        paths_.reserve(blocks_.size());
        for (const auto& block : blocks_) paths_.push_back(pathOf(block));
    }

    std::size_t count() const { return blocks_.size(); }
    const LocalVazozerBlock& block(std::int64_t index) const { return blocks_[static_cast<std::size_t>(index)]; }
    const std::optional<Path>& path(std::int64_t index) const { return paths_[static_cast<std::size_t>(index)]; }
    bool valid(std::int64_t index) const { return index >= 0 && static_cast<std::size_t>(index) < blocks_.size(); }
    bool isCandidate(std::int64_t index) const {
        return !block(index).text.empty() || block(index).kind == VazozerCore::TextKind::editing;
    }
    bool used(std::int64_t index) const { return used_.count(index) != 0; }
    void markUsed(std::int64_t index) { used_.insert(index); }
    std::vector<Passage>& passages() { return passages_; }

    // Document order: an element before its descendants, siblings by child position.
    void treeOrder(std::vector<std::int64_t>& indices) const {
        std::stable_sort(indices.begin(), indices.end(), [this](std::int64_t a, std::int64_t b) {
            const auto& pa = path(a);
            const auto& pb = path(b);
            if (!pa || !pb) return a < b;
            const auto common = std::min(pa->positions.size(), pb->positions.size());
            for (std::size_t i = 0; i < common; ++i) {
                if (pa->parts[i + 1] != pb->parts[i + 1] && pa->positions[i] != pb->positions[i]) {
                    return pa->positions[i] < pb->positions[i];
                }
            }
            if (pa->positions.size() != pb->positions.size()) return pa->positions.size() < pb->positions.size();
            return a < b;
        });
    }

    void append(const std::vector<std::int64_t>& indices, const std::string& nature,
                const std::vector<std::int64_t>& headers) {
        const std::unordered_set<std::int64_t> headerSet(headers.begin(), headers.end());
        std::vector<std::int64_t> kept;
        std::unordered_set<std::int64_t> keptSet;
        for (const auto index : indices) {
            if (headerSet.count(index) != 0 || !valid(index) || keptSet.count(index) != 0 || !isCandidate(index)) {
                continue;
            }
            kept.push_back(index);
            keptSet.insert(index);
            markUsed(index);
        }
        if (kept.empty()) return;

        std::vector<std::int64_t> chunk;
        std::unordered_set<std::string> texts;
        std::size_t total = 0;
        for (const auto index : kept) {
            const auto& text = block(index).text;
            if (!chunk.empty()) {
                const std::size_t extra = texts.count(text) != 0 ? 0 : text.size();
                if (chunk.size() >= maximumChunkBlocks || total + extra > maximumChunkBytes) {
                    emit(chunk, nature, headers);
                    std::vector<std::int64_t> carried(
                        chunk.end() - static_cast<std::ptrdiff_t>(std::min(carriedBlocks, chunk.size())), chunk.end());
                    texts.clear();
                    total = 0;
                    for (const auto carriedIndex : carried) {
                        if (texts.insert(block(carriedIndex).text).second) total += block(carriedIndex).text.size();
                    }
                    if (total > maximumCarriedBytes) {
                        carried.clear();
                        texts.clear();
                        total = 0;
                    }
                    chunk = std::move(carried);
                }
            }
            chunk.push_back(index);
            if (texts.insert(text).second) total += text.size();
        }
        emit(chunk, nature, headers);
    }

private:
    void emit(const std::vector<std::int64_t>& chunk, const std::string& nature,
              const std::vector<std::int64_t>& headers) {
        Passage passage{.indices = {}, .nature = nature};
        for (const auto header : headers) {
            if (!valid(header) || std::find(chunk.begin(), chunk.end(), header) != chunk.end()) continue;
            markUsed(header);
            passage.indices.push_back(header);
        }
        passage.indices.insert(passage.indices.end(), chunk.begin(), chunk.end());
        passages_.push_back(std::move(passage));
    }

    const std::vector<LocalVazozerBlock>& blocks_;
    std::vector<std::optional<Path>> paths_;
    std::unordered_set<std::int64_t> used_;
    std::vector<Passage> passages_;
};

std::vector<std::int64_t> linkIndices(const std::vector<LocalVazozerEvidenceLink>& links) {
    std::vector<std::int64_t> result;
    for (const auto& link : links) result.insert(result.end(), link.blockIndices.begin(), link.blockIndices.end());
    return result;
}

void terminals(Builder& builder, const LocalVazozerContent& content) {
    for (const auto& region : content.terminalRegions) {
        std::vector<std::int64_t> headers;
        if (region.identity) headers = region.identity->descriptor.blockIndices;
        std::vector<std::int64_t> rows;
        for (const auto index : linkIndices(region.rows)) {
            if (builder.valid(index)) rows.push_back(index);
        }
        builder.append(rows, "terminalRows", headers);
        std::vector<std::int64_t> supplementary;
        for (const auto index : linkIndices(region.supplementary)) {
            if (!builder.used(index)) supplementary.push_back(index);
        }
        builder.append(supplementary, "terminalSupplement", headers);
    }
}

void conversations(Builder& builder, const std::vector<std::int64_t>& candidates) {
    std::vector<std::int64_t> lists;
    std::vector<std::int64_t> groups;
    for (const auto index : candidates) {
        const auto& block = builder.block(index);
        if (!builder.path(index)) continue;
        if (block.role == "AXList" && block.attribute == "AXDescription") lists.push_back(index);
        if (block.role == "AXGroup" && block.attribute == "AXTitle") groups.push_back(index);
    }
    std::vector<std::int64_t> conversationLists;
    for (const auto list : lists) {
        const bool hasGroup = std::any_of(groups.begin(), groups.end(), [&](std::int64_t group) {
            return builder.path(group)->isDirectChildOf(*builder.path(list));
        });
        if (hasGroup) conversationLists.push_back(list);
    }
    for (const auto list : conversationLists) {
        const auto& listPath = *builder.path(list);
        std::vector<std::int64_t> nested;
        for (const auto other : conversationLists) {
            if (other != list && builder.path(other)->beginsWith(listPath)) nested.push_back(other);
        }
        std::vector<std::int64_t> members;
        for (const auto index : candidates) {
            const auto& path = builder.path(index);
            if (builder.used(index) || !path || !path->beginsWith(listPath)) continue;
            const bool inNested = std::any_of(nested.begin(), nested.end(), [&](std::int64_t other) {
                return path->beginsWith(*builder.path(other));
            });
            if (!inNested) members.push_back(index);
        }
        builder.treeOrder(members);

        std::unordered_set<std::string> texts;
        std::size_t total = 0;
        for (const auto member : members) {
            if (texts.insert(builder.block(member).text).second) total += builder.block(member).text.size();
        }
        if (members.size() <= maximumChunkBlocks && total <= maximumChunkBytes) {
            builder.append(members, "conversationList", {list});
            continue;
        }
        std::vector<std::int64_t> messages;
        for (const auto group : groups) {
            if (builder.path(group)->isDirectChildOf(listPath)) messages.push_back(group);
        }
        builder.treeOrder(messages);
        for (const auto group : messages) {
            std::vector<std::int64_t> body;
            for (const auto member : members) {
                if (builder.path(member)->beginsWith(*builder.path(group))) body.push_back(member);
            }
            builder.append(body, "conversationMessage", {list, group});
        }
        std::vector<std::int64_t> rest;
        for (const auto member : members) {
            if (!builder.used(member)) rest.push_back(member);
        }
        builder.append(rest, "conversationList", {list});
    }
}

void pages(Builder& builder, const std::vector<std::int64_t>& candidates) {
    std::vector<std::int64_t> areas;
    for (const auto index : candidates) {
        if (builder.path(index) && builder.block(index).role == "AXWebArea") areas.push_back(index);
    }
    for (const auto area : areas) {
        const auto& areaPath = *builder.path(area);
        std::vector<std::int64_t> inner;
        for (const auto other : areas) {
            const auto& otherPath = *builder.path(other);
            if (other != area && otherPath.beginsWith(areaPath) && otherPath.parts.size() > areaPath.parts.size()) {
                inner.push_back(other);
            }
        }
        std::vector<std::int64_t> members;
        for (const auto index : candidates) {
            const auto& path = builder.path(index);
            if (builder.used(index) || !path || !path->beginsWith(areaPath)) continue;
            const bool inInner = std::any_of(inner.begin(), inner.end(), [&](std::int64_t other) {
                return path->beginsWith(*builder.path(other));
            });
            if (!inInner) members.push_back(index);
        }
        builder.treeOrder(members);
        builder.append(members, "page", {area});
    }
}

} // namespace

std::vector<Passage> prepare(const LocalVazozerContent& content) {
    Builder builder(content);
    std::vector<std::int64_t> candidates;
    for (std::size_t i = 0; i < builder.count(); ++i) {
        if (builder.isCandidate(static_cast<std::int64_t>(i))) candidates.push_back(static_cast<std::int64_t>(i));
    }

    terminals(builder, content);
    if (isChatContent(content)) conversations(builder, candidates);
    pages(builder, candidates);

    std::vector<std::int64_t> neighbourhood;
    for (const auto index : candidates) {
        if (!builder.used(index) && builder.path(index)) neighbourhood.push_back(index);
    }
    builder.treeOrder(neighbourhood);
    builder.append(neighbourhood, "windowNeighborhood", {});

    for (const auto index : candidates) {
        if (builder.used(index)) continue;
        builder.markUsed(index);
        builder.passages().push_back({.indices = {index}, .nature = std::string(toString(builder.block(index).kind))});
    }

    for (const auto field : candidates) {
        if (builder.block(field).kind != VazozerCore::TextKind::editing) continue;
        Passage passage{.indices = {}, .nature = "fieldState"};
        if (const auto& fieldPath = builder.path(field)) {
            for (const auto label : candidates) {
                const auto& labelPath = builder.path(label);
                if (builder.block(label).kind == VazozerCore::TextKind::label && labelPath && *labelPath == *fieldPath) {
                    passage.indices.push_back(label);
                }
            }
        }
        passage.indices.push_back(field);
        const auto& passages = builder.passages();
        const bool alone = std::any_of(passages.begin(), passages.end(), [&](const Passage& existing) {
            return existing.indices == std::vector<std::int64_t>{field};
        });
        if (!alone) builder.passages().push_back(std::move(passage));
    }
    return builder.passages();
}

} // namespace UnderstandingEngine::LocalMemoryPassages
