#pragma once

#include <optional>
#include <string>

namespace AXVazozer {

// One web document as the reader knows it: its URL and title, each absent when empty.
struct AXDocumentIdentity {
    std::optional<std::string> url;
    std::optional<std::string> title;

    bool operator==(const AXDocumentIdentity&) const = default;
};

} // namespace AXVazozer
