#include "AXVazozer/AXTextMemo.hpp"

#include "Platform/Text.hpp"

#include <cstring>

namespace AXVazozer {

AXTextMemo::AXTextMemo(std::size_t capacityBytes, std::size_t minimumBytes)
    : capacity_(capacityBytes), minimum_(minimumBytes) {}

std::size_t AXTextMemo::Entry::bytes() const {
    std::size_t total = text.size();
    if (cut)
        for (const auto& segment : cut->segments) total += segment.text.size();
    return total;
}

AXTextMemo::Entry& AXTextMemo::entry(std::string_view text) {
    for (auto position = entries_.begin(); position != entries_.end(); ++position) {
        if (position->text.size() != text.size() || std::memcmp(position->text.data(), text.data(), text.size()) != 0)
            continue;
        entries_.splice(entries_.begin(), entries_, position);
        entries_.front().used = true;
        return entries_.front();
    }
    entries_.push_front(Entry{std::string(text), std::nullopt, std::nullopt});
    return entries_.front();
}

void AXTextMemo::settle() {
    if (!entries_.empty() && entries_.front().bytes() > capacity_) entries_.pop_front();
    while (entries_.size() > maximumEntries) entries_.pop_back();
    bytes_ = 0;
    for (const auto& entry : entries_) bytes_ += entry.bytes();
    while (bytes_ > capacity_) {
        bytes_ -= entries_.back().bytes();
        entries_.pop_back();
    }
}

std::int64_t AXTextMemo::graphemeCount(std::string_view text) {
    if (text.size() < minimum_) return static_cast<std::int64_t>(Platform::Text::graphemeCount(text));
    std::lock_guard lock(mutex_);
    auto& found = entry(text);
    if (!found.graphemes) found.graphemes = static_cast<std::int64_t>(Platform::Text::graphemeCount(text));
    const auto count = *found.graphemes;
    settle();
    return count;
}

std::vector<AXSupport::Segment> AXTextMemo::segments(std::string_view text,
                                                     const std::optional<Platform::AX::Range>& visibleRange,
                                                     VazozerCore::TextVisibility elementVisibility,
                                                     std::int64_t maxSegmentCharacters) {
    if (text.size() < minimum_) return AXSupport::segments(text, visibleRange, elementVisibility, maxSegmentCharacters);
    std::lock_guard lock(mutex_);
    auto& found = entry(text);
    if (!found.cut || found.cut->visibleRange != visibleRange || found.cut->visibility != elementVisibility ||
        found.cut->limit != maxSegmentCharacters)
        found.cut = Cut{visibleRange, elementVisibility, maxSegmentCharacters,
                        AXSupport::segments(text, visibleRange, elementVisibility, maxSegmentCharacters)};
    auto result = found.cut->segments;
    settle();
    return result;
}

void AXTextMemo::forgetUnused() {
    std::lock_guard lock(mutex_);
    entries_.remove_if([](const Entry& entry) { return !entry.used; });
    bytes_ = 0;
    for (auto& entry : entries_) {
        entry.used = false;
        bytes_ += entry.bytes();
    }
}

std::size_t AXTextMemo::storedBytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t AXTextMemo::entryCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace AXVazozer
