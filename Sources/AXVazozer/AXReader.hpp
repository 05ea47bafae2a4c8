#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "AXVazozer/AXAttributes.hpp"
#include "AXVazozer/AXDocumentIdentity.hpp"
#include "AXVazozer/AXFocusIdentity.hpp"
#include "AXVazozer/AXSourceTransitions.hpp"
#include "AXVazozer/AXTextMemo.hpp"
#include "Platform/Accessibility.hpp"
#include "VazozerCore/VazozerReading.hpp"

namespace Platform {
class Clock;
class MainQueue;
class Workspace;
} // namespace Platform

namespace AXVazozer {

// Reads the visible texts of the frontmost application's focused window, within the policy's node,
// depth, character and time budgets, into one ReadResult.
//
// Where it runs: `read` is called on a background thread (never on the main queue) and blocks for
// the whole read. Every accessibility request runs on that thread; the frontmost application is
// asked for on the main queue, four times in a complete read, through a post the read waits for
// (a stop request, or the queue dropping the post, ends that wait). Reads may overlap; the one piece
// of state kept between reads, the source-transition memory, is guarded by a mutex.
//
// Guarantees: no text of an excluded application, of this process, of a private-browsing window or
// of an excluded document domain leaves a read; anything that moved during the read (application,
// window, title, documents, permission) discards it; secure fields are never read; nothing throws.
class AXReader final : public VazozerCore::VazozerReading {
public:
    // The element's identity as a map or set key: two references to one element are one identity.
    using Identity = Platform::AX::Element;
    using IdentityHash = Platform::AX::ElementHash;
    using DocumentMap = std::unordered_map<Identity, AXDocumentIdentity, IdentityHash>;
    using IdentitySet = std::unordered_set<Identity, IdentityHash>;

    // The frontmost application.
    struct Process {
        std::int32_t id = 0;
        std::optional<std::string> bundleID;
        std::string name; // "Unknown application" when the workspace gives none

        bool operator==(const Process&) const = default;
    };

    // What the probe of one window gives.
    struct Metadata {
        AXAttributes attributes; // the window's "AXTitle", "AXDocument", "AXPosition", "AXSize"
        DocumentMap documents;
        DocumentMap roots;
        bool complete = false;
    };

    // One element of an ancestor chain.
    struct Ancestor {
        bool secure = false;
        bool hidden = false;
    };

    struct Traversal;

    // Sets the process-wide messaging time-out to 0.1 s (every construction sets it again).
    AXReader(Platform::Accessibility& accessibility, Platform::Workspace& workspace, Platform::MainQueue& mainQueue,
             const Platform::Clock& clock);
    ~AXReader() override;

    VazozerCore::ReadResult read(const VazozerCore::VazozerPolicy& policy, std::stop_token stop) override;
    // The same read, refused unless the frontmost process has exactly this id.
    VazozerCore::ReadResult read(const VazozerCore::VazozerPolicy& policy, std::int32_t requiredProcessID,
                                 std::stop_token stop);

    static constexpr std::int64_t sourceTransitionCapacity = 256;
    static constexpr double messagingTimeout = 0.1;

private:
    struct ReadState;

    VazozerCore::ReadResult readChecked(const VazozerCore::VazozerPolicy& policy,
                                        std::optional<std::int32_t> requiredProcessID, const std::stop_token& stop);
    std::optional<VazozerCore::ReadResult> preRead(ReadState& state);
    std::optional<VazozerCore::ReadResult> postRead(ReadState& state);
    std::optional<VazozerCore::ReadResult> validateFocus(ReadState& state);
    VazozerCore::ReadResult assemble(ReadState& state);
    std::optional<VazozerCore::ReadResult> exclusion(const Metadata& metadata, const Process& process,
                                                     const VazozerCore::VazozerPolicy& policy) const;

    // The main-queue hop: the frontmost application, or no answer (outer absent) when the read was
    // stopped or the queue dropped the question.
    std::optional<std::optional<Process>> foregroundProcessOnMain(const std::stop_token& stop);
    std::optional<Process> foregroundProcess() const;

    // Document probe.
    Metadata probe(const Identity& window, double deadline, const VazozerCore::VazozerPolicy& policy,
                   bool includeNestedDocuments, const std::stop_token& stop);
    bool revalidateDocuments(const DocumentMap& documents, const Identity& window,
                             const std::optional<Platform::AX::Rect>& viewport, double deadline, std::int64_t maxDepth,
                             const std::stop_token& stop);
    std::optional<std::vector<Ancestor>> safeAncestry(const Identity& element, const Identity& window,
                                                      const std::optional<Platform::AX::Rect>& viewport,
                                                      double deadline, std::int64_t maxDepth);
    static Platform::AX::ElementList combinedChildren(const AXAttributes& attributes);
    static AXDocumentIdentity documentIdentity(const AXAttributes& attributes);
    // The window's "AXDocument", absent when empty.
    static std::optional<std::string> windowURL(const AXAttributes& attributes);

    // Traversal.
    void captureFocusedElement(const std::optional<Identity>& focusedElement, const Identity& window,
                               Traversal& traversal);
    void walk(const Identity& window, Traversal& traversal);
    void resolveFocus(Traversal& traversal, const std::optional<Identity>& focusedElement, double deadline);
    std::optional<AXFocusIdentity> focusedIdentity(const Identity& element, double deadline,
                                                   const std::stop_token& stop);

    // Text collection of one element.
    std::optional<VazozerCore::VazozerDiagnostic> enableManualAccessibilityIfSupported(const Identity& application);
    void collectText(const Identity& element, const std::string& path, const std::optional<std::string>& parent,
                     const AXAttributes* metadata, Traversal& traversal);
    std::optional<std::string> readTextRanges(const Identity& element, std::int64_t length,
                                              const std::optional<std::string>& role, Traversal& traversal);
    std::optional<Platform::AX::Rect> readStaticTextBounds(const Identity& element, std::int64_t length,
                                                           Traversal& traversal);

    double uptime() const;

    Platform::Accessibility& accessibility_;
    Platform::Workspace& workspace_;
    Platform::MainQueue& mainQueue_;
    const Platform::Clock& clock_;

    std::mutex mutex_;
    AXSourceTransitions sourceTransitions_; // guarded by mutex_
    AXTextMemo textMemo_;                   // long texts of earlier reads, measured once
};

} // namespace AXVazozer
