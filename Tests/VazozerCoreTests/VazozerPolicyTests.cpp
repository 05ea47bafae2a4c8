#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <type_traits>

#include "Platform/JSON.hpp"
#include "VazozerCore/VazozerPolicy.hpp"
#include "VazozerCore/VazozerReading.hpp"

using VazozerCore::VazozerPolicy;
namespace JSON = Platform::JSON;

// The reading interface is header-only; this keeps it compiled.
static_assert(std::is_abstract_v<VazozerCore::VazozerReading>);

namespace {

VazozerPolicy makePolicy(std::set<std::string> bundleIDs, std::set<std::string> domains, std::string own = "sh.tarvo.vuvo") {
    return VazozerPolicy{
        .excludedBundleIDs = std::move(bundleIDs),
        .excludedDomains = std::move(domains),
        .ownBundleID = std::move(own),
        .maxNodes = 8000,
        .maxDepth = 80,
        .maxCharacters = 2'000'000,
        .maxDuration = 1.2,
    };
}

} // namespace

TEST(VazozerPolicyTests, ExcludesApp) {
    const auto policy = makePolicy({"org.mozilla.firefox"}, {});
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, false},
        {"sh.tarvo.vuvo", true},
        {"SH.TARVO.VUVO", false},
        {"org.mozilla.firefox", true},
        {"org.mozilla.Firefox", false},
        {"org.gnome.TextEditor", false},
        {"com.apple.loginwindow", true},
        {"com.apple.SecurityAgent", true},
        {"com.apple.ScreenSaver.Engine", true},
        {"com.apple.securityagent", false},
        {"xscreensaver", true},
        {"polkit-gnome-authentication-agent-1", true},
        {"org.kde.polkit-kde-authentication-agent-1", true},
        {"pinentry-gnome3", true},
        {"gcr-prompter", true},
        {"org.gnome.seahorse.Application", true},
        {"org.keepassxc.KeePassXC", true},
        {"org.keepassxc.keepassxc", false},
        {"com.bitwarden.desktop", true},
        {"", false},
    };
    for (const auto& [bundleID, excluded] : cases) {
        EXPECT_EQ(policy.excludesApp(bundleID), excluded) << bundleID.value_or("(absent)");
    }
}

TEST(VazozerPolicyTests, EmptyOwnBundleID) {
    const auto policy = makePolicy({}, {}, "");
    EXPECT_FALSE(policy.excludesApp(std::nullopt));
    EXPECT_TRUE(policy.excludesApp(std::string()));
    EXPECT_TRUE(policy.excludesApp("com.apple.SecurityAgent"));
}

TEST(VazozerPolicyTests, ExcludesURLInDomainAndSubdomains) {
    const auto policy = makePolicy({}, {"example.com"});
    const std::pair<std::string, bool> cases[] = {
        {"https://example.com/", true},
        {"https://mail.example.com/inbox", true},
        {"https://a.b.c.example.com/x?y#z", true},
        {"https://EXAMPLE.COM/", true},
        {"https://Mail.Example.Com.:8443/path", true},
        {"https://example.com./", true},
        {"https://.example.com/", true},
        {"https://user:secret@example.com/", true},
        {"http://example.com", true},
        {"https://ｅｘａｍｐｌｅ.com/", true}, // fullwidth letters
        {"https://example。com/", true},     // ideographic full stop
        {"https://notexample.com/", false},
        {"https://example.com.evil.net/", false},
        {"https://example.co/", false},
        {"https://com/", false},
        {"example.com/path", false},         // relative: no host
        {"file:///example.com/notes.txt", false},
        {"mailto:someone@example.com", false},
        {"https:///example.com", false},     // empty authority
        {"not a url", false},
        {"", false},
    };
    for (const auto& [url, excluded] : cases) EXPECT_EQ(policy.excludesURL(url), excluded) << url;
}

TEST(VazozerPolicyTests, ExcludesURLWhetherUnicodeOrPunycode) {
    for (const std::string typed : {"bücher.de", "BÜCHER.de", "xn--bcher-kva.de", "XN--BCHER-KVA.DE"}) {
        const auto domain = VazozerPolicy::normalizeDomain(typed);
        ASSERT_EQ(domain, "xn--bcher-kva.de") << typed;
        const auto policy = makePolicy({}, {*domain});
        for (const std::string url : {"https://bücher.de/", "https://xn--bcher-kva.de/", "https://shop.BÜCHER.de/",
                                      "https://SHOP.XN--BCHER-KVA.DE/", "https://b%C3%BCcher.de/"}) {
            EXPECT_TRUE(policy.excludesURL(url)) << typed << " / " << url;
        }
        EXPECT_FALSE(policy.excludesURL("https://bucher.de/")) << typed;
    }
}

TEST(VazozerPolicyTests, HostFailingIDNAStillMatches) {
    const auto policy = makePolicy({}, {*VazozerPolicy::normalizeDomain("bücher.de"), *VazozerPolicy::normalizeDomain("xn--zz.example")});
    const std::pair<std::string, bool> cases[] = {
        // One malformed label must not hide the domain that the rest of the host lies in.
        {"https://xn--zz.bücher.de/", true},
        {"https://ex\u200Dample.bücher.de/", true},
        {"https://evil\u2028.xn--bcher-kva.de/", true},
        // A domain that fails IDNA itself is compared as written, in lower case.
        {"https://XN--ZZ.example/", true},
        {"https://www.xn--zz.example/", true},
        {"https://xn--zz.bücher.com/", false},
    };
    for (const auto& [url, excluded] : cases) EXPECT_EQ(policy.excludesURL(url), excluded) << url;
}

