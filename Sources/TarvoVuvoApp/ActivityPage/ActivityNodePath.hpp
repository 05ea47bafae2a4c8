#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "UnderstandingEngine/LocalVazozerContent.hpp"

// Positions of captured elements in the window tree, read back from block ids, for the reading
// layout and the web projection of one observation.
namespace TarvoVuvoApp::ActivityNodePath {

// The element path's pieces, in order, as UTF-8 bytes.
using Path = std::vector<std::string>;

// The block's path: every id must give one and all must agree; a block without ids has none.
// With `windowRoot`, an id whose first piece is not "window" gives none.
std::optional<Path> of(const UnderstandingEngine::LocalVazozerBlock& block, bool windowRoot);
std::vector<std::optional<Path>> ofAll(const std::vector<UnderstandingEngine::LocalVazozerBlock>& blocks,
                                       bool windowRoot);

// `path` has more pieces than `ancestor` and begins with them.
bool liesBelow(const Path& path, const Path& ancestor);
// Also true for equal paths.
bool liesAtOrBelow(const Path& path, const Path& ancestor);

// Equal under canonical equivalence (roles, attributes, identifiers).
bool sameText(std::string_view a, std::string_view b);

} // namespace TarvoVuvoApp::ActivityNodePath
