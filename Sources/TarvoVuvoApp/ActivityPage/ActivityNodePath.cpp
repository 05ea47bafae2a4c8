#include "TarvoVuvoApp/ActivityPage/ActivityNodePath.hpp"

#include <algorithm>

#include "Platform/Text.hpp"

namespace TarvoVuvoApp::ActivityNodePath {

namespace {

bool endsWith(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

// The element part of one id, or none.
std::optional<std::string_view> elementPart(std::string_view id, std::string_view attribute) {
    const std::string marker = "/" + std::string(attribute) + "/utf16:";
    if (const auto found = id.rfind(marker); found != std::string_view::npos) {
        const auto offset = id.substr(found + marker.size());
        if (!offset.empty() && offset.front() != '-' && Platform::Text::isDecimalInteger(offset)) {
            return id.substr(0, found);
        }
    }
    const std::string ending = "/" + std::string(attribute);
    if (endsWith(id, ending)) return id.substr(0, id.size() - ending.size());
    return std::nullopt;
}

std::optional<Path> pathOfID(std::string_view id, std::string_view attribute, bool windowRoot) {
    const auto element = elementPart(id, attribute);
    if (!element) return std::nullopt;
    Path pieces;
    std::size_t start = 0;
    while (true) {
        const auto slash = element->find('/', start);
        const auto piece = element->substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (piece.empty()) return std::nullopt;
        pieces.emplace_back(piece);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (windowRoot && pieces.front() != "window") return std::nullopt;
    return pieces;
}

} // namespace

std::optional<Path> of(const UnderstandingEngine::LocalVazozerBlock& block, bool windowRoot) {
    std::optional<Path> common;
    for (const auto& id : block.blockIDs) {
        auto path = pathOfID(id, block.attribute, windowRoot);
        if (!path) return std::nullopt;
        if (common && *common != *path) return std::nullopt;
        common = std::move(path);
    }
    return common;
}

std::vector<std::optional<Path>> ofAll(const std::vector<UnderstandingEngine::LocalVazozerBlock>& blocks,
                                       bool windowRoot) {
    std::vector<std::optional<Path>> paths;
    paths.reserve(blocks.size());
    for (const auto& block : blocks) paths.push_back(of(block, windowRoot));
    return paths;
}

bool liesAtOrBelow(const Path& path, const Path& ancestor) {
    return path.size() >= ancestor.size() && std::equal(ancestor.begin(), ancestor.end(), path.begin());
}

bool liesBelow(const Path& path, const Path& ancestor) {
    return path.size() > ancestor.size() && liesAtOrBelow(path, ancestor);
}

bool sameText(std::string_view a, std::string_view b) {
    return a == b || Platform::Text::canonicallyEquivalent(a, b);
}

} // namespace TarvoVuvoApp::ActivityNodePath
