#include "AXVazozer/AXDocumentProbe.hpp"
#include "AXVazozer/AXReader.hpp"
#include "AXVazozer/AXReaderTraversal.hpp"
#include "AXVazozer/AXSupport.hpp"
#include "Platform/Clock.hpp"

#include <algorithm>
#include <array>
#include <functional>

namespace AXVazozer {

namespace AX = Platform::AX;

namespace {

constexpr std::array<std::string_view, 4> windowBatch{"AXTitle", "AXDocument", "AXPosition", "AXSize"};
constexpr std::array<std::string_view, 7> elementBatch{"AXRole",     "AXSubrole", "AXHidden", "AXChildren",
                                                       "AXVisibleChildren", "AXPosition", "AXSize"};
constexpr std::array<std::string_view, 2> documentBatch{"AXURL", "AXTitle"};
constexpr std::array<std::string_view, 3> revalidationBatch{"AXRole", "AXURL", "AXTitle"};
constexpr std::array<std::string_view, 6> ancestryBatch{"AXRole", "AXSubrole", "AXParent",
                                                        "AXHidden", "AXPosition", "AXSize"};

std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

} // namespace

AX::ElementList AXReader::combinedChildren(const AXAttributes& attributes) {
    auto visible = attributes.elements("AXVisibleChildren");
    auto children = attributes.elements("AXChildren");
    AX::ElementList combined;
    combined.reserve(visible.size() + children.size());
    // Short lists are searched in place; long ones go through a set.
    const bool small = visible.size() + children.size() <= 16;
    IdentitySet seen;
    const auto firstTime = [&](const Identity& element) {
        if (small) return std::find(combined.begin(), combined.end(), element) == combined.end();
        return seen.insert(element).second;
    };
    for (auto* list : {&visible, &children})
        for (auto& element : *list)
            if (firstTime(element)) combined.push_back(std::move(element));
    return combined;
}

AXDocumentIdentity AXReader::documentIdentity(const AXAttributes& attributes) {
    return AXDocumentIdentity{nonEmpty(attributes.url("AXURL")), nonEmpty(attributes.string("AXTitle"))};
}

std::optional<std::string> AXReader::windowURL(const AXAttributes& attributes) {
    return nonEmpty(attributes.url("AXDocument"));
}

AXReader::Metadata AXReader::probe(const Identity& window, double deadline, const VazozerCore::VazozerPolicy& policy,
                                   bool includeNestedDocuments, const std::stop_token& stop) {
    Metadata metadata;
    metadata.attributes = AXAttributes(accessibility_, window, windowBatch);
    const auto windowRect = metadata.attributes.rect();

    const std::function<bool()> canContinue = [&] { return !stop.stop_requested() && uptime() < deadline; };
    const std::function<AXDocumentProbeNode<Identity>(const Identity&)> inspect = [&](const Identity& element) {
        AXDocumentProbeNode<Identity> node;
        const AXAttributes attributes(accessibility_, element, elementBatch);
        const auto role = attributes.string("AXRole");
        node.isWeb = role == "AXWebArea";
        if (AXSupport::isSecure(role, attributes.string("AXSubrole")) || attributes.boolean("AXHidden") == true) {
            node.excludedSubtree = true;
        } else if (node.isWeb) {
            const auto rect = attributes.rect();
            node.excludedSubtree = rect && windowRect && !rect->intersects(*windowRect);
        }
        std::optional<AXAttributes> document;
        if (node.isWeb && !node.excludedSubtree) {
            document.emplace(accessibility_, element, documentBatch);
            node.document = documentIdentity(*document);
        }
        node.children = combinedChildren(attributes);
        node.verified = !attributes.hasFailures() && role.has_value() && (!document || !document->hasFailures());
        return node;
    };
    auto result = AXDocumentProbe::scan<Identity, IdentityHash>(window, includeNestedDocuments, policy.maxNodes,
                                                                policy.maxDepth, canContinue, inspect);
    metadata.documents = std::move(result.documents);
    metadata.roots = std::move(result.roots);
    metadata.complete = result.complete;
    return metadata;
}

bool AXReader::revalidateDocuments(const DocumentMap& documents, const Identity& window,
                                   const std::optional<AX::Rect>& viewport, double deadline, std::int64_t maxDepth,
                                   const std::stop_token& stop) {
    for (const auto& [element, identity] : documents) {
        if (stop.stop_requested() || uptime() >= deadline) return false;
        const auto ancestry = safeAncestry(element, window, viewport, deadline, maxDepth);
        if (!ancestry) return false;
        for (const auto& ancestor : *ancestry)
            if (ancestor.secure || ancestor.hidden) return false;
        const AXAttributes attributes(accessibility_, element, revalidationBatch);
        if (attributes.hasFailures()) return false;
        if (attributes.string("AXRole") != "AXWebArea" || !(documentIdentity(attributes) == identity)) return false;
    }
    return true;
}

std::optional<std::vector<AXReader::Ancestor>> AXReader::safeAncestry(const Identity& element, const Identity& window,
                                                                      const std::optional<AX::Rect>& viewport,
                                                                      double deadline, std::int64_t maxDepth) {
    Identity current = element;
    IdentitySet seen;
    std::vector<Ancestor> chain;
    std::int64_t steps = 0;
    while (true) {
        if (uptime() >= deadline) return std::nullopt;
        if (!seen.insert(current).second) return std::nullopt;
        const AXAttributes attributes(accessibility_, current, ancestryBatch);
        if (attributes.hasFailures()) return std::nullopt;
        const auto role = attributes.string("AXRole");
        Ancestor ancestor;
        ancestor.secure = AXSupport::isSecure(role, attributes.string("AXSubrole"));
        ancestor.hidden = attributes.boolean("AXHidden") == true;
        if (!ancestor.hidden && role == "AXWebArea") {
            const auto rect = attributes.rect();
            ancestor.hidden = rect && viewport && !rect->intersects(*viewport);
        }
        chain.push_back(ancestor);
        if (current == window) return chain;
        auto parent = attributes.element("AXParent");
        if (!parent) return std::nullopt;
        if (steps == maxDepth) return std::nullopt;
        ++steps;
        current = std::move(*parent);
    }
}

} // namespace AXVazozer
