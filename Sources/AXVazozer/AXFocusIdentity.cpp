#include "AXVazozer/AXFocusIdentity.hpp"

#include "AXVazozer/AXAttributes.hpp"
#include "AXVazozer/AXSupport.hpp"

namespace AXVazozer {

std::optional<AXFocusIdentity> AXFocusIdentity::make(const AXAttributes& metadata, const AXAttributes& labels) {
    if (metadata.failureTouches({"AXRole", "AXSubrole", "AXHidden"})) return std::nullopt;
    if (labels.failureTouches({"AXTitle", "AXDescription"})) return std::nullopt;
    auto role = metadata.string("AXRole");
    if (!role) return std::nullopt;
    auto subrole = metadata.string("AXSubrole");
    if (AXSupport::isSecure(role, subrole)) return std::nullopt;
    if (metadata.boolean("AXHidden") == true) return std::nullopt;
    return AXFocusIdentity{std::move(*role), std::move(subrole), labels.string("AXTitle"), labels.string("AXDescription")};
}

} // namespace AXVazozer
