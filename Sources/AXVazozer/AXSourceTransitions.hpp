#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

#include "VazozerCore/VazozerSource.hpp"

namespace AXVazozer {

// Memory, across reads, of the last document URL and title per window (at most `capacity` windows,
// least recently observed forgotten first; memory only). It flags a window whose URL changed while
// its non-empty title stayed the same: the title may lag behind the page. Not thread-safe; its
// owner serialises access.
class AXSourceTransitions {
public:
    explicit AXSourceTransitions(std::int64_t capacity);

    // Records the source; true when its document title is possibly stale.
    bool observe(const VazozerCore::VazozerSource& source);

    std::size_t count() const noexcept { return states_.size(); }

private:
    struct Window {
        std::int32_t processID = 0;
        std::optional<std::string> bundleID;
        std::string windowID;

        bool operator==(const Window&) const = default;
    };
    struct WindowHash {
        std::size_t operator()(const Window& window) const noexcept;
    };
    struct State {
        std::optional<std::string> url;
        std::optional<std::string> title;
        bool possibleStaleTitle = false;
    };

    std::unordered_map<Window, State, WindowHash> states_;
    std::deque<Window> order_; // least recently observed first
    std::int64_t capacity_;
};

} // namespace AXVazozer
