#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Platform/Text.hpp"

namespace Text = Platform::Text;

namespace {

const std::string eAcute = "\u00e9";           // precomposed
const std::string eCombining = "e\u0301";      // e + combining acute
const std::string family = "👨‍👩‍👧‍👦"; // four people joined by three ZWJ
const std::string flags = "🇫🇷🇩🇪";

} // namespace

TEST(TextTests, Normalization) {
    EXPECT_EQ(Text::nfc(eCombining), eAcute);
    EXPECT_EQ(Text::nfd(eAcute), eCombining);
    EXPECT_EQ(Text::nfc(eAcute), eAcute);
    EXPECT_EQ(Text::nfc("caf" + eCombining + "!"), "caf" + eAcute + "!");
    EXPECT_EQ(Text::nfc("\u212b"), "\u00c5");                 // ANGSTROM SIGN is a singleton
    EXPECT_EQ(Text::nfc("\u1100\u1161"), "\uac00");           // conjoining jamo compose
    EXPECT_EQ(Text::nfc("\ufb01"), "\ufb01");                 // a compatibility ligature stays
    EXPECT_EQ(Text::nfc("plain ascii"), "plain ascii");
    EXPECT_EQ(Text::nfc("a\xff"), "a\ufffd");
}

struct EquivalenceCase {
    std::string a;
    std::string b;
    bool equivalent;
};

TEST(TextTests, CanonicalEquivalence) {
    const EquivalenceCase cases[] = {
        {eAcute, eCombining, true},
        {"abc", "abc", true},
        {"", "", true},
        {"\u212b", "\u00c5", true},
        {"q\u0307\u0323", "q\u0323\u0307", true}, // combining marks reorder by class
        {"abc", "abd", false},
        {eAcute, "e", false},
        {"\ufb01", "fi", false}, // compatibility only
        {"Abc", "abc", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text::canonicallyEquivalent(c.a, c.b), c.equivalent) << c.a << " / " << c.b;
        EXPECT_EQ(Text::canonicallyEquivalent(c.b, c.a), c.equivalent) << c.b << " / " << c.a;
    }
}

TEST(TextTests, GraphemeCount) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"abc", 3},
        {"\r\n", 1},
        {"a\r\nb\n\r", 5}, // LF CR is two clusters
        {eCombining, 1},
        {"e\u0301\u0323x", 2},
        {family, 1},
        {"a" + family + "b", 3},
        {flags, 2},
        {"🇫🇷🇩", 2}, // an odd regional indicator stands alone
        {"👍🏽", 1},    // skin-tone modifier
        {"\u1100\u1161\u11a8", 1},
        {"a\xff", 2},
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(Text::graphemeCount(text), count) << text;
}

TEST(TextTests, GraphemePrefix) {
    EXPECT_EQ(Text::graphemePrefix(flags, 1), "🇫🇷");
    EXPECT_EQ(Text::graphemePrefix(family + "x", 1), family);
    EXPECT_EQ(Text::graphemePrefix(eCombining + "x", 1), eCombining);
    EXPECT_EQ(Text::graphemePrefix("a\r\nb", 2), "a\r\n");
    EXPECT_EQ(Text::graphemePrefix("abc", 0), "");
    EXPECT_EQ(Text::graphemePrefix("abc", 10), "abc");
    EXPECT_EQ(Text::graphemePrefix(flags, 10), flags);
    EXPECT_EQ(Text::graphemePrefix("\xff" "abc", 2), "\ufffd" "a");
}

TEST(TextTests, GraphemePrefixWithinBytes) {
    const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"abc", 0, ""},
        {"a\r\nb", 2, "a"},                 // CR LF is one cluster
        {"a\r\nb", 3, "a\r\n"},
        {eCombining + "x", 2, ""},          // "e" alone would split the cluster
        {eCombining + "x", 3, eCombining},
        {"🧪abc", 3, ""},
        {"🧪abc", 5, "🧪a"},
        {"x" + family + "y", family.size(), "x"},
        {flags + "z", 9, "🇫🇷"},
    };
    for (const auto& [text, bytes, prefix] : cases) EXPECT_EQ(Text::graphemePrefixWithinBytes(text, bytes), prefix) << text;
}

