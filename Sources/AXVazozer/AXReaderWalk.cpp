#include "AXVazozer/AXReader.hpp"
#include "AXVazozer/AXReaderTraversal.hpp"
#include "AXVazozer/AXSupport.hpp"
#include "Platform/Workspace.hpp"

#include <array>

namespace AXVazozer {

namespace AX = Platform::AX;
using VazozerCore::VazozerDiagnostic;

namespace {

constexpr std::array<std::string_view, 7> elementBatch{"AXRole",     "AXSubrole", "AXHidden", "AXChildren",
                                                       "AXVisibleChildren", "AXPosition", "AXSize"};
constexpr std::array<std::string_view, 2> documentBatch{"AXURL", "AXTitle"};
constexpr std::array<std::string_view, 2> labelBatch{"AXTitle", "AXDescription"};

} // namespace

std::optional<AXReader::Process> AXReader::foregroundProcess() const {
    auto application = workspace_.frontmostApplication();
    if (!application) return std::nullopt;
    return Process{application->processID, application->bundleID,
                   application->localizedName.value_or("Unknown application")};
}

void AXReader::captureFocusedElement(const std::optional<Identity>& focusedElement, const Identity& window,
                                     Traversal& traversal) {
    if (!focusedElement) return;
    const auto ancestry =
        safeAncestry(*focusedElement, window, traversal.viewport, traversal.deadline, traversal.policy.maxDepth);
    if (!ancestry) {
        traversal.extraDiagnostics.push_back(
            {"focus.ancestry", "The focused element's ancestry could not be verified; only the window traversal was used.",
             std::nullopt});
        return;
    }
    bool secure = false, hidden = false;
    for (const auto& ancestor : *ancestry) {
        secure = secure || ancestor.secure;
        hidden = hidden || ancestor.hidden;
    }
    if (secure) {
        traversal.secureSubtrees = 1;
        return;
    }
    if (hidden) {
        traversal.hiddenSubtrees = 1;
        return;
    }
    traversal.focused = *focusedElement;
    collectText(*focusedElement, "focus", std::nullopt, nullptr, traversal);
}

void AXReader::walk(const Identity& window, Traversal& traversal) {
    struct Entry {
        Identity element;
        std::string path;
        std::optional<std::string> parent;
        std::int64_t depth = 0;
        bool insideDocument = false;
    };
    const auto& policy = traversal.policy;
    // Last in, first out: pre-order without recursion, memory bounded by pending siblings.
    std::vector<Entry> stack;
    stack.push_back(Entry{window, "window", std::nullopt, 0, false});
    while (!stack.empty()) {
        if (uptime() >= traversal.deadline) {
            traversal.timeLimit = true;
            return;
        }
        if (static_cast<std::int64_t>(traversal.visited.size()) >= policy.maxNodes) {
            traversal.nodeLimit = true;
            return;
        }
        if (traversal.stop.stop_requested()) return;
        Entry entry = std::move(stack.back());
        stack.pop_back();
        if (!traversal.visited.insert(entry.element).second) continue;

        const AXAttributes attributes(accessibility_, entry.element, elementBatch);
        const auto role = attributes.string("AXRole");
        traversal.attributeFailures.record(attributes, AXFailureDiagnostics::Phase::metadata, role);

        if (AXSupport::isSecure(role, attributes.string("AXSubrole"))) {
            ++traversal.secureSubtrees;
            continue;
        }
        if (attributes.boolean("AXHidden") == true) {
            ++traversal.hiddenSubtrees;
            continue;
        }
        const bool isDocument = role == "AXWebArea";
        if (isDocument) {
            const auto rect = attributes.rect();
            if (rect && traversal.viewport && !rect->intersects(*traversal.viewport)) {
                ++traversal.offscreenDocuments;
                continue;
            }
            const AXAttributes document(accessibility_, entry.element, documentBatch);
            traversal.attributeFailures.record(document, AXFailureDiagnostics::Phase::metadata,
                                               std::string("AXWebArea"));
            const auto identity = documentIdentity(document);
            traversal.documents.insert_or_assign(entry.element, identity);
            if (!entry.insideDocument) traversal.roots.insert_or_assign(entry.element, identity);
        }

        if (traversal.focused && *traversal.focused == entry.element) {
            std::optional<AXFocusIdentity> identity;
            if (!attributes.hasFailures() && !traversal.stop.stop_requested() && uptime() < traversal.deadline) {
                const AXAttributes labels(accessibility_, entry.element, labelBatch);
                identity = AXFocusIdentity::make(attributes, labels);
            }
            traversal.focusEncounter = AXFocusPath::Encounter{entry.path, entry.parent, std::move(identity)};
        }

        collectText(entry.element, entry.path, entry.parent, &attributes, traversal);
        if (traversal.characterLimit) return;

        auto children = combinedChildren(attributes);
        if (children.empty()) continue;
        if (entry.depth >= policy.maxDepth) {
            ++traversal.depthStops;
            continue;
        }
        const bool childrenInside = entry.insideDocument || isDocument;
        for (std::size_t index = children.size(); index-- > 0;)
            stack.push_back(Entry{std::move(children[index]), entry.path + "/" + std::to_string(index), entry.path,
                                  entry.depth + 1, childrenInside});
    }
}

std::optional<AXFocusIdentity> AXReader::focusedIdentity(const Identity& element, double deadline,
                                                         const std::stop_token& stop) {
    static constexpr std::array<std::string_view, 3> metadataBatch{"AXRole", "AXSubrole", "AXHidden"};
    if (stop.stop_requested() || uptime() >= deadline) return std::nullopt;
    const AXAttributes metadata(accessibility_, element, metadataBatch);
    if (metadata.hasFailures()) return std::nullopt;
    const auto role = metadata.string("AXRole");
    if (!role || AXSupport::isSecure(role, metadata.string("AXSubrole")) || metadata.boolean("AXHidden") == true)
        return std::nullopt;
    if (stop.stop_requested() || uptime() >= deadline) return std::nullopt;
    const AXAttributes labels(accessibility_, element, labelBatch);
    return AXFocusIdentity::make(metadata, labels);
}

void AXReader::resolveFocus(Traversal& traversal, const std::optional<Identity>& focusedElement, double deadline) {
    if (!traversal.focused || !traversal.hasFocusBlocks()) return;
    const auto issue = [&traversal](const char* code, const char* message) {
        traversal.focusIdentityIssue = VazozerDiagnostic{code, message, std::nullopt};
    };
    const auto changed = [&] {
        issue("focus.identityChanged",
              "The focused element or its role/labels changed during the read. Initial focused text was retained "
              "without a structural region assignment; its region attribution is ambiguous.");
    };
    if (focusedElement && !(*focusedElement == *traversal.focused)) return changed();
    std::optional<AXFocusIdentity> current;
    if (focusedElement) current = focusedIdentity(*focusedElement, deadline, traversal.stop);
    const auto& encounter = traversal.focusEncounter;
    if (traversal.focusIdentity && encounter && encounter->identity && current) {
        if (*traversal.focusIdentity == *encounter->identity && *traversal.focusIdentity == *current) {
            AXFocusPath::attach(traversal.blocks, encounter->path, encounter->parent);
            traversal.focusPathResolved = true;
            return;
        }
        return changed();
    }
    issue("focus.identityUnverified",
          "The focused element's role/labels could not be compared across the read. Initial focused text was "
          "retained without a structural region assignment; its region attribution is ambiguous.");
}

bool AXReader::Traversal::hasFocusBlocks() const {
    for (const auto& block : blocks)
        if (block.id.starts_with("focus/")) return true;
    return false;
}

std::vector<VazozerDiagnostic> AXReader::Traversal::diagnostics() const {
    std::vector<VazozerDiagnostic> result = extraDiagnostics;
    if (focusIdentityIssue) result.push_back(*focusIdentityIssue);
    const auto add = [&result](const char* code, const char* message, std::optional<std::int64_t> count) {
        result.push_back(VazozerDiagnostic{code, message, count});
    };
    if (focused && !focusPathResolved && hasFocusBlocks())
        add("focus.pathUnresolved",
            "Focused text was captured before the tree traversal, but its structural path was not reached or "
            "verified. Its association with a document region remains unknown.",
            std::nullopt);
    if (attributeFailures.total() > 0) {
        add("ax.attributeErrors", "Some AX attributes could not be verified; coverage may be incomplete.",
            attributeFailures.total());
        for (auto& detail : attributeFailures.diagnostics()) result.push_back(std::move(detail));
    }
    if (secureSubtrees > 0)
        add("excluded.secureSubtrees", "Secure fields and their descendants were skipped.", secureSubtrees);
    if (hiddenSubtrees > 0)
        add("visibility.hiddenSubtrees", "Elements explicitly marked hidden and their descendants were skipped.",
            hiddenSubtrees);
    if (offscreenDocuments > 0)
        add("visibility.offscreenDocuments",
            "Offscreen web documents and their descendants were skipped; offscreen text inside the active document "
            "remains eligible.",
            offscreenDocuments);
    if (depthStops > 0)
        add("limit.depth", "Traversal reached the configured depth limit; descendants were not read.", depthStops);
    if (nodeLimit)
        add("limit.nodes", "Traversal reached the configured node limit; queued nodes were not read.", policy.maxNodes);
    if (timeLimit) add("limit.duration", "The traversal time budget was reached; the observation is partial.", std::nullopt);
    if (characterLimit)
        add("limit.characters", "The configured character budget was reached; remaining text is missing.",
            policy.maxCharacters);
    if (missingValues > 0)
        add("text.valueUnavailable", "Text controls exposed no full value or readable text range.", missingValues);
    if (emptyStaticTextRanges > 0)
        add("visibility.emptyStaticTextRange",
            "Nonempty static text exposed an empty visible character range. Visibility uses available element/window "
            "geometry instead; character-level visibility is not established.",
            emptyStaticTextRanges);
    if (textRangeBoundsRead > 0)
        add("visibility.textRangeBounds",
            "Text-range bounds were read for ambiguous static-text geometry. Bounds outside the window establish "
            "offscreen text; intersecting bounds alone do not override container clipping.",
            textRangeBoundsRead);
    if (textRangeBoundsUnavailable > 0)
        add("visibility.textRangeBoundsUnavailable",
            "Optional text-range bounds were unavailable. Text was retained; ambiguous geometry does not establish "
            "visibility.",
            textRangeBoundsUnavailable);
    if (textRangeBoundsBudgetSkipped > 0)
        add("visibility.textRangeBoundsBudget", "Optional geometry reads were skipped to preserve time for text capture.",
            textRangeBoundsBudgetSkipped);
    if (ambiguousTextGeometry > 0)
        add("visibility.ambiguousTextGeometry",
            "Static-text geometry is absent or clipped to at most one point. Visibility remains unknown; text was "
            "retained.",
            ambiguousTextGeometry);
    return result;
}

bool AXReader::Traversal::isComplete() const {
    return attributeFailures.total() == 0 && depthStops == 0 && !nodeLimit && !timeLimit && !characterLimit &&
           missingValues == 0 && !focusIdentityIssue;
}

} // namespace AXVazozer
