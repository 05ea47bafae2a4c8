#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Platform/Regex.hpp"

namespace Platform {
namespace {

TEST(RegexTest, MatchesAreUTF8ByteRangesOverTheWholeText) {
    const Regex regex("(?i)caf\\w");
    const std::string text = "\xF0\x9F\x98\x80 Caf\xC3\xA9 et cafe";
    const auto search = regex.allMatches(text);
    ASSERT_EQ(search.matches.size(), 2u);
    EXPECT_FALSE(search.timedOut);
    EXPECT_TRUE(search.matches[0].mapped);
    EXPECT_EQ(text.substr(search.matches[0].begin, search.matches[0].end - search.matches[0].begin), "Caf\xC3\xA9");
    EXPECT_EQ(text.substr(search.matches[1].begin, search.matches[1].end - search.matches[1].begin), "cafe");
    EXPECT_EQ(regex.occursIn("nothing here"), std::optional<bool>(false));
    EXPECT_EQ(regex.occursIn("CAFE"), std::optional<bool>(true));
}

TEST(RegexTest, LookBehindAndUnicodeClasses) {
    const Regex regex("(?<!\\w)[0-9]{3}(?!\\w)");
    EXPECT_EQ(regex.occursIn("x 123 y"), std::optional<bool>(true));
    EXPECT_EQ(regex.occursIn("x123"), std::optional<bool>(false));
    EXPECT_EQ(regex.occursIn("\xC3\xA9" "123"), std::optional<bool>(false)); // é is a word character
}

TEST(RegexTest, CatastrophicBacktrackingEndsAtTheTimeLimit) {
    const Regex regex("(a+)+$", 10);
    const std::string text = std::string(64, 'a') + "!";
    EXPECT_EQ(regex.occursIn(text), std::nullopt);
    EXPECT_TRUE(regex.allMatches(text).timedOut);
}

TEST(RegexTest, InvalidPatternIsRefused) { EXPECT_THROW(Regex("(unclosed"), std::invalid_argument); }

TEST(RegexTest, TextThatIsNotUTF8HasUnmappedMatches) {
    const Regex regex("b");
    const auto search = regex.allMatches(std::string("a\xFF" "b"));
    ASSERT_EQ(search.matches.size(), 1u);
    EXPECT_FALSE(search.matches[0].mapped);
}

} // namespace
} // namespace Platform

namespace Platform {
namespace {

TEST(RegexTest, SharedPatternSearchesFromSeveralThreads) {
    const Regex regex("(?i)token=([a-z0-9]+)");
    std::vector<std::thread> threads;
    std::atomic<int> found = 0;
    for (int thread = 0; thread < 4; ++thread) {
        threads.emplace_back([&, thread] {
            for (int round = 0; round < 200; ++round) {
                const std::string text = "x?token=" + std::to_string(thread * 1000 + round) + " and ?Token=zz";
                if (regex.allMatches(text).matches.size() == 2 && regex.occursIn(text) == std::optional<bool>(true)) ++found;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(found.load(), 800);
}

} // namespace
} // namespace Platform