TEST(TextTests, GraphemesFromSeveralThreads) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (std::size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (Text::graphemeCount("x" + family + flags) != 4) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const int failure : failures) EXPECT_EQ(failure, 0);
}

TEST(TextTests, ScalarAndUTF16Counts) {
    struct Case {
        std::string text;
        std::size_t scalars;
        std::size_t utf16;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"abc", 3, 3},
        {eAcute, 1, 1},
        {eCombining, 2, 2},
        {"😀", 1, 2},
        {"a😀b", 3, 4},
        {family, 7, 11},
        {flags, 4, 8},
        {"\u20ac", 1, 1},
        {"a\xff" "b", 3, 3},  // one replacement character
        {"\xe2\x82", 1, 1},   // truncated sequence: one replacement
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text::unicodeScalarCount(c.text), c.scalars) << c.text;
        EXPECT_EQ(Text::utf16Length(c.text), c.utf16) << c.text;
        EXPECT_EQ(Text::toUTF16(c.text).size(), c.utf16) << c.text;
    }
}

TEST(TextTests, UTF16Conversion) {
    EXPECT_EQ(Text::toUTF16("a😀é"), u"a\U0001F600\u00e9");
    EXPECT_EQ(Text::fromUTF16(u"a\U0001F600\u00e9"), "a😀é");
    EXPECT_EQ(Text::toUTF16("a\xff" "b"), u"a\ufffdb");
    const std::u16string loneSurrogates{u'a', char16_t(0xD800), u'b', char16_t(0xDC00)};
    EXPECT_EQ(Text::fromUTF16(loneSurrogates), "a\ufffd" "b\ufffd");
    EXPECT_EQ(Text::fromUTF16(u""), "");
}

TEST(TextTests, TrimmingUnicodeWhiteSpace) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"   ", ""},
        {"  a b  ", "a b"},
        {"\t\na\r\n", "a"},
        {"\u00a0a\u00a0", "a"},
        {"\u2028a\u2029", "a"},
        {"\u3000a\u3000", "a"},
        {"\u0085a\u000b\u000c", "a"},
        {"\u2003" + eAcute + "\u202f", eAcute},
        {"a\u00a0b", "a\u00a0b"},      // inner white space stays
        {"\u200ba\ufeff", "\u200ba\ufeff"}, // zero-width characters are not white space
        {" \xff ", "\ufffd"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Text::trimmed(text), expected) << text;
}

TEST(TextTests, Blankness) {
    EXPECT_TRUE(Text::isBlank(""));
    EXPECT_TRUE(Text::isBlank(" \t\r\n\u00a0\u2028\u3000\u0085"));
    EXPECT_FALSE(Text::isBlank(" a "));
    EXPECT_FALSE(Text::isBlank("\u200b"));
    EXPECT_FALSE(Text::isBlank(" \xff "));
}

TEST(TextTests, UTF8Validity) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"abc", true},
        {std::string("a\0b", 3), true},
        {eAcute, true},
        {"😀", true},
        {"\xed\x9f\xbf", true},         // U+D7FF, last scalar before the surrogates
        {"\xef\xbf\xbf", true},         // U+FFFF
        {"\xf4\x8f\xbf\xbf", true},     // U+10FFFF
        {"\xc0\xaf", false},            // overlong '/'
        {"\xc1\xbf", false},            // overlong
        {"\xe0\x80\xaf", false},        // overlong
        {"\xf0\x80\x80\xaf", false},    // overlong
        {"\xed\xa0\x80", false},        // surrogate U+D800
        {"\xed\xbf\xbf", false},        // surrogate U+DFFF
        {"\xf4\x90\x80\x80", false},    // U+110000
        {"\xf5\x80\x80\x80", false},
        {"\xe2\x82", false},            // truncated
        {"a\xc3", false},               // truncated at the end
        {"\x80", false},                // lone continuation byte
        {"\xc3\xa9\xa9", false},        // extra continuation byte
        {"\xff", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(Text::isValidUTF8(text), valid) << testing::PrintToString(text);
}
