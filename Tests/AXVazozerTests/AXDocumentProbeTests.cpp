#include "AXVazozer/AXDocumentProbe.hpp"

#include <gtest/gtest.h>

#include <map>

#include "VazozerCore/VazozerPolicy.hpp"

namespace {

using AXVazozer::AXDocumentIdentity;
using AXVazozer::AXDocumentProbe;
using Node = int;
using ProbeNode = AXVazozer::AXDocumentProbeNode<Node>;
using Map = std::unordered_map<Node, AXDocumentIdentity>;

// A small tree of ints for the scan: node → what inspecting it gives.
struct Tree {
    std::map<Node, ProbeNode> nodes;
    std::vector<Node> inspected;

    ProbeNode& add(Node node, std::vector<Node> children = {}, bool verified = true) {
        auto& entry = nodes[node];
        entry.children = std::move(children);
        entry.verified = verified;
        return entry;
    }
    ProbeNode& web(Node node, const std::string& url, std::vector<Node> children = {}) {
        auto& entry = add(node, std::move(children));
        entry.isWeb = true;
        entry.document = AXDocumentIdentity{url, "Title " + url};
        return entry;
    }
    AXVazozer::AXDocumentProbeResult<Node> scan(bool nested, std::int64_t maxNodes = 100, std::int64_t maxDepth = 10,
                                                std::function<bool()> canContinue = [] { return true; }) {
        return AXDocumentProbe::scan<Node>(0, nested, maxNodes, maxDepth, canContinue, [this](const Node& node) {
            inspected.push_back(node);
            return nodes.at(node);
        });
    }
};

TEST(AXDocumentProbeTests, ScanRecordsDocumentsAndRoots) {
    Tree tree;
    tree.add(0, {1, 2, 1}); // 1 listed twice: inspected once
    tree.web(1, "https://a.example/", {3});
    tree.add(2, {4});
    tree.web(3, "https://frame.example/");
    tree.web(4, "https://hidden.example/").excludedSubtree = true;

    auto flat = tree.scan(false);
    EXPECT_EQ(flat.roots, (Map{{1, {"https://a.example/", "Title https://a.example/"}}}));
    EXPECT_EQ(flat.documents, flat.roots);
    EXPECT_TRUE(flat.complete);
    EXPECT_EQ(tree.inspected, (std::vector<Node>{0, 1, 2, 4}));

    auto nested = tree.scan(true);
    EXPECT_EQ(nested.documents.size(), 2u);
    EXPECT_TRUE(nested.documents.contains(3));
    EXPECT_FALSE(nested.roots.contains(3));
}

TEST(AXDocumentProbeTests, ScanCompleteness) {
    Tree tree;
    tree.add(0, {1, 2});
    tree.add(1, {3});
    tree.add(2);
    tree.add(3);
    EXPECT_TRUE(tree.scan(false, 4, 10).complete);      // the queue empties exactly at the limit
    EXPECT_FALSE(tree.scan(false, 3, 10).complete);     // stopped with one node queued
    EXPECT_FALSE(tree.scan(false, 100, 1).complete);    // node 1 at the depth limit has a child
    EXPECT_TRUE(tree.scan(false, 100, 2).complete);     // only leaves at the depth limit
    EXPECT_FALSE(tree.scan(false, 100, 10, [] { return false; }).complete);
    tree.nodes[2].verified = false;
    EXPECT_FALSE(tree.scan(false).complete);
}

TEST(AXDocumentProbeTests, WebURLs) {
    EXPECT_TRUE(AXDocumentProbe::isWebURL(std::string("HTTPS://example.com/page")));
    EXPECT_TRUE(AXDocumentProbe::isWebURL(std::string("http://example.com")));
    EXPECT_FALSE(AXDocumentProbe::isWebURL(std::string("file:///tmp/page.html")));
    EXPECT_FALSE(AXDocumentProbe::isWebURL(std::string("https:///path")));
    EXPECT_FALSE(AXDocumentProbe::isWebURL(std::string("about:blank")));
    EXPECT_FALSE(AXDocumentProbe::isWebURL(std::nullopt));
}

TEST(AXDocumentProbeTests, DomainDenial) {
    VazozerCore::VazozerPolicy open;
    VazozerCore::VazozerPolicy guarded;
    guarded.excludedDomains = {"bank.example"};
    const Map page{{1, {"https://news.example/", "News"}}};
    const Map banking{{1, {"https://news.example/", "News"}}, {2, {"https://login.bank.example/", "Bank"}}};
    const Map withoutURL{{1, {std::nullopt, "Blank"}}};
    const Map none;

    struct Case {
        const char* name;
        const Map& documents;
        std::optional<std::string> windowURL;
        bool isWeb;
        bool complete;
        const VazozerCore::VazozerPolicy& policy;
        std::optional<std::string> denial;
    };
    const Case cases[] = {
        {"excluded subdomain", banking, std::nullopt, true, true, guarded, "excluded.domain"},
        {"excluded window URL", none, "https://bank.example/a", false, true, guarded, "excluded.domain"},
        {"no exclusions, incomplete", withoutURL, std::nullopt, true, false, open, std::nullopt},
        {"incomplete", page, std::nullopt, true, false, guarded, "excluded.domainUnverifiable"},
        {"not web", none, std::nullopt, false, true, guarded, std::nullopt},
        {"web without documents, web window URL", none, "https://news.example/", true, true, guarded, std::nullopt},
        {"web without documents, no URL", none, std::nullopt, true, true, guarded, "excluded.domainUnverifiable"},
        {"document without URL", withoutURL, std::nullopt, true, true, guarded, "excluded.domainUnverifiable"},
        {"ordinary page", page, std::nullopt, true, true, guarded, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AXDocumentProbe::domainDenial(c.documents, c.windowURL, c.isWeb, c.complete, c.policy), c.denial)
            << c.name;
}

TEST(AXDocumentProbeTests, PrimaryURL) {
    const std::optional<std::string> window = "https://window.example/";
    EXPECT_EQ(AXDocumentProbe::primaryURL(Map{}, window), window);
    EXPECT_EQ(AXDocumentProbe::primaryURL(Map{{1, {"https://a.example/", "A"}}}, window), "https://a.example/");
    EXPECT_EQ(AXDocumentProbe::primaryURL(Map{{1, {"https://a.example/", "A"}}, {2, {"https://a.example/", "B"}}}, window),
              "https://a.example/");
    EXPECT_EQ(AXDocumentProbe::primaryURL(Map{{1, {"https://a.example/", "A"}}, {2, {"https://b.example/", "B"}}}, window),
              std::nullopt);
    EXPECT_EQ(AXDocumentProbe::primaryURL(Map{{1, {"https://a.example/", "A"}}, {2, {std::nullopt, "B"}}}, window),
              std::nullopt);
}

TEST(AXDocumentProbeTests, IdentitiesAgree) {
    const Map two{{1, {"https://a.example/", "A"}}, {2, {"https://b.example/", "B"}}};
    const Map first{{1, {"https://a.example/", "A"}}};
    const Map stranger{{3, {"https://c.example/", "C"}}};
    const Map retitled{{1, {"https://a.example/", "A2"}}};
    EXPECT_TRUE(AXDocumentProbe::identitiesAgree(two, two, first, first, false, false));
    EXPECT_FALSE(AXDocumentProbe::identitiesAgree(two, two, first, first, false, true));
    EXPECT_FALSE(AXDocumentProbe::identitiesAgree(two, two, stranger, stranger, false, false));
    EXPECT_FALSE(AXDocumentProbe::identitiesAgree(two, two, retitled, retitled, false, false));
    EXPECT_TRUE(AXDocumentProbe::identitiesAgree(two, two, two, two, true, true));
    // With an exhaustive preflight the nested documents must match too.
    EXPECT_FALSE(AXDocumentProbe::identitiesAgree(first, first, first, two, true, false));
    EXPECT_TRUE(AXDocumentProbe::identitiesAgree(first, two, first, first, true, false));
    EXPECT_FALSE(AXDocumentProbe::identitiesAgree(first, two, first, first, true, true));
}

} // namespace
