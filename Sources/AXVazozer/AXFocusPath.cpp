#include "AXVazozer/AXFocusPath.hpp"

namespace AXVazozer {

void AXFocusPath::attach(std::vector<VazozerCore::TextBlock>& blocks, const std::string& path,
                         const std::optional<std::string>& parent) {
    constexpr std::string_view prefix = "focus/";
    for (auto& block : blocks) {
        if (!block.id.starts_with(prefix)) continue;
        block.id = path + "/" + block.id.substr(prefix.size());
        block.parentPath = parent;
    }
}

} // namespace AXVazozer
