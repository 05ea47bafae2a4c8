#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "AXVazozer/AXDocumentIdentity.hpp"

namespace VazozerCore {
struct VazozerPolicy;
}

namespace AXVazozer {

// What the probe learns from one element.
template <typename Node>
struct AXDocumentProbeNode {
    std::vector<Node> children;
    bool isWeb = false;
    bool excludedSubtree = false; // secure, hidden, or a web area outside the window
    bool verified = false;        // read without failure, role known
    AXDocumentIdentity document;  // for an in-window web area only
};

template <typename Node, typename Hash = std::hash<Node>>
struct AXDocumentProbeResult {
    using DocumentMap = std::unordered_map<Node, AXDocumentIdentity, Hash>;

    DocumentMap documents; // every in-window, unhidden web area, nested or not
    DocumentMap roots;     // those inside no other web area
    bool complete = true;  // no limit, deadline or unverified element cut the scan
};

// The enumeration of a window's web documents and the decisions taken on it. Stateless.
struct AXDocumentProbe {
    AXDocumentProbe() = delete;

    // Breadth-first over the window, never reading text. `canContinue` is asked before each node
    // (time left, not cancelled); `inspect` reads one node.
    template <typename Node, typename Hash = std::hash<Node>>
    static AXDocumentProbeResult<Node, Hash> scan(const Node& root, bool includeNestedDocuments,
                                                  std::int64_t maxNodes, std::int64_t maxDepth,
                                                  const std::function<bool()>& canContinue,
                                                  const std::function<AXDocumentProbeNode<Node>(const Node&)>& inspect);

    // An http or https URL (scheme in any case) with a non-empty host.
    static bool isWebURL(const std::optional<std::string>& text);

    // "excluded.domain", "excluded.domainUnverifiable", or nothing.
    template <typename Map>
    static std::optional<std::string> domainDenial(const Map& documents, const std::optional<std::string>& windowURL,
                                                   bool isWeb, bool complete, const VazozerCore::VazozerPolicy& policy);

    template <typename Map>
    static std::optional<std::string> primaryURL(const Map& roots, const std::optional<std::string>& windowURL);

    // The traversal may have seen fewer documents than the probe, never a different or an extra one.
    template <typename Map>
    static bool identitiesAgree(const Map& initialRoots, const Map& initialDocuments, const Map& capturedRoots,
                                const Map& capturedDocuments, bool exhaustivePreflight, bool traversalComplete);

    // Denial over a plain list of document URLs; the map forms above collect theirs and call this.
    static std::optional<std::string> domainDenial(const std::vector<const AXDocumentIdentity*>& documents,
                                                   const std::optional<std::string>& windowURL, bool isWeb,
                                                   bool complete, const VazozerCore::VazozerPolicy& policy);

private:
    template <typename Map>
    static bool containedIn(const Map& part, const Map& whole) {
        for (const auto& [node, identity] : part) {
            const auto it = whole.find(node);
            if (it == whole.end() || !(it->second == identity)) return false;
        }
        return true;
    }
};

template <typename Node, typename Hash>
AXDocumentProbeResult<Node, Hash> AXDocumentProbe::scan(const Node& root, bool includeNestedDocuments,
                                                        std::int64_t maxNodes, std::int64_t maxDepth,
                                                        const std::function<bool()>& canContinue,
                                                        const std::function<AXDocumentProbeNode<Node>(const Node&)>& inspect) {
    struct Entry {
        Node node;
        std::int64_t depth;
        bool insideDocument;
    };
    AXDocumentProbeResult<Node, Hash> result;
    std::unordered_set<Node, Hash> visited;
    std::deque<Entry> queue;
    queue.push_back(Entry{root, 0, false});
    while (!queue.empty()) {
        if (!canContinue() || static_cast<std::int64_t>(visited.size()) >= maxNodes) {
            result.complete = false;
            break;
        }
        Entry entry = std::move(queue.front());
        queue.pop_front();
        if (!visited.insert(entry.node).second) continue;

        auto inspected = inspect(entry.node);
        result.complete = result.complete && inspected.verified;
        if (inspected.excludedSubtree) continue;

        bool queueChildren = true;
        bool childrenInside = entry.insideDocument;
        if (inspected.isWeb) {
            result.documents.insert_or_assign(entry.node, inspected.document);
            if (!entry.insideDocument) result.roots.insert_or_assign(entry.node, inspected.document);
            queueChildren = includeNestedDocuments;
            childrenInside = true;
        }
        if (!queueChildren || inspected.children.empty()) continue;
        if (entry.depth >= maxDepth) {
            result.complete = false;
            continue;
        }
        for (auto& child : inspected.children) queue.push_back(Entry{std::move(child), entry.depth + 1, childrenInside});
    }
    return result;
}

template <typename Map>
std::optional<std::string> AXDocumentProbe::domainDenial(const Map& documents,
                                                         const std::optional<std::string>& windowURL, bool isWeb,
                                                         bool complete, const VazozerCore::VazozerPolicy& policy) {
    std::vector<const AXDocumentIdentity*> identities;
    identities.reserve(documents.size());
    for (const auto& entry : documents) identities.push_back(&entry.second);
    return domainDenial(identities, windowURL, isWeb, complete, policy);
}

template <typename Map>
std::optional<std::string> AXDocumentProbe::primaryURL(const Map& roots, const std::optional<std::string>& windowURL) {
    if (roots.empty()) return windowURL;
    std::optional<std::string> shared;
    for (const auto& [node, identity] : roots) {
        if (!identity.url) return std::nullopt;
        if (!shared) {
            shared = identity.url;
        } else if (*shared != *identity.url) {
            return std::nullopt;
        }
    }
    return shared;
}

template <typename Map>
bool AXDocumentProbe::identitiesAgree(const Map& initialRoots, const Map& initialDocuments, const Map& capturedRoots,
                                      const Map& capturedDocuments, bool exhaustivePreflight, bool traversalComplete) {
    if (!containedIn(capturedRoots, initialRoots)) return false;
    if (traversalComplete && !(initialRoots == capturedRoots)) return false;
    if (!exhaustivePreflight) return true;
    if (!containedIn(capturedDocuments, initialDocuments)) return false;
    return !traversalComplete || initialDocuments == capturedDocuments;
}

} // namespace AXVazozer
