#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Platform/URL.hpp"

using Platform::URL;
namespace IDNA = Platform::IDNA;

namespace {

struct ParseCase {
    std::string text;
    URL expected;
};

} // namespace

TEST(URLTests, ParsesComponents) {
    const ParseCase cases[] = {
        {"https://Example.COM:8080/a%20b/../c?q=1&r=%20#frag%20",
         {.scheme = "https", .host = "Example.COM", .port = 8080, .path = "/a b/../c", .query = "q=1&r=%20", .fragment = "frag%20"}},
        {"HTTPS://x.org", {.scheme = "https", .host = "x.org"}},
        {"https://user:p%40ss@example.com/",
         {.scheme = "https", .user = "user", .password = "p@ss", .host = "example.com", .path = "/"}},
        {"https://@example.com/", {.scheme = "https", .user = "", .host = "example.com", .path = "/"}},
        {"https://:secret@example.com", {.scheme = "https", .user = "", .password = "secret", .host = "example.com"}},
        {"https://bücher.de/straße", {.scheme = "https", .host = "bücher.de", .path = "/straße"}},
        {"https://ex%41mple.com/", {.scheme = "https", .host = "exAmple.com", .path = "/"}},
        {"https://[::1]:443/", {.scheme = "https", .host = "[::1]", .port = 443, .path = "/"}},
        {"chrome-extension://abcdef/popup.html", {.scheme = "chrome-extension", .host = "abcdef", .path = "/popup.html"}},
        {"https://x.org?", {.scheme = "https", .host = "x.org", .query = ""}},
        {"https://x.org#", {.scheme = "https", .host = "x.org", .fragment = ""}},
        // No authority, or an empty one: no host.
        {"file:///tmp/a%20b", {.scheme = "file", .path = "/tmp/a b"}},
        {"https:///example.com", {.scheme = "https", .path = "/example.com"}},
        {"https:/example.com", {.scheme = "https", .path = "/example.com"}},
        {"mailto:someone@example.com", {.scheme = "mailto", .path = "someone@example.com"}},
        {"about:blank", {.scheme = "about", .path = "blank"}},
        // After the authority, white space is read as if encoded; undecodable bytes stay as written.
        {"https://x.org/a b?c d", {.scheme = "https", .host = "x.org", .path = "/a b", .query = "c%20d"}},
        {"https://x.org/%FF%zz", {.scheme = "https", .host = "x.org", .path = "/%FF%zz"}},
    };
    for (const auto& c : cases) {
        const auto url = URL::parse(c.text);
        ASSERT_TRUE(url.has_value()) << c.text;
        EXPECT_EQ(url->scheme, c.expected.scheme) << c.text;
        EXPECT_EQ(url->user, c.expected.user) << c.text;
        EXPECT_EQ(url->password, c.expected.password) << c.text;
        EXPECT_EQ(url->host, c.expected.host) << c.text;
        EXPECT_EQ(url->port, c.expected.port) << c.text;
        EXPECT_EQ(url->path, c.expected.path) << c.text;
        EXPECT_EQ(url->query, c.expected.query) << c.text;
        EXPECT_EQ(url->fragment, c.expected.fragment) << c.text;
    }
}

TEST(URLTests, RefusesWhatIsNotAnAbsoluteURL) {
    const std::string cases[] = {
        "",
        "example.com/path",        // relative reference
        "//example.com/path",      // no scheme
        "1http://example.com",     // a scheme starts with a letter
        "://example.com",
        " https://example.com",
        "https://exa mple.com/",
        "https://exa\tmple.com/",
        "https://ex%20ample.com/", // forbidden once decoded
        "https://ex%0Aample.com/",
        "https://*.example.com/",
        "https://ex%FFample.com/", // host not UTF-8 once decoded
        "https://example.com:port/",
        "https://example.com:65536/",
        "https://:80/",
        "https://user@/",
        "https://a.com\\@b.com/",  // browsers and libcurl disagree on this host
        std::string("https://example.com/\xC3", 21),
        std::string("https://example.com\0.other.org/", 31), // the host must not end at the NUL
    };
    for (const auto& text : cases) EXPECT_FALSE(URL::parse(text).has_value()) << text;
}

TEST(URLTests, IDNAToASCII) {
    const std::pair<std::string, std::string> cases[] = {
        {"bücher.de", "xn--bcher-kva.de"},
        {"Bücher.DE", "xn--bcher-kva.de"},
        {"XN--BCHER-KVA.DE", "xn--bcher-kva.de"},
        {"straße.de", "xn--strae-oqa.de"}, // nontransitional: ß is kept, not mapped to "ss"
        {"日本.jp", "xn--wgv71a.jp"},
        {"ｅｘａｍｐｌｅ.com", "example.com"},
        {"example。com", "example.com"},
        {"example.com.", "example.com."},
        {"-dash-.example", "-dash-.example"}, // hyphen placement is not checked
        {"under_score.example", "under_score.example"},
        {"127.0.0.1", "127.0.0.1"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(IDNA::toASCII(input), expected) << input;
}

TEST(URLTests, IDNAToUnicode) {
    const std::pair<std::string, std::string> cases[] = {
        {"xn--bcher-kva.de", "bücher.de"},
        {"XN--WGV71A.JP", "日本.jp"},
        {"bücher.de", "bücher.de"},
        {"example.com", "example.com"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(IDNA::toUnicode(input), expected) << input;
}

TEST(URLTests, IDNARefusesInvalidNames) {
    const std::string cases[] = {
        "",
        "xn--zz.com",           // undecodable punycode
        "ex\u200Dample.com",    // zero-width joiner outside its context
        "evil\u2028.com",       // disallowed code point
        "\u05D0\u05D1a1.com",   // right-to-left label breaking the bidi rule
        std::string("a\xFF.com"),
    };
    for (const auto& name : cases) {
        EXPECT_FALSE(IDNA::toASCII(name).has_value()) << name;
        EXPECT_FALSE(IDNA::toUnicode(name).has_value()) << name;
    }
}
