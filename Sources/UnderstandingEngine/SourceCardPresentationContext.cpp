#include "UnderstandingEngine/SourceCardPresentationContext.hpp"

#include <charconv>

namespace UnderstandingEngine {

namespace {

// An optional sign then at least one decimal digit, within the signed 64-bit range.
bool isDecimalInteger(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        if (text.size() == 1 || text[1] == '+' || text[1] == '-') return false;
        if (text.front() == '+') text.remove_prefix(1);
    }
    if (text.empty()) return false;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

std::vector<std::string> SourceCardPresentationContext::path(std::string_view blockID) {
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= blockID.size()) {
        const std::size_t slash = blockID.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? blockID.size() : slash;
        if (end > start) components.emplace_back(blockID.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (!components.empty()) {
        const std::string& last = components.back();
        if (last.starts_with("utf16:") && isDecimalInteger(std::string_view(last).substr(6))) components.pop_back();
    }
    if (!components.empty() && components.back().starts_with("AX")) components.pop_back();
    return components;
}

} // namespace UnderstandingEngine