TEST(VazozerPolicyTests, StoredDomainsAreUsedAsStored) {
    const auto policy = makePolicy({}, {"Example.com", "https://example.org"});
    EXPECT_FALSE(policy.excludesURL("https://example.com/"));
    EXPECT_FALSE(policy.excludesURL("https://example.org/"));
}

TEST(VazozerPolicyTests, NormalizeDomainAccepts) {
    const std::pair<std::string, std::string> cases[] = {
        {"  Example.COM \n", "example.com"},
        {"\u3000example.com\u2029\u0085\t", "example.com"},
        {"https://www.Example.com:8443/path/page?q=1#frag", "www.example.com"},
        {"ftp://files.example.org/pub", "files.example.org"},
        {"custom-scheme://host.example/x", "host.example"},
        {".example.com.", "example.com"},
        {"..example.com..", "example.com"},
        {"example.com/path?q", "example.com"},
        {"bücher.de", "xn--bcher-kva.de"},
        {"ｅｘａｍｐｌｅ.com", "example.com"},
        {"ex%41mple.com", "example.com"}, // decoded after lower-casing, still lower case
        {"xn--zz.example", "xn--zz.example"}, // fails IDNA: kept as typed
        {"localhost", "localhost"},
    };
    for (const auto& [typed, expected] : cases) EXPECT_EQ(VazozerPolicy::normalizeDomain(typed), expected) << typed;
}

TEST(VazozerPolicyTests, NormalizeDomainRefuses) {
    const std::string cases[] = {
        "",
        " \t\n\u2028",
        ".",
        "...",
        "*.example.com",
        "ex%2Aample.com",
        "＊.example.com",            // fullwidth asterisk, a wildcard once mapped
        "user@example.com",
        "user:secret@example.com",
        "https://:secret@example.com",
        "https://@example.com",
        "mailto:someone@example.com",  // read as user "mailto"
        "exa mple.com",
        "ex%20ample.com",
        "ex%C2%A0ample.com",           // no-break space
        "ex\u00A0ample.com",
        "ex%E2%80%8Dample.com",        // zero-width joiner
        "ex\u200Bample.com",           // zero-width space
        "ex%E2%80%A8ample.com",        // line separator
        "ex%0Aample.com",
        "https://",
        "file:///etc/hosts",
        "example.com:99999",
        "。",                          // ideographic full stop: only a dot once mapped
    };
    for (const auto& typed : cases) EXPECT_FALSE(VazozerPolicy::normalizeDomain(typed).has_value()) << typed;
}

TEST(VazozerPolicyTests, NormalizedDomainsExcludeTheirURLs) {
    const auto domain = VazozerPolicy::normalizeDomain(" https://Docs.Example.ORG./a?b ");
    ASSERT_EQ(domain, "docs.example.org");
    const auto policy = makePolicy({}, {*domain});
    EXPECT_TRUE(policy.excludesURL("https://docs.example.org/x"));
    EXPECT_TRUE(policy.excludesURL("https://a.docs.example.org/x"));
    EXPECT_FALSE(policy.excludesURL("https://example.org/x"));
}

TEST(VazozerPolicyTests, JSONRoundTripAndEquality) {
    const auto policy = makePolicy({"b.app", "a.app"}, {"example.com", "xn--bcher-kva.de"});
    const auto value = JSON::encode(policy);
    EXPECT_EQ(value.size(), 7u);
    for (const char* key : {"excludedBundleIDs", "excludedDomains", "ownBundleID", "maxNodes", "maxDepth", "maxCharacters", "maxDuration"}) {
        EXPECT_TRUE(value.contains(key)) << key;
    }
    EXPECT_EQ(JSON::decode<VazozerPolicy>(value), policy);

    const auto reordered = JSON::decodeBytes<VazozerPolicy>(
        R"({"excludedBundleIDs":["a.app","b.app","a.app"],"excludedDomains":["xn--bcher-kva.de","example.com"],)"
        R"("ownBundleID":"sh.tarvo.vuvo","maxNodes":8000,"maxDepth":80,"maxCharacters":2000000,"maxDuration":1.2,"extra":null})");
    EXPECT_EQ(reordered, policy);
    EXPECT_EQ(reordered.excludedBundleIDs.size(), 2u);

    auto other = policy;
    other.maxDuration = 1.3;
    EXPECT_NE(other, policy);
}

TEST(VazozerPolicyTests, JSONRequiresEveryKey) {
    const auto complete = JSON::encode(makePolicy({}, {}));
    for (const auto& item : complete.items()) {
        const std::string key = item.key();
        auto missing = complete;
        missing.erase(key);
        EXPECT_THROW(JSON::decode<VazozerPolicy>(missing), JSON::DecodingError) << key;
        auto null = complete;
        null[key] = nullptr;
        EXPECT_THROW(JSON::decode<VazozerPolicy>(null), JSON::DecodingError) << key;
    }
    auto fractional = complete;
    fractional["maxNodes"] = 10.5;
    EXPECT_THROW(JSON::decode<VazozerPolicy>(fractional), JSON::DecodingError);
}
