#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AXVazozer/AXSupport.hpp"

namespace AXVazozer {

// Results of the reader's text measures for long texts read before: a window that does not change
// gives the same texts at every read, and their grapheme segmentation is the costly part. Entries
// are keyed by the text's exact bytes, answers are those of `AXSupport` and `Platform::Text`, and
// the least recently used entries go once the stored bytes pass the capacity. Safe from any thread.
class AXTextMemo {
public:
    static constexpr std::size_t defaultCapacityBytes = 8u << 20;
    // Shorter texts are measured every time: the lookup would cost about as much.
    static constexpr std::size_t defaultMinimumBytes = 512;
    static constexpr std::size_t maximumEntries = 256;

    explicit AXTextMemo(std::size_t capacityBytes = defaultCapacityBytes,
                        std::size_t minimumBytes = defaultMinimumBytes);

    // `Platform::Text::graphemeCount(text)`.
    std::int64_t graphemeCount(std::string_view text);
    // `AXSupport::segments` with the same arguments.
    std::vector<AXSupport::Segment> segments(std::string_view text,
                                             const std::optional<Platform::AX::Range>& visibleRange,
                                             VazozerCore::TextVisibility elementVisibility,
                                             std::int64_t maxSegmentCharacters);

    // Drops the entries not asked for since the last call: what one read used is what the next
    // read of an unchanged window needs.
    void forgetUnused();

    // Bytes held (texts and their segments); never above the capacity.
    std::size_t storedBytes() const;
    std::size_t entryCount() const;

private:
    struct Cut {
        std::optional<Platform::AX::Range> visibleRange;
        VazozerCore::TextVisibility visibility;
        std::int64_t limit;
        std::vector<AXSupport::Segment> segments;
    };
    struct Entry {
        std::string text;
        std::optional<std::int64_t> graphemes;
        std::optional<Cut> cut; // the last segmentation asked for
        bool used = true;       // asked for since the last forgetUnused()
        std::size_t bytes() const;
    };

    // Moves the entry for `text` to the front, creating it when absent.
    Entry& entry(std::string_view text);
    // Recounts the bytes and drops the least recently used entries down to the bounds.
    void settle();

    const std::size_t capacity_;
    const std::size_t minimum_;
    mutable std::mutex mutex_;
    std::list<Entry> entries_; // most recently used first; guarded by mutex_
    std::size_t bytes_ = 0;    // guarded by mutex_
};

} // namespace AXVazozer
