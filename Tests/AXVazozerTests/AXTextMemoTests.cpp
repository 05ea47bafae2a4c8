#include "AXVazozer/AXTextMemo.hpp"

#include <gtest/gtest.h>

#include "Platform/Text.hpp"

namespace {

using AXVazozer::AXSupport;
using AXVazozer::AXTextMemo;
using Platform::AX::Range;
using VazozerCore::TextVisibility;

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(AXTextMemoTests, AnswersAsTheUncachedMeasures) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<Range> range;
        TextVisibility visibility;
        std::int64_t limit;
    };
    const Case cases[] = {
        {"ascii with CR LF", repeated("line\r\n", 200), Range{12, 30}, TextVisibility::intersectsViewport, 64},
        {"combining marks", repeated("e\u0301x", 300), Range{0, 100}, TextVisibility::intersectsViewport, 7},
        {"emoji with modifiers", repeated("a\U0001F44D\U0001F3FDb ", 150), std::nullopt, TextVisibility::unknown, 50},
        {"invalid UTF-8", repeated("ok\xff\xfe", 200), Range{5, 5}, TextVisibility::unknown, 16384},
        {"offscreen", repeated("word ", 300), Range{0, 10}, TextVisibility::offscreen, 100},
        {"short", "Ok", Range{0, 1}, TextVisibility::intersectsViewport, 1},
        {"empty", "", std::nullopt, TextVisibility::intersectsViewport, 4},
    };
    AXTextMemo memo(1u << 20, 0);
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (pass == 0 ? " (first read)" : " (read again)"));
            EXPECT_EQ(memo.segments(c.text, c.range, c.visibility, c.limit),
                      AXSupport::segments(c.text, c.range, c.visibility, c.limit));
            EXPECT_EQ(memo.graphemeCount(c.text), static_cast<std::int64_t>(Platform::Text::graphemeCount(c.text)));
        }
    }
    EXPECT_EQ(memo.entryCount(), std::size(cases));
}

TEST(AXTextMemoTests, ANewCutOrAChangedTextIsMeasuredAgain) {
    AXTextMemo memo(1u << 20, 0);
    const auto text = repeated("e\u0301 and more ", 100);
    struct Cut {
        std::optional<Range> range;
        TextVisibility visibility;
        std::int64_t limit;
    };
    const Cut cuts[] = {
        {Range{0, 50}, TextVisibility::intersectsViewport, 40},
        {Range{20, 50}, TextVisibility::intersectsViewport, 40}, // scrolled
        {Range{20, 50}, TextVisibility::unknown, 40},
        {Range{20, 50}, TextVisibility::unknown, 16384},
        {std::nullopt, TextVisibility::unknown, 16384},
        {Range{0, 50}, TextVisibility::intersectsViewport, 40}, // back to the first
    };
    for (const auto& cut : cuts)
        EXPECT_EQ(memo.segments(text, cut.range, cut.visibility, cut.limit),
                  AXSupport::segments(text, cut.range, cut.visibility, cut.limit));

    auto changed = text;
    changed[changed.size() / 2] = 'X'; // same length, one byte differs
    EXPECT_EQ(memo.segments(changed, Range{0, 50}, TextVisibility::intersectsViewport, 40),
              AXSupport::segments(changed, Range{0, 50}, TextVisibility::intersectsViewport, 40));
    EXPECT_EQ(memo.graphemeCount(changed), static_cast<std::int64_t>(Platform::Text::graphemeCount(changed)));
    EXPECT_EQ(memo.entryCount(), 2u);
}

TEST(AXTextMemoTests, StaysWithinItsCapacity) {
    constexpr std::size_t capacity = 64 * 1024;
    AXTextMemo memo(capacity, 512);
    for (int i = 0; i < 200; ++i) {
        const auto text = std::to_string(i) + repeated("x", 4000);
        memo.segments(text, std::nullopt, TextVisibility::unknown, 16384);
        EXPECT_LE(memo.storedBytes(), capacity);
    }
    EXPECT_GT(memo.entryCount(), 1u);

    // A text larger than the whole capacity is answered, not kept.
    const auto huge = repeated("y", capacity);
    EXPECT_EQ(memo.segments(huge, std::nullopt, TextVisibility::unknown, 16384).size(), 4u);
    EXPECT_LE(memo.storedBytes(), capacity);

    // Short texts are measured each time and never kept.
    AXTextMemo fresh(capacity, 512);
    fresh.segments("short", std::nullopt, TextVisibility::unknown, 16384);
    EXPECT_EQ(fresh.graphemeCount("short"), 5);
    EXPECT_EQ(fresh.entryCount(), 0u);

    AXTextMemo counted(capacity, 0);
    for (int i = 0; i < 2 * static_cast<int>(AXTextMemo::maximumEntries); ++i)
        counted.graphemeCount("text " + std::to_string(i));
    EXPECT_EQ(counted.entryCount(), AXTextMemo::maximumEntries);
}

TEST(AXTextMemoTests, KeepsOnlyWhatTheLastReadUsed) {
    AXTextMemo memo(1u << 20, 0);
    const auto measure = [&](const std::string& text) {
        return memo.segments(text, std::nullopt, TextVisibility::unknown, 16384);
    };
    measure("first text");
    measure("second text");
    memo.forgetUnused(); // both were used by this read
    EXPECT_EQ(memo.entryCount(), 2u);
    EXPECT_EQ(measure("second text"), AXSupport::segments("second text", std::nullopt, TextVisibility::unknown, 16384));
    memo.forgetUnused();
    EXPECT_EQ(memo.entryCount(), 1u);
    EXPECT_EQ(memo.storedBytes(), 2 * std::string("second text").size());
    memo.forgetUnused(); // a read that met no long text
    EXPECT_EQ(memo.entryCount(), 0u);
    EXPECT_EQ(memo.storedBytes(), 0u);
}

} // namespace
