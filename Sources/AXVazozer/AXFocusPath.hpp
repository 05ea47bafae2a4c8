#pragma once

#include <optional>
#include <string>
#include <vector>

#include "AXVazozer/AXFocusIdentity.hpp"
#include "VazozerCore/TextBlock.hpp"

namespace AXVazozer {

// Where the walk met the focused element, and the moving of its "focus/" blocks onto that path.
struct AXFocusPath {
    AXFocusPath() = delete;

    struct Encounter {
        std::string path;                  // begins with "window"
        std::optional<std::string> parent; // absent for the window itself
        std::optional<AXFocusIdentity> identity;

        bool operator==(const Encounter&) const = default;
    };

    // Every block whose id begins with "focus/" gets `path` in place of "focus" and `parent` as its
    // parent path; other blocks are left alone.
    static void attach(std::vector<VazozerCore::TextBlock>& blocks, const std::string& path,
                       const std::optional<std::string>& parent);
};

} // namespace AXVazozer
