#pragma once

// Small captured contents for the activity page's reading tests: a block is written as its
// element path, attribute, kind, role and text.

#include <string>
#include <vector>

#include "UnderstandingEngine/LocalVazozerContent.hpp"

namespace ActivityPageFixtures {

using UnderstandingEngine::LocalVazozerBlock;
using VazozerCore::TextKind;

inline LocalVazozerBlock block(const std::string& path, const std::string& attribute, TextKind kind, const std::string& role,
                               const std::string& text, bool focused = false) {
    LocalVazozerBlock made;
    made.blockIDs = {path + "/" + attribute};
    made.text = text;
    made.kind = kind;
    made.role = role;
    made.attribute = attribute;
    made.isFocused = focused;
    return made;
}

inline LocalVazozerBlock reading(const std::string& path, const std::string& text) {
    return block(path, "AXValue", TextKind::reading, "AXStaticText", text);
}

inline LocalVazozerBlock webArea(const std::string& path, const std::string& title = "") {
    return block(path, "AXTitle", TextKind::label, "AXWebArea", title);
}

inline LocalVazozerBlock heading(const std::string& path, const std::string& text) {
    return block(path, "AXTitle", TextKind::label, "AXHeading", text);
}

inline UnderstandingEngine::LocalVazozerContent content(std::vector<LocalVazozerBlock> blocks,
                                                        std::optional<std::string> bundleID = std::nullopt) {
    UnderstandingEngine::LocalVazozerContent made;
    made.source.bundleID = std::move(bundleID);
    made.source.appName = "App";
    made.blocks = std::move(blocks);
    return made;
}

} // namespace ActivityPageFixtures
