#include "AXVazozer/AXSourceTransitions.hpp"

#include <algorithm>
#include <functional>

namespace AXVazozer {

namespace {

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

} // namespace

std::size_t AXSourceTransitions::WindowHash::operator()(const Window& window) const noexcept {
    std::size_t hash = std::hash<std::int32_t>{}(window.processID);
    const auto mix = [&hash](std::size_t value) { hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); };
    mix(window.bundleID ? std::hash<std::string>{}(*window.bundleID) : 0x5bd1e995);
    mix(window.bundleID.has_value());
    mix(std::hash<std::string>{}(window.windowID));
    return hash;
}

AXSourceTransitions::AXSourceTransitions(std::int64_t capacity) : capacity_(capacity) {}

bool AXSourceTransitions::observe(const VazozerCore::VazozerSource& source) {
    Window key{source.processID, source.bundleID, source.windowID};
    auto url = nonEmpty(source.documentURL);
    auto title = nonEmpty(source.documentTitle);

    const auto stored = states_.find(key);
    bool flag = false;
    if (stored != states_.end() && title && stored->second.title && *stored->second.title == *title) {
        const auto& previous = stored->second;
        flag = previous.url && url && *previous.url != *url ? true : previous.possibleStaleTitle;
    }

    if (stored != states_.end()) {
        order_.erase(std::find(order_.begin(), order_.end(), key));
    } else if (static_cast<std::int64_t>(order_.size()) >= capacity_ && !order_.empty()) {
        states_.erase(order_.front());
        order_.pop_front();
    }
    order_.push_back(key);
    states_.insert_or_assign(std::move(key), State{std::move(url), std::move(title), flag});
    return flag;
}

} // namespace AXVazozer
