#include "AXVazozer/AXReader.hpp"

#include <array>
#include <cmath>
#include <condition_variable>

#include "AXVazozer/AXDocumentProbe.hpp"
#include "AXVazozer/AXReaderTraversal.hpp"
#include "AXVazozer/AXSupport.hpp"
#include "Platform/Clock.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/Workspace.hpp"

namespace AXVazozer {

namespace AX = Platform::AX;
using VazozerCore::ReadResult;
using VazozerCore::TextKind;
using VazozerCore::VazozerDiagnostic;
using VazozerCore::VazozerPolicy;
using VazozerCore::VazozerStatus;

namespace {

constexpr std::array<std::string_view, 2> applicationBatch{"AXFocusedWindow", "AXFocusedUIElement"};
constexpr std::array<std::string_view, 1> focusedWindowBatch{"AXFocusedWindow"};

ReadResult refusal(VazozerStatus status, std::string code, std::string message) {
    return ReadResult{status, std::nullopt, {VazozerDiagnostic{std::move(code), std::move(message), std::nullopt}}};
}

ReadResult excludedApplication() {
    return refusal(VazozerStatus::excluded, "excluded.application", "This application is excluded.");
}

ReadResult permissionChangedDuringRead() {
    return refusal(VazozerStatus::unavailable, "permission.changed",
                   "Vazozer was cancelled or Accessibility permission changed during the read.");
}

ReadResult applicationChanged() {
    return refusal(VazozerStatus::unavailable, "source.changed",
                   "The foreground application changed during the read; the observation was discarded.");
}

ReadResult sourceUnverified() {
    return refusal(VazozerStatus::unavailable, "source.unverified",
                   "The window, document or permission changed or could not be revalidated; the observation was "
                   "discarded.");
}

ReadResult finalValidationChanged() {
    return refusal(VazozerStatus::unavailable, "source.changed",
                   "The foreground source changed during final validation; the observation was discarded.");
}

ReadResult focusValidationChanged() {
    return refusal(VazozerStatus::unavailable, "source.changed",
                   "The foreground source changed during focus validation; the observation was discarded.");
}

} // namespace

// Everything one read keeps between its phases.
struct AXReader::ReadState {
    VazozerPolicy policy;
    Process process;
    std::stop_token stop;
    bool includeNestedDocuments = false;
    Platform::Date startedAt;
    double start = 0;
    double deadline = 0;
    Identity application;
    Identity window;
    Metadata initial;
    Metadata post;
    std::optional<Traversal> traversal;
    AXAttributes finalApplication; // the application read of the final validation
};

AXReader::AXReader(Platform::Accessibility& accessibility, Platform::Workspace& workspace,
                   Platform::MainQueue& mainQueue, const Platform::Clock& clock)
    : accessibility_(accessibility),
      workspace_(workspace),
      mainQueue_(mainQueue),
      clock_(clock),
      sourceTransitions_(sourceTransitionCapacity) {
    accessibility_.setGlobalMessagingTimeout(messagingTimeout);
}

AXReader::~AXReader() = default;

double AXReader::uptime() const { return clock_.monotonicSeconds(); }

ReadResult AXReader::read(const VazozerPolicy& policy, std::stop_token stop) {
    auto result = readChecked(policy, std::nullopt, stop);
    textMemo_.forgetUnused(); // texts this read did not meet are gone or changed
    return result;
}

ReadResult AXReader::read(const VazozerPolicy& policy, std::int32_t requiredProcessID, std::stop_token stop) {
    auto result = readChecked(policy, requiredProcessID, stop);
    textMemo_.forgetUnused();
    return result;
}

std::optional<std::optional<AXReader::Process>> AXReader::foregroundProcessOnMain(const std::stop_token& stop) {
    // Called on the queue's own thread by mistake, a post would wait for itself.
    if (mainQueue_.isCurrent()) return foregroundProcess();

    struct Exchange {
        std::mutex mutex;
        std::condition_variable_any ready;
        bool answered = false;
        bool dropped = false;   // the queue destroyed the question unanswered
        bool abandoned = false; // the read stopped waiting; the question must not touch the reader
        std::optional<Process> answer;
    };
    // Marks the question dropped when the last copy of the posted closure goes away.
    struct DropSignal {
        std::shared_ptr<Exchange> exchange;
        ~DropSignal() {
            {
                std::lock_guard lock(exchange->mutex);
                exchange->dropped = true;
            }
            exchange->ready.notify_all();
        }
    };
    auto exchange = std::make_shared<Exchange>();
    std::shared_ptr<DropSignal> dropSignal(new DropSignal{exchange}); // no temporary: its end would signal
    mainQueue_.post([this, exchange, dropSignal] {
        {
            // Held while asking, so that a read giving up waits for the answer instead of leaving
            // the closure with a reader that may be gone.
            std::lock_guard lock(exchange->mutex);
            if (exchange->abandoned) return;
            exchange->answer = foregroundProcess();
            exchange->answered = true;
        }
        exchange->ready.notify_all();
    });
    dropSignal.reset();

    std::unique_lock lock(exchange->mutex);
    exchange->ready.wait(lock, stop, [&] { return exchange->answered || exchange->dropped; });
    if (exchange->answered) return exchange->answer;
    exchange->abandoned = true;
    return std::nullopt;
}

ReadResult AXReader::readChecked(const VazozerPolicy& policy, std::optional<std::int32_t> requiredProcessID,
                                 const std::stop_token& stop) {
    if (!accessibility_.isProcessTrusted())
        return refusal(VazozerStatus::unavailable, "permission.ax", "Accessibility permission is not granted.");

    const auto asked = foregroundProcessOnMain(stop);
    if (!asked) return permissionChangedDuringRead();
    if (!*asked) return refusal(VazozerStatus::unavailable, "source.application", "There is no foreground application.");
    const Process process = **asked;
    if (requiredProcessID && *requiredProcessID != process.id)
        return refusal(VazozerStatus::excluded, "excluded.unexpectedProcess",
                       "The required diagnostic application is not in the foreground.");
    if (process.id == workspace_.currentProcessID()) return excludedApplication();
    if (policy.excludesApp(process.bundleID)) return excludedApplication();
    if (policy.maxNodes < 1 || policy.maxDepth < 1 || policy.maxCharacters < 1 || !std::isfinite(policy.maxDuration) ||
        policy.maxDuration < 0.25)
        return refusal(VazozerStatus::error, "budget.invalid",
                       "Vazozer budgets must be positive and duration at least 0.25 seconds.");

    ReadState state;
    state.policy = policy;
    state.process = process;
    state.stop = stop;
    state.includeNestedDocuments = !policy.excludedDomains.empty();
    if (auto refused = preRead(state)) return std::move(*refused);

    const auto afterTraversal = foregroundProcessOnMain(stop);
    if (!afterTraversal || !*afterTraversal || **afterTraversal != state.process) return applicationChanged();
    if (auto refused = postRead(state)) return std::move(*refused);

    const auto finalProcess = foregroundProcessOnMain(stop);
    const auto finalWindow = state.finalApplication.element("AXFocusedWindow");
    if (!finalProcess || !*finalProcess || **finalProcess != state.process || !finalWindow ||
        !(*finalWindow == state.window) || stop.stop_requested() || !accessibility_.isProcessTrusted())
        return finalValidationChanged();
    if (auto refused = validateFocus(state)) return std::move(*refused);

    const auto focusProcess = foregroundProcessOnMain(stop);
    if (!focusProcess || !*focusProcess || **focusProcess != state.process) return focusValidationChanged();
    return assemble(state);
}

std::optional<ReadResult> AXReader::exclusion(const Metadata& metadata, const Process& process,
                                              const VazozerPolicy& policy) const {
    const bool isWeb = !metadata.documents.empty() || AXSupport::isBrowser(process.bundleID);
    if (isWeb && AXSupport::hasPrivateIndicator(metadata.attributes.string("AXTitle")))
        return refusal(VazozerStatus::excluded, "excluded.privateIndicator",
                       "The window exposes a private browsing indicator.");
    const auto denial = AXDocumentProbe::domainDenial(metadata.documents, windowURL(metadata.attributes), isWeb,
                                                      metadata.complete, policy);
    if (!denial) return std::nullopt;
    return refusal(VazozerStatus::excluded, *denial,
                   *denial == "excluded.domain"
                       ? "The window contains an excluded document domain."
                       : "Domain exclusions cannot be verified for this surface; its capture is suspended.");
}

std::optional<ReadResult> AXReader::preRead(ReadState& state) {
    const auto& policy = state.policy;
    state.startedAt = clock_.now();
    state.start = uptime();
    state.deadline = state.start + policy.maxDuration;

    state.application = accessibility_.applicationElement(state.process.id);
    auto manualExposure = enableManualAccessibilityIfSupported(state.application);

    const AXAttributes application(accessibility_, state.application, applicationBatch);
    const auto window = application.element("AXFocusedWindow");
    if (!window)
        return refusal(VazozerStatus::unavailable, "source.window",
                       "The foreground application's focused window is not accessible.");
    state.window = *window;

    // The probe gets a small share of the budget and always leaves as much again before the end.
    const double allowance = std::min(0.25 * policy.maxDuration, 0.3);
    const double probeStart = uptime();
    state.initial = probe(state.window, std::min(probeStart + allowance, state.deadline - allowance), policy,
                          state.includeNestedDocuments, state.stop);
    if (auto excluded = exclusion(state.initial, state.process, policy)) return excluded;
    if (state.initial.attributes.hasFailures())
        return refusal(VazozerStatus::unavailable, "source.metadata", "Window metadata could not be verified.");

    // Keep back for the checks after the walk about what the probe took, within the allowance.
    const double probeEnd = uptime();
    const double reserve = std::min(std::max(1.5 * (probeEnd - probeStart) + 0.02, 0.06), allowance);

    auto& traversal = state.traversal.emplace();
    traversal.policy = policy;
    traversal.deadline = state.deadline - reserve;
    traversal.viewport = state.initial.attributes.rect();
    traversal.stop = state.stop;
    traversal.attributeFailures.record(application, AXFailureDiagnostics::Phase::metadata,
                                       std::string("AXApplication"));
    if (manualExposure) traversal.extraDiagnostics.push_back(std::move(*manualExposure));

    captureFocusedElement(application.element("AXFocusedUIElement"), state.window, traversal);
    walk(state.window, traversal);
    if (uptime() >= traversal.deadline) traversal.timeLimit = true;

    if (state.stop.stop_requested() || !accessibility_.isProcessTrusted()) return permissionChangedDuringRead();
    return std::nullopt;
}

std::optional<ReadResult> AXReader::postRead(ReadState& state) {
    const auto& policy = state.policy;
    auto& traversal = *state.traversal;

    const AXAttributes focusedWindow(accessibility_, state.application, focusedWindowBatch);
    const auto window = focusedWindow.element("AXFocusedWindow");
    if (!window || !(*window == state.window))
        return refusal(VazozerStatus::unavailable, "source.changed",
                       "The focused window changed during the read; the observation was discarded.");

    state.post = probe(state.window, state.deadline, policy, state.includeNestedDocuments, state.stop);
    if (auto excluded = exclusion(state.post, state.process, policy)) return excluded;

    const auto initialURL = windowURL(state.initial.attributes);
    const bool traversalWeb = !traversal.documents.empty() || AXSupport::isBrowser(state.process.bundleID);
    if (const auto denial = AXDocumentProbe::domainDenial(traversal.documents, initialURL, traversalWeb,
                                                          state.initial.complete && traversal.isComplete(), policy))
        return refusal(VazozerStatus::excluded, *denial,
                       "Document domain exclusions could not authorize the text traversal; the observation was "
                       "discarded.");

    if (state.post.attributes.hasFailures()) return sourceUnverified();
    const bool signatureEqual = state.initial.attributes.string("AXTitle") == state.post.attributes.string("AXTitle") &&
                                initialURL == windowURL(state.post.attributes) &&
                                state.initial.roots == state.post.roots;
    if (!signatureEqual) return sourceUnverified();
    if (state.includeNestedDocuments && !(state.initial.documents == state.post.documents)) return sourceUnverified();
    if (!AXDocumentProbe::identitiesAgree(state.initial.roots, state.initial.documents, traversal.roots,
                                          traversal.documents, state.includeNestedDocuments, traversal.isComplete()))
        return sourceUnverified();
    if (!state.includeNestedDocuments) {
        auto known = state.initial.documents;
        for (const auto& [element, identity] : traversal.documents) known.insert_or_assign(element, identity);
        if (!revalidateDocuments(known, state.window, state.post.attributes.rect(), state.deadline, policy.maxDepth,
                                 state.stop))
            return sourceUnverified();
    }
    if (!accessibility_.isProcessTrusted()) return sourceUnverified();

    state.finalApplication = AXAttributes(accessibility_, state.application, applicationBatch);
    traversal.attributeFailures.record(state.finalApplication, AXFailureDiagnostics::Phase::metadata,
                                       std::string("AXApplication"));
    return std::nullopt;
}

std::optional<ReadResult> AXReader::validateFocus(ReadState& state) {
    resolveFocus(*state.traversal, state.finalApplication.element("AXFocusedUIElement"), state.deadline);
    if (state.stop.stop_requested() || !accessibility_.isProcessTrusted())
        return refusal(VazozerStatus::unavailable, "permission.changed",
                       "Vazozer was cancelled or Accessibility permission changed during focus validation.");
    return std::nullopt;
}

ReadResult AXReader::assemble(ReadState& state) {
    auto& traversal = *state.traversal;
    const AXAttributes focusedWindow(accessibility_, state.application, focusedWindowBatch);
    const auto window = focusedWindow.element("AXFocusedWindow");
    if (!window || !(*window == state.window)) return focusValidationChanged();

    const bool isBrowser = AXSupport::isBrowser(state.process.bundleID);
    const auto initialURL = windowURL(state.initial.attributes);
    auto diagnostics = traversal.diagnostics();
    const auto add = [&diagnostics](const char* code, const char* message) {
        diagnostics.push_back(VazozerDiagnostic{code, message, std::nullopt});
    };
    const auto& blocks = traversal.blocks;
    const bool labelsOnly = !blocks.empty() && std::all_of(blocks.begin(), blocks.end(), [](const auto& block) {
        return block.kind == TextKind::label;
    });
    if (labelsOnly)
        add("text.labelsOnly",
            "The window exposed labels but no readable document text or editable field. Its content coverage is "
            "unverified.");
    const bool probesComplete = state.initial.complete && state.post.complete;
    if (!probesComplete)
        add("source.probePartial",
            "Document-boundary enumeration was incomplete. Unvisited document identities can remain unknown.");
    const auto documentURL = AXDocumentProbe::primaryURL(state.initial.roots, initialURL);
    if (!documentURL) add("source.documentUnknown", "No unique document URL was exposed for this window.");
    if (!state.initial.documents.empty() || isBrowser) {
        add("source.webContextNonAtomic",
            "Document URL and title are exposed AX metadata, checked before and after reading. A dynamic page can keep "
            "an old title or mixed content during navigation; matching metadata does not prove an atomic page state.");
        add("privacy.privateModeUnverified",
            "Private mode detection uses exposed window indicators only. Absence of an indicator is not proof of "
            "ordinary browsing; exclude the browser when this control is required.");
    }
    add("visibility.geometry",
        "Visibility denotes element/window geometry or an exposed visible character range. It does not prove "
        "attention, absence of occlusion or that every character was displayed.");
    add("order.ax",
        "Blocks follow a focused-element-first AX traversal. Tree order is structural, not a guaranteed "
        "conversational reading order.");

    if (blocks.empty()) {
        add("text.unavailable", "The authorized window exposed no readable text or empty editable field.");
        return ReadResult{VazozerStatus::unavailable, std::nullopt, std::move(diagnostics)};
    }

    VazozerCore::VazozerSource source;
    source.processID = state.process.id;
    source.bundleID = state.process.bundleID;
    source.appName = state.process.name;
    source.windowID = "ax:" + std::to_string(state.process.id) + ":" + std::to_string(state.window.hash());
    source.windowTitle = state.initial.attributes.string("AXTitle");
    source.documentURL = documentURL;
    if (state.initial.roots.size() == 1) source.documentTitle = state.initial.roots.begin()->second.title;

    bool possibleStaleTitle = false;
    {
        std::lock_guard lock(mutex_);
        possibleStaleTitle = sourceTransitions_.observe(source);
    }
    if (possibleStaleTitle)
        add("source.possibleStaleDocumentTitle",
            "The document URL changed while its nonempty AX title stayed identical. This possible title lag remains "
            "unresolved until the title changes; equal titles can also be legitimate. Literal metadata and text were "
            "retained.");

    const bool hasContent = std::any_of(blocks.begin(), blocks.end(),
                                        [](const auto& block) { return block.kind != TextKind::label; });
    VazozerCore::VazozerSnapshot snapshot;
    snapshot.startedAt = state.startedAt;
    snapshot.finishedAt = clock_.now();
    snapshot.source = std::move(source);
    snapshot.blocks = std::move(traversal.blocks);
    snapshot.diagnostics = std::move(diagnostics);
    snapshot.nodesVisited = static_cast<std::int64_t>(traversal.visited.size());
    snapshot.isComplete = hasContent && traversal.isComplete() && probesComplete && !possibleStaleTitle;
    return ReadResult{VazozerStatus::captured, std::move(snapshot), {}};
}

} // namespace AXVazozer
