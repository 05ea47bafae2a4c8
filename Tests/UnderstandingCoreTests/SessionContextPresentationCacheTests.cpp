#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UnderstandingCore/SessionContextPresentationCache.hpp"

namespace {

using namespace UnderstandingCore;
using namespace VazozerCore;
using Cache = SessionContextPresentationCache;

Platform::UUID uuid(int n) {
    Platform::UUID::Bytes bytes{};
    bytes[15] = std::uint8_t(n);
    return Platform::UUID(bytes);
}

VazozerSnapshot snapshotWith(const std::string& text) {
    return VazozerSnapshot{
        .source = VazozerSource{.appName = "App", .windowID = "1"},
        .blocks = {TextBlock{.id = "window/0/AXValue/utf16:0", .text = text, .kind = TextKind::reading,
                             .role = "AXStaticText", .attribute = "AXValue", .parentPath = "window"}},
        .diagnostics = {VazozerDiagnostic{.code = "limit.nodes", .message = "Stopped.", .count = 3}},
    };
}

std::int64_t costOf(const VazozerSnapshot& snapshot) { return Cache::estimatedCost(snapshot, VazozerPresentation(snapshot)); }

TEST(SessionContextPresentationCacheTests, CostFollowsTheEstimate) {
    // No blocks, no diagnostics, four empty value lists, no terminal.
    const VazozerSnapshot empty{};
    EXPECT_EQ(Cache::estimatedCost(empty, VazozerPresentation(empty)), 792);

    // One one-letter block; a presentation with one one-letter value of it and three empty lists:
    // 700 for the snapshot, 478 for the value list, 192 for the empty lists, 64 for the regions.
    const VazozerSnapshot one{.blocks = {TextBlock{.id = "a", .text = "b", .role = "c", .attribute = "d"}}};
    VazozerPresentation presentation(VazozerSnapshot{});
    presentation.values = {VazozerPresentation::Value{.id = 0, .sourceIndices = {0}, .text = "b", .block = one.blocks[0]}};
    EXPECT_EQ(Cache::estimatedCost(one, presentation), 1434);

    // Bytes, not characters, and the terms of terminals, parent paths and diagnostics.
    VazozerSnapshot rich{.blocks = {TextBlock{.id = "a", .text = "\xC3\xA9", .role = "c", .attribute = "d", .parentPath = "pp"}},
                         .diagnostics = {VazozerDiagnostic{.code = "x", .message = "yy", .count = 9}}};
    VazozerPresentation terminal(VazozerSnapshot{});
    const VazozerPresentation::TerminalIdentity identity{.number = "1", .descriptor = "ab", .sourceIndex = 0};
    terminal.focusedTerminal = identity;
    terminal.terminals = {VazozerPresentation::TerminalRegion{.id = "r", .identity = identity, .rows = {}, .supplementary = {}}};
    const std::int64_t snapshotPart = 320 + 96 + (1 + 32) + (2 + 32) + (1 + 32) + (1 + 32) + (2 + 32) + 64 + 48 +
                                      (1 + 32) + (2 + 32) + 88;
    const std::int64_t identityPart = 40 + (1 + 32) + (2 + 32);
    const std::int64_t regionsPart = 64 + 80 + (1 + 32) + identityPart + 64 + 64;
    EXPECT_EQ(Cache::estimatedCost(rich, terminal), snapshotPart + 4 * 64 + identityPart + regionsPart);
}

TEST(SessionContextPresentationCacheTests, AZeroBudgetNeverStores) {
    for (const auto& [bytes, entries] : {std::pair{0, 10}, std::pair{1 << 20, 0}, std::pair{-5, -5}}) {
        Cache cache(bytes, entries);
        cache.presentation(uuid(1), snapshotWith("a"));
        cache.presentation(uuid(1), snapshotWith("a"));
        EXPECT_EQ(cache.missCount(), 2);
        EXPECT_EQ(cache.hitCount(), 0);
        EXPECT_EQ(cache.entryCount(), 0);
        EXPECT_EQ(cache.estimatedBytes(), 0);
    }
}

TEST(SessionContextPresentationCacheTests, AStoredPresentationIsReusedOnlyForTheSameBytes) {
    Cache cache(1 << 20, 8);
    const auto first = cache.presentation(uuid(1), snapshotWith("caf\xC3\xA9"));
    const auto again = cache.presentation(uuid(1), snapshotWith("caf\xC3\xA9"));
    EXPECT_EQ(cache.hitCount(), 1);
    EXPECT_EQ(again, first); // the stored presentation itself

    auto focused = snapshotWith("caf\xC3\xA9");
    focused.blocks[0].isFocused = true;
    auto recounted = snapshotWith("caf\xC3\xA9");
    recounted.diagnostics[0].count = 4;
    auto noParent = snapshotWith("caf\xC3\xA9");
    noParent.blocks[0].parentPath.reset();
    const std::vector<VazozerSnapshot> changes = {focused, recounted, noParent, snapshotWith("cafe\xCC\x81")};
    std::int64_t misses = cache.missCount();
    for (const auto& changed : changes) {
        const auto presentation = cache.presentation(uuid(1), changed);
        EXPECT_EQ(cache.missCount(), ++misses);
        EXPECT_EQ(presentation->values, VazozerPresentation(changed).values);
        // The stale entry made way for the new one.
        EXPECT_EQ(cache.entryCount(), 1);
        EXPECT_EQ(cache.estimatedBytes(), costOf(changed));
    }
    cache.presentation(uuid(1), changes.back());
    EXPECT_EQ(cache.hitCount(), 2);
}

TEST(SessionContextPresentationCacheTests, TheLeastRecentlyUsedEntryIsEvictedUnderEitherBudget) {
    const auto a = snapshotWith("a"), b = snapshotWith("b"), c = snapshotWith("c");
    {
        Cache cache(1 << 20, 2);
        cache.presentation(uuid(1), a);
        cache.presentation(uuid(2), b);
        cache.presentation(uuid(1), a); // hit: a becomes the most recent
        cache.presentation(uuid(3), c);
        EXPECT_EQ(cache.entryCount(), 2);
        const auto misses = cache.missCount();
        cache.presentation(uuid(1), a);
        cache.presentation(uuid(3), c);
        EXPECT_EQ(cache.missCount(), misses);
        cache.presentation(uuid(2), b);
        EXPECT_EQ(cache.missCount(), misses + 1);
    }
    {
        // Room for two entries by bytes: the third pushes out the oldest.
        Cache cache(costOf(a) + costOf(b), 100);
        cache.presentation(uuid(1), a);
        cache.presentation(uuid(2), b);
        cache.presentation(uuid(3), c);
        EXPECT_EQ(cache.entryCount(), 2);
        EXPECT_EQ(cache.estimatedBytes(), costOf(b) + costOf(c));
        EXPECT_LE(cache.estimatedBytes(), costOf(a) + costOf(b));
    }
}

TEST(SessionContextPresentationCacheTests, APresentationAboveTheByteBudgetIsReturnedButNotStored) {
    const auto small = snapshotWith("a");
    const auto large = snapshotWith(std::string(4096, 'x'));
    Cache cache(costOf(small) + 100, 10);
    cache.presentation(uuid(1), small);
    ASSERT_EQ(cache.entryCount(), 1);

    const auto presentation = cache.presentation(uuid(1), large);
    EXPECT_EQ(presentation->values, VazozerPresentation(large).values);
    EXPECT_EQ(cache.entryCount(), 0); // the entry that no longer matched is gone too
    EXPECT_EQ(cache.estimatedBytes(), 0);
}

} // namespace
