#pragma once

#include <optional>
#include <string>

namespace AXVazozer {

class AXAttributes;

// The compact identity of a focused element, by which a read checks that the element it met in the
// walk, and the one still focused at the end, are the one whose text it captured.
struct AXFocusIdentity {
    std::string role;
    std::optional<std::string> subrole;
    std::optional<std::string> title;
    std::optional<std::string> description;

    bool operator==(const AXFocusIdentity&) const = default;

    // From a read holding "AXRole", "AXSubrole", "AXHidden" and one holding "AXTitle",
    // "AXDescription". Absent on any doubt: a failure touching those attributes, no role, a secure
    // or hidden element.
    static std::optional<AXFocusIdentity> make(const AXAttributes& metadata, const AXAttributes& labels);
};

} // namespace AXVazozer
