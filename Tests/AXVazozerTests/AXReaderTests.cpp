#include "AXVazozer/AXReader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "ReaderHarness.hpp"

namespace {

using namespace AXVazozerTests;
using VazozerCore::ReadResult;
using VazozerCore::TextKind;
using VazozerCore::TextVisibility;
using VazozerCore::VazozerDiagnostic;
using VazozerCore::VazozerStatus;

class AXReaderTests : public ::testing::Test, public ReaderHarness {};

void expectRefusal(const ReadResult& result, VazozerStatus status, const std::string& code, const std::string& message) {
    EXPECT_EQ(result.status, status);
    EXPECT_FALSE(result.snapshot.has_value());
    ASSERT_EQ(result.diagnostics.size(), 1u) << testing::PrintToString(codes(result.diagnostics));
    EXPECT_EQ(result.diagnostics[0], (VazozerDiagnostic{code, message, std::nullopt}));
}

TEST_F(AXReaderTests, CapturesTheWindowTextsInTreeOrder) {
    bool queriedOffMain = false;
    workspace.setQueryHook([&] { queriedOffMain = queriedOffMain || !manualQueue.isCurrent(); });
    ax.setAttribute(window, "AXTitle", std::string("Notes"));
    const auto box = group(window);
    staticText(box, "First line");
    staticText(box, "Below the window", {10, 700, 200, 20});
    staticText(window, "Second line");

    const auto result = read();
    ASSERT_EQ(result.status, VazozerStatus::captured);
    EXPECT_TRUE(result.diagnostics.empty());
    const auto& snapshot = *result.snapshot;
    EXPECT_EQ(texts(result), (std::vector<std::string>{"Notes", "First line", "Below the window", "Second line"}));
    EXPECT_EQ(ids(result), (std::vector<std::string>{"window/AXTitle/utf16:0", "window/0/0/AXValue/utf16:0",
                                                     "window/0/1/AXValue/utf16:0", "window/1/AXValue/utf16:0"}));
    EXPECT_EQ(snapshot.blocks[0].kind, TextKind::label);
    EXPECT_EQ(snapshot.blocks[0].role, "AXWindow");
    EXPECT_EQ(snapshot.blocks[0].parentPath, std::nullopt);
    EXPECT_EQ(snapshot.blocks[1].parentPath, "window/0");
    EXPECT_EQ(snapshot.blocks[1].kind, TextKind::reading);
    EXPECT_EQ(snapshot.blocks[1].role, "AXStaticText");
    EXPECT_EQ(snapshot.blocks[1].visibility, TextVisibility::intersectsViewport);
    EXPECT_EQ(snapshot.blocks[2].visibility, TextVisibility::offscreen);
    EXPECT_EQ(codes(snapshot.diagnostics),
              (std::vector<std::string>{"source.documentUnknown", "visibility.geometry", "order.ax"}));
    EXPECT_TRUE(snapshot.isComplete);
    EXPECT_EQ(snapshot.nodesVisited, 5);
    EXPECT_EQ(snapshot.source.processID, 42);
    EXPECT_EQ(snapshot.source.bundleID, "org.example.Editor");
    EXPECT_EQ(snapshot.source.appName, "Editor");
    EXPECT_EQ(snapshot.source.windowTitle, "Notes");
    EXPECT_EQ(snapshot.source.windowID, "ax:42:" + std::to_string(window.hash()));
    EXPECT_EQ(read().snapshot->source.windowID, snapshot.source.windowID);

    EXPECT_EQ(workspace.frontmostQueries(), 8u); // four per read
    EXPECT_FALSE(queriedOffMain);
    EXPECT_EQ(ax.globalMessagingTimeout(), 0.1);
}

TEST_F(AXReaderTests, RefusalsBeforeTheRead) {
    const std::string excludedMessage = "This application is excluded.";
    {
        ax.setTrusted(false);
        expectRefusal(read(), VazozerStatus::unavailable, "permission.ax", "Accessibility permission is not granted.");
        EXPECT_EQ(workspace.frontmostQueries(), 0u);
        ax.setTrusted(true);
    }
    {
        workspace.setFrontmostApplication(std::nullopt);
        expectRefusal(read(), VazozerStatus::unavailable, "source.application", "There is no foreground application.");
        frontmost(processID, "org.example.Editor", "Editor");
    }
    {
        const auto result = queue.serve<ReadResult>([&] { return reader->read(defaultPolicy(), 41, stop.get_token()); });
        expectRefusal(result, VazozerStatus::excluded, "excluded.unexpectedProcess",
                      "The required diagnostic application is not in the foreground.");
        const auto same = queue.serve<ReadResult>([&] { return reader->read(defaultPolicy(), 42, stop.get_token()); });
        EXPECT_EQ(same.status, VazozerStatus::unavailable); // proceeds: the empty window has no text
        EXPECT_EQ(codes(same.diagnostics).back(), "text.unavailable");
    }
    {
        frontmost(7, std::nullopt, std::string("Tarvo")); // this process, even without bundle id or policy entry
        expectRefusal(read(), VazozerStatus::excluded, "excluded.application", excludedMessage);
        frontmost(processID, "org.example.Editor", "Editor");
    }
    {
        auto policy = defaultPolicy();
        policy.excludedBundleIDs = {"org.example.Editor"};
        policy.maxNodes = 0; // exclusion is decided before the budget check
        expectRefusal(read(policy), VazozerStatus::excluded, "excluded.application", excludedMessage);
    }
    {
        ax.removeAttribute(application, "AXFocusedWindow");
        expectRefusal(read(), VazozerStatus::unavailable, "source.window",
                      "The foreground application's focused window is not accessible.");
        ax.setAttribute(application, "AXFocusedWindow", window);
    }
    {
        ax.setAttributeError(window, "AXTitle", AX::cannotComplete);
        expectRefusal(read(), VazozerStatus::unavailable, "source.metadata", "Window metadata could not be verified.");
        auto policy = defaultPolicy();
        policy.excludedBundleIDs = {"org.example.Editor"};
        expectRefusal(read(policy), VazozerStatus::excluded, "excluded.application", excludedMessage);
    }
}

TEST_F(AXReaderTests, ReadsAProcessWithoutBundleID) {
    frontmost(processID, std::nullopt, std::nullopt);
    staticText(window, "Text");
    const auto result = read();
    ASSERT_EQ(result.status, VazozerStatus::captured);
    EXPECT_EQ(result.snapshot->source.bundleID, std::nullopt);
    EXPECT_EQ(result.snapshot->source.appName, "Unknown application");
}

TEST_F(AXReaderTests, InvalidBudgets) {
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        std::int64_t nodes, depth, characters;
        double duration;
        bool valid;
    };
    const Case cases[] = {
        {0, 40, 100, 1.2, false}, {10, 0, 100, 1.2, false},     {10, 40, 0, 1.2, false},
        {10, 40, 100, 0.2499, false}, {10, 40, 100, infinity, false}, {10, 40, 100, std::nan(""), false},
        {1, 1, 1, 0.25, true},
    };
    staticText(window, "x");
    for (const auto& c : cases) {
        auto policy = defaultPolicy();
        policy.maxNodes = c.nodes;
        policy.maxDepth = c.depth;
        policy.maxCharacters = c.characters;
        policy.maxDuration = c.duration;
        const auto result = read(policy);
        if (c.valid) {
            EXPECT_NE(result.status, VazozerStatus::error);
        } else {
            expectRefusal(result, VazozerStatus::error, "budget.invalid",
                          "Vazozer budgets must be positive and duration at least 0.25 seconds.");
        }
    }
}

TEST_F(AXReaderTests, BudgetsEndTheWalk) {
    struct Case {
        const char* name;
        std::function<void(VazozerCore::VazozerPolicy&)> budget;
        std::string code;
        std::optional<std::int64_t> count;
        std::vector<std::string> texts;
    };
    // window → [group → [group → "Deep"], "Hello world", "More"]
    const auto outer = group(window);
    staticText(group(outer), "Deep");
    staticText(window, "Hello world");
    staticText(window, "More");

    const Case cases[] = {
        {"nodes", [](auto& policy) { policy.maxNodes = 3; }, "limit.nodes", 3, {}},
        {"depth", [](auto& policy) { policy.maxDepth = 2; }, "limit.depth", 1, {"Hello world", "More"}},
        {"characters", [](auto& policy) { policy.maxCharacters = 9; }, "limit.characters", 9, {"Deep", "Hello"}},
    };
    for (const auto& c : cases) {
        auto policy = defaultPolicy();
        c.budget(policy);
        const auto result = read(policy);
        ASSERT_EQ(result.status, c.texts.empty() ? VazozerStatus::unavailable : VazozerStatus::captured) << c.name;
        const auto& diagnostics = result.snapshot ? result.snapshot->diagnostics : result.diagnostics;
        const auto* limit = find(diagnostics, c.code);
        ASSERT_NE(limit, nullptr) << c.name;
        EXPECT_EQ(limit->count, c.count) << c.name;
        EXPECT_EQ(texts(result), c.texts) << c.name;
        if (result.snapshot) {
            EXPECT_FALSE(result.snapshot->isComplete) << c.name;
        }
    }
    auto policy = defaultPolicy();
    policy.maxCharacters = 9;
    EXPECT_EQ(read(policy).snapshot->nodesVisited, 5); // the walk stops after the cut element; "More" is never taken
}

TEST_F(AXReaderTests, CharacterBudgetCountsGraphemeClusters) {
    // Four clusters of two scalars each, then a cluster of four UTF-16 units.
    staticText(window, "e\u0301e\u0301e\u0301e\u0301");
    staticText(window, "a\U0001F44D\U0001F3FDb");
    struct Case {
        std::int64_t characters;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {3, {"e\u0301e\u0301e\u0301"}},
        {6, {"e\u0301e\u0301e\u0301e\u0301", "a\U0001F44D\U0001F3FD"}},
    };
    for (const auto& c : cases) {
        auto policy = defaultPolicy();
        policy.maxCharacters = c.characters;
        const auto result = read(policy);
        ASSERT_EQ(result.status, VazozerStatus::captured) << c.characters;
        EXPECT_EQ(texts(result), c.texts) << c.characters;
        EXPECT_EQ(find(result.snapshot->diagnostics, "limit.characters")->count, c.characters);
    }
}

TEST_F(AXReaderTests, LongTextsReadAgainGiveWhatAFreshReaderGives) {
    // Long enough for several segments, with clusters of more than one scalar.
    std::string article;
    for (int i = 0; i < 2500; ++i) article += "Caf\u00e9 e\u0301 \U0001F44D\U0001F3FD line " + std::to_string(i) + "\n";
    const auto text = staticText(window, article, {0, 0, 800, 300});
    const auto editor = ax.addChild(window, "AXTextArea");
    place(editor, {0, 300, 800, 300});
    ax.setAttribute(editor, "AXValue", article.substr(0, 30000));
    ax.setAttribute(editor, "AXIsEditable", true);
    ax.setAttribute(editor, "AXVisibleCharacterRange", AX::Range{4000, 2000});
    focus(editor);
    auto policy = defaultPolicy();
    policy.maxCharacters = 200000;

    const auto snapshot = [&](AXVazozer::AXReader& reader) {
        auto result = queue.serve<ReadResult>([&] { return reader.read(policy, stop.get_token()); });
        EXPECT_EQ(result.status, VazozerStatus::captured);
        auto taken = result.snapshot.value_or(VazozerCore::VazozerSnapshot{});
        taken.startedAt = {};
        taken.finishedAt = {};
        return taken;
    };
    const std::vector<std::pair<std::string, std::function<void()>>> steps{
        {"first read", [] {}},
        {"unchanged", [] {}},
        {"scrolled", [&] { ax.setAttribute(editor, "AXVisibleCharacterRange", AX::Range{9000, 2000}); }},
        {"typed", [&] { ax.setAttribute(editor, "AXValue", article.substr(0, 29000) + "typed e\u0301"); }},
        {"text replaced", [&] { ax.setAttribute(text, "AXValue", article.substr(100)); }},
        {"unchanged after edits", [] {}},
    };
    for (const auto& [name, change] : steps) {
        SCOPED_TRACE(name);
        change();
        const auto kept = snapshot(*reader);
        AXVazozer::AXReader fresh(ax, workspace, queue, clock);
        const auto uncached = snapshot(fresh);
        EXPECT_GT(kept.blocks.size(), 4u);
        EXPECT_TRUE(kept == uncached);
    }
}

TEST_F(AXReaderTests, AnElementReachedTwiceIsReadOnce) {
    const auto box = group(window);
    const auto shared = staticText(box, "Shared");
    const auto second = staticText(box, "Second");
    // Visible children come first; the window lists the shared element as well.
    ax.setAttribute(box, "AXVisibleChildren", AX::ElementList{second});
    ax.setAttribute(window, "AXChildren", AX::ElementList{box, shared});

    const auto result = read();
    ASSERT_EQ(result.status, VazozerStatus::captured);
    EXPECT_EQ(texts(result), (std::vector<std::string>{"Second", "Shared"}));
    EXPECT_EQ(ids(result), (std::vector<std::string>{"window/0/0/AXValue/utf16:0", "window/0/1/AXValue/utf16:0"}));
    EXPECT_EQ(result.snapshot->nodesVisited, 4);
    EXPECT_TRUE(result.snapshot->isComplete);
}

TEST_F(AXReaderTests, DeadlineEndsTheWalk) {
    for (int index = 0; index < 100; ++index) staticText(window, "Line " + std::to_string(index));
    ax.setRequestCost(0.01);
    const auto result = read();
    ASSERT_EQ(result.status, VazozerStatus::captured);
    const auto& diagnostics = result.snapshot->diagnostics;
    EXPECT_NE(find(diagnostics, "limit.duration"), nullptr);
    EXPECT_NE(find(diagnostics, "source.probePartial"), nullptr);
    EXPECT_FALSE(result.snapshot->isComplete);
    EXPECT_LT(result.snapshot->blocks.size(), 100u);
    EXPECT_GT(result.snapshot->blocks.size(), 10u);
    // The walk stops short of the overall deadline: the reserve is left for the checks after it.
    EXPECT_LT(result.snapshot->finishedAt.secondsSince1970 - result.snapshot->startedAt.secondsSince1970, 1.2 + 0.05);
}

TEST_F(AXReaderTests, SecureAndHiddenSubtreesAreNeverRead) {
    const auto password = ax.addChild(window, "AXSecureTextField");
    ax.setAttribute(password, "AXValue", std::string("hunter2"));
    staticText(password, "inside the secure field");
    const auto disguised = ax.addChild(window, "AXTextField");
    ax.setAttribute(disguised, "AXSubrole", std::string("AXSecureTextField"));
    ax.setAttribute(disguised, "AXValue", std::string("hunter3"));
    const auto hidden = group(window);
    ax.setAttribute(hidden, "AXHidden", true);
    staticText(hidden, "hidden text");
    staticText(window, "visible");

    auto result = read();
    ASSERT_EQ(result.status, VazozerStatus::captured);
    EXPECT_EQ(texts(result), std::vector<std::string>{"visible"});
    EXPECT_EQ(find(result.snapshot->diagnostics, "excluded.secureSubtrees")->count, 2);
    EXPECT_EQ(find(result.snapshot->diagnostics, "visibility.hiddenSubtrees")->count, 1);
    EXPECT_TRUE(result.snapshot->isComplete);
    EXPECT_TRUE(ax.requestsFor("AXStringForRange").empty());

    // Focused, the password field is skipped before the walk as well.
    focus(password);
    result = read();
    EXPECT_EQ(texts(result), std::vector<std::string>{"visible"});
    EXPECT_EQ(find(result.snapshot->diagnostics, "excluded.secureSubtrees")->count, 3);
    // Neither is the text of an element below a secure one when that element has the focus.
    const auto inner = ax.attribute(password, "AXChildren");
    focus(std::get<AX::ElementList>(*inner).front());
    result = read();
    EXPECT_EQ(texts(result), std::vector<std::string>{"visible"});
}

TEST_F(AXReaderTests, FocusedTextMovesOntoItsPath) {
    staticText(window, "Intro");
    const auto box = group(window);
    const auto field = ax.addChild(box, "AXTextField");
    ax.setAttribute(field, "AXValue", std::string("draft"));
    ax.setAttribute(field, "AXTitle", std::string("Search"));
    place(field, {10, 100, 300, 24});
    ax.setSettable(field, "AXValue", true);
    focus(field);

    const auto result = read();
    ASSERT_EQ(result.status, VazozerStatus::captured);
    EXPECT_EQ(ids(result), (std::vector<std::string>{"window/1/0/AXValue/utf16:0", "window/1/0/AXTitle/utf16:0",
                                                     "window/0/AXValue/utf16:0"}));
    EXPECT_EQ(result.snapshot->blocks[0].parentPath, "window/1");
    EXPECT_TRUE(result.snapshot->blocks[0].isFocused);
    EXPECT_EQ(result.snapshot->blocks[0].kind, TextKind::editing);
    EXPECT_EQ(result.snapshot->blocks[1].kind, TextKind::label);
    EXPECT_EQ(find(result.snapshot->diagnostics, "focus.pathUnresolved"), nullptr);
    EXPECT_TRUE(result.snapshot->isComplete);
}

TEST_F(AXReaderTests, FocusIdentityThatCannotBeConfirmed) {
    staticText(window, "Intro");
    const auto field = ax.addChild(window, "AXTextField");
    ax.setAttribute(field, "AXValue", std::string("draft"));
    ax.setAttribute(field, "AXTitle", std::string("Search"));
    place(field, {10, 100, 300, 24});
    focus(field);

    // The title changes after the walk met the field (the third frontmost query precedes the focus check).
    int queries = 0;
    workspace.setQueryHook([&] {
        if (++queries == 3) ax.setAttribute(field, "AXTitle", std::string("Find"));
    });
    auto result = read();
    ASSERT_EQ(result.status, VazozerStatus::captured);
    EXPECT_EQ(ids(result)[0], "focus/AXValue/utf16:0");
    auto diagnostics = codes(result.snapshot->diagnostics);
    EXPECT_EQ(std::vector<std::string>(diagnostics.begin(), diagnostics.begin() + 2),
              (std::vector<std::string>{"focus.identityChanged", "focus.pathUnresolved"}));
    EXPECT_EQ(*find(result.snapshot->diagnostics, "focus.identityChanged"),
              (VazozerDiagnostic{"focus.identityChanged",
                                 "The focused element or its role/labels changed during the read. Initial focused text "
                                 "was retained without a structural region assignment; its region attribution is "
                                 "ambiguous.",
                                 std::nullopt}));
    EXPECT_FALSE(result.snapshot->isComplete);

    // Beyond the node budget the walk never meets it.
    workspace.setQueryHook({});
    auto policy = defaultPolicy();
    policy.maxNodes = 2;
    result = read(policy);
    ASSERT_EQ(result.status, VazozerStatus::captured);
    diagnostics = codes(result.snapshot->diagnostics);
    EXPECT_EQ(std::vector<std::string>(diagnostics.begin(), diagnostics.begin() + 2),
              (std::vector<std::string>{"focus.identityUnverified", "focus.pathUnresolved"}));
    EXPECT_EQ(ids(result)[0], "focus/AXValue/utf16:0");
}

TEST_F(AXReaderTests, UnprovableFocusAncestry) {
    staticText(window, "Intro");
    const auto stray = ax.makeElement("AXTextField"); // no parent: not in the window
    ax.setAttribute(stray, "AXValue", std::string("elsewhere"));
    focus(stray);
    const auto result = read();
    ASSERT_EQ(result.status, VazozerStatus::captured);
    EXPECT_EQ(texts(result), std::vector<std::string>{"Intro"});
    EXPECT_EQ(result.snapshot->diagnostics[0],
              (VazozerDiagnostic{"focus.ancestry",
                                 "The focused element's ancestry could not be verified; only the window traversal was "
                                 "used.",
                                 std::nullopt}));
    EXPECT_TRUE(result.snapshot->isComplete);
}

TEST_F(AXReaderTests, SourceChangesDiscardTheRead) {
    const auto line = staticText(window, "Text");
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<void()> undo;
        std::string message;
    };
    const auto other = ax.makeElement("AXWindow");
    const Case cases[] = {
        {"application", [&] { frontmost(43, std::string("org.example.Other"), std::string("Other")); },
         [&] { frontmost(processID, "org.example.Editor", "Editor"); },
         "The foreground application changed during the read; the observation was discarded."},
        {"window", [&] { ax.setAttribute(application, "AXFocusedWindow", other); },
         [&] { ax.setAttribute(application, "AXFocusedWindow", window); },
         "The focused window changed during the read; the observation was discarded."},
    };
    for (const auto& c : cases) {
        bool fired = false;
        ax.setRequestHook([&](const AX::Element& element, std::string_view) {
            if (element == line && !fired && ax.requestCount() > 3) {
                fired = true;
                c.change();
            }
        });
        expectRefusal(read(), VazozerStatus::unavailable, "source.changed", c.message);
        ax.setRequestHook({});
        c.undo();
    }
    // A changed title is caught by the signature.
    ax.setAttribute(window, "AXTitle", std::string("Notes"));
    bool fired = false;
    ax.setRequestHook([&](const AX::Element& element, std::string_view) {
        if (element == line && !fired) {
            fired = true;
            ax.setAttribute(window, "AXTitle", std::string("Renamed"));
        }
    });
    expectRefusal(read(), VazozerStatus::unavailable, "source.unverified",
                  "The window, document or permission changed or could not be revalidated; the observation was "
                  "discarded.");
}

TEST_F(AXReaderTests, CancellationAndLostTrust) {
    const auto line = staticText(window, "Text");
    staticText(window, "More");
    const std::string message = "Vazozer was cancelled or Accessibility permission changed during the read.";

    ax.setRequestHook([&](const AX::Element& element, std::string_view) {
        if (element == line) stop.request_stop();
    });
    expectRefusal(read(), VazozerStatus::unavailable, "permission.changed", message);

    stop = std::stop_source();
    ax.setRequestHook([&](const AX::Element& element, std::string_view) {
        if (element == line) ax.setTrusted(false);
    });
    expectRefusal(read(), VazozerStatus::unavailable, "permission.changed", message);

    ax.setRequestHook({});
    ax.setTrusted(true);
    stop.request_stop(); // before the read: it never waits on the main queue
    expectRefusal(read(), VazozerStatus::unavailable, "permission.changed", message);
}

TEST_F(AXReaderTests, PrivateBrowsingWindows) {
    frontmost(processID, "org.mozilla.firefox", "Firefox");
    ax.setAttribute(window, "AXTitle", std::string("Mozilla Firefox Private Browsing"));
    staticText(window, "Text");
    expectRefusal(read(), VazozerStatus::excluded, "excluded.privateIndicator",
                  "The window exposes a private browsing indicator.");
    EXPECT_EQ(ax.requestsFor("AXStringForRange").size(), 0u);
    frontmost(processID, "org.example.Editor", "Editor");
    EXPECT_EQ(read().status, VazozerStatus::captured); // not a web window
}

TEST_F(AXReaderTests, WebDocumentsAndDomainExclusions) {
    frontmost(processID, "org.mozilla.firefox", "Firefox");
    const auto page = webArea(window, "https://news.example/today", "News");
    staticText(page, "Headline");
    const auto elsewhere = webArea(window, "https://ads.example/", "Ad", {0, 900, 800, 100});
    staticText(elsewhere, "Advert");

    auto result = read();
    ASSERT_EQ(result.status, VazozerStatus::captured);
    EXPECT_EQ(texts(result), (std::vector<std::string>{"News", "Headline"})); // the page title is a label
    EXPECT_EQ(result.snapshot->source.documentURL, "https://news.example/today");
    EXPECT_EQ(result.snapshot->source.documentTitle, "News");
    EXPECT_EQ(codes(result.snapshot->diagnostics),
              (std::vector<std::string>{"visibility.offscreenDocuments", "source.webContextNonAtomic",
                                        "privacy.privateModeUnverified", "visibility.geometry", "order.ax"}));
    EXPECT_TRUE(result.snapshot->isComplete);

    auto policy = defaultPolicy();
    policy.excludedDomains = {"news.example"};
    expectRefusal(read(policy), VazozerStatus::excluded, "excluded.domain",
                  "The window contains an excluded document domain.");

    // Guarded by another domain: an incomplete pre-read probe refuses before any text is read.
    policy.excludedDomains = {"bank.example"};
    policy.maxNodes = 2;
    expectRefusal(read(policy), VazozerStatus::excluded, "excluded.domainUnverifiable",
                  "Domain exclusions cannot be verified for this surface; its capture is suspended.");

    // A traversal left incomplete (a text attribute fails) cannot authorize the text.
    policy.maxNodes = 2000;
    const auto line = ax.attribute(page, "AXChildren");
    ax.setAttributeError(std::get<AX::ElementList>(*line).front(), "AXDescription", AX::cannotComplete);
    expectRefusal(read(policy), VazozerStatus::excluded, "excluded.domainUnverifiable",
                  "Document domain exclusions could not authorize the text traversal; the observation was discarded.");
    // Without domain exclusions the same read is captured, incomplete.
    result = read();
    ASSERT_EQ(result.status, VazozerStatus::captured);
    EXPECT_FALSE(result.snapshot->isComplete);
}

TEST_F(AXReaderTests, NestedFramesAndDomainExclusions) {
    frontmost(processID, "org.mozilla.firefox", "Firefox");
    const auto page = webArea(window, "https://news.example/today", "News");
    staticText(page, "Headline");
    const auto frame = webArea(page, "https://widgets.example/w", "Widgets", {0, 300, 800, 200});
    staticText(frame, "Widget");

    // The frame is a document of the page, not a root: the probe and the walk must agree on that.
    auto policy = defaultPolicy();
    policy.excludedDomains = {"bank.example"};
    for (const auto& guard : {policy, defaultPolicy()}) {
        const auto result = read(guard);
        ASSERT_EQ(result.status, VazozerStatus::captured) << testing::PrintToString(codes(result.diagnostics));
        EXPECT_EQ(texts(result), (std::vector<std::string>{"News", "Headline", "Widgets", "Widget"}));
        EXPECT_EQ(result.snapshot->source.documentURL, "https://news.example/today");
        EXPECT_EQ(result.snapshot->source.documentTitle, "News");
        EXPECT_TRUE(result.snapshot->isComplete);
    }

    policy.excludedDomains = {"widgets.example"};
    expectRefusal(read(policy), VazozerStatus::excluded, "excluded.domain",
                  "The window contains an excluded document domain.");

    // A frame without URL cannot be checked against any excluded domain.
    ax.setAttribute(frame, "AXURL", AX::URLText{""});
    policy.excludedDomains = {"bank.example"};
    expectRefusal(read(policy), VazozerStatus::excluded, "excluded.domainUnverifiable",
                  "Domain exclusions cannot be verified for this surface; its capture is suspended.");
    EXPECT_EQ(read().status, VazozerStatus::captured);
}

TEST_F(AXReaderTests, PossiblyStaleDocumentTitle) {
    frontmost(processID, "org.mozilla.firefox", "Firefox");
    const auto page = webArea(window, "https://news.example/1", "News");
    staticText(page, "Headline");
    ASSERT_EQ(read().status, VazozerStatus::captured);
    ax.setAttribute(page, "AXURL", AX::URLText{"https://news.example/2"});
    const auto result = read();
    ASSERT_EQ(result.status, VazozerStatus::captured);
    EXPECT_EQ(result.snapshot->diagnostics.back().code, "source.possibleStaleDocumentTitle");
    EXPECT_FALSE(result.snapshot->isComplete);
}

TEST_F(AXReaderTests, AttributeFailuresAreCountedAndGrouped) {
    const auto box = group(window);
    staticText(box, "Text");
    ax.setAttributeError(box, "AXVisibleChildren", AX::cannotComplete);
    const auto result = read();
    ASSERT_EQ(result.status, VazozerStatus::captured);
    const auto diagnostics = result.snapshot->diagnostics;
    ASSERT_GE(diagnostics.size(), 2u);
    // The failed attribute, and the group's text left uncollected because its metadata is unverified.
    EXPECT_EQ(diagnostics[0], (VazozerDiagnostic{"ax.attributeErrors",
                                                 "Some AX attributes could not be verified; coverage may be incomplete.",
                                                 2}));
    EXPECT_EQ(diagnostics[1].code, "ax.attributeFailure.metadata.AXGroup.AXRole.unverifiedMetadata");
    EXPECT_EQ(diagnostics[2].code, "ax.attributeFailure.metadata.AXGroup.AXVisibleChildren.error-25204");
    EXPECT_EQ(diagnostics[2].count, 1);
    EXPECT_NE(find(diagnostics, "source.probePartial"), nullptr);
    EXPECT_FALSE(result.snapshot->isComplete);
    EXPECT_EQ(texts(result), std::vector<std::string>{"Text"}); // the element's other attributes still count
}

TEST_F(AXReaderTests, AtMostTwelveFailureGroupsPerRead) {
    // Thirteen elements with roles outside and inside the canonical set fail their text batch.
    const char* roles[] = {"AXStaticText", "AXButton", "AXCheckBox", "AXRadioButton", "AXMenuButton", "AXPopUpButton",
                           "AXColorWell", "AXLink", "AXCell", "AXRow", "AXImage", "AXMenuItem", "AXRuler"};
    for (const auto* role : roles) {
        const auto element = ax.addChild(window, role);
        place(element, {10, 10, 100, 20});
        ax.setAttribute(element, "AXTitle", std::string(role));
        ax.setAttributeError(element, "AXDescription", AX::failure);
    }
    const auto result = read();
    ASSERT_EQ(result.status, VazozerStatus::captured);
    const auto& diagnostics = result.snapshot->diagnostics;
    EXPECT_EQ(find(diagnostics, "ax.attributeErrors")->count, 13);
    int groups = 0;
    for (const auto& diagnostic : diagnostics)
        if (diagnostic.code.starts_with("ax.attributeFailure.text.")) ++groups;
    EXPECT_EQ(groups, 12);
    EXPECT_EQ(find(diagnostics, "ax.attributeFailure.detailsOmitted")->count, 1);
}

TEST_F(AXReaderTests, TextCollectionOfControls) {
    // A long text area read through ranges.
    const auto area = ax.addChild(window, "AXTextArea");
    place(area, {0, 0, 800, 300});
    ax.setAttribute(area, "AXNumberOfCharacters", std::int64_t{40000});
    ax.setRangeText(area, std::u16string(40000, u'a'));
    // An empty editable field, a field whose title repeats its value, and one without any value.
    const auto empty = ax.addChild(window, "AXTextField");
    ax.setAttribute(empty, "AXValue", std::string());
    ax.setSettable(empty, "AXValue", true);
    const auto query = ax.addChild(window, "AXTextField");
    ax.setAttribute(query, "AXValue", std::string("Query"));
    ax.setAttribute(query, "AXTitle", std::string("Query"));
    const auto opaque = ax.addChild(window, "AXTextArea");
    ax.setAttribute(opaque, "AXTitle", std::string("Comments"));

    auto policy = defaultPolicy();
    policy.maxCharacters = 100000;
    const auto result = read(policy);
    ASSERT_EQ(result.status, VazozerStatus::captured);
    std::vector<AX::Range> ranges;
    for (const auto& [element, parameter] : ax.requestsFor("AXStringForRange")) ranges.push_back(std::get<AX::Range>(*parameter));
    EXPECT_EQ(ranges, (std::vector<AX::Range>{{0, 16384}, {16384, 16384}, {32768, 7232}}));
    EXPECT_EQ(ids(result), (std::vector<std::string>{
                               "window/0/AXStringForRange/utf16:0", "window/0/AXStringForRange/utf16:16384",
                               "window/0/AXStringForRange/utf16:32768", "window/1/AXValue/utf16:0",
                               "window/2/AXValue/utf16:0", "window/3/AXTitle/utf16:0"}));
    const auto& blocks = result.snapshot->blocks;
    ASSERT_EQ(blocks.size(), 6u);
    EXPECT_EQ(blocks[0].kind, TextKind::reading);
    EXPECT_EQ(blocks[3].text, "");
    EXPECT_EQ(blocks[3].kind, TextKind::editing);
    EXPECT_EQ(blocks[5].kind, TextKind::label);
    EXPECT_EQ(find(result.snapshot->diagnostics, "text.valueUnavailable")->count, 1);
    EXPECT_FALSE(result.snapshot->isComplete);
}

TEST_F(AXReaderTests, ThinStaticTextAsksForRangeBounds) {
    const auto thin = staticText(window, "Clipped", {10, 10, 200, 1});
    ax.setParameterizedAnswer(thin, "AXBoundsForRange", AX::Answer{AX::success, AX::Value(AX::Rect{10, 900, 200, 20})});
    const auto unknown = staticText(window, "Unsure", {10, 40, 200, 1});
    auto result = read();
    ASSERT_EQ(result.status, VazozerStatus::captured);
    EXPECT_EQ(result.snapshot->blocks[0].visibility, TextVisibility::offscreen);
    EXPECT_EQ(result.snapshot->blocks[1].visibility, TextVisibility::unknown);
    const auto& diagnostics = result.snapshot->diagnostics;
    EXPECT_EQ(find(diagnostics, "visibility.textRangeBounds")->count, 1);
    EXPECT_EQ(find(diagnostics, "visibility.textRangeBoundsUnavailable")->count, 1);
    EXPECT_EQ(find(diagnostics, "visibility.ambiguousTextGeometry")->count, 1);
    EXPECT_TRUE(result.snapshot->isComplete);
    // Each bounds read waits at most 0.02 s, then the element's time-out is restored.
    std::vector<double> timeouts;
    for (const auto& [element, seconds] : ax.messagingTimeoutLog())
        if (element == thin || element == unknown) timeouts.push_back(seconds);
    EXPECT_EQ(timeouts, (std::vector<double>{0.02, 0, 0.02, 0}));
}

TEST_F(AXReaderTests, GeometryReadsShareATenthOfTheDuration) {
    // No bounds ever come back: each read waits out its whole time-out.
    for (int index = 0; index < 5; ++index)
        staticText(window, "Thin " + std::to_string(index), {10, 10.0 + index, 200, 1});
    ax.setRequestHook([&](const AX::Element& element, std::string_view name) {
        if (name == "AXBoundsForRange") clock.advance(ax.messagingTimeout(element).value_or(0));
    });
    auto policy = defaultPolicy();
    policy.maxDuration = 0.25;
    const auto result = read(policy);
    ASSERT_EQ(result.status, VazozerStatus::captured);
    std::vector<double> waits;
    for (const auto& [element, seconds] : ax.messagingTimeoutLog())
        if (seconds > 0) waits.push_back(seconds);
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_DOUBLE_EQ(waits[0], 0.02);
    EXPECT_NEAR(waits[1], 0.005, 1e-9);
    const auto& diagnostics = result.snapshot->diagnostics;
    EXPECT_EQ(find(diagnostics, "visibility.textRangeBoundsUnavailable")->count, 2);
    EXPECT_EQ(find(diagnostics, "visibility.textRangeBoundsBudget")->count, 3);
    EXPECT_EQ(find(diagnostics, "visibility.ambiguousTextGeometry")->count, 5);
}

TEST_F(AXReaderTests, LabelsOnlyAndNothingReadable) {
    auto result = read();
    EXPECT_EQ(result.status, VazozerStatus::unavailable);
    EXPECT_FALSE(result.snapshot.has_value());
    EXPECT_EQ(codes(result.diagnostics), (std::vector<std::string>{"source.documentUnknown", "visibility.geometry",
                                                                   "order.ax", "text.unavailable"}));
    EXPECT_EQ(result.diagnostics.back().message,
              "The authorized window exposed no readable text or empty editable field.");

    const auto button = ax.addChild(window, "AXButton");
    ax.setAttribute(button, "AXTitle", std::string("OK"));
    result = read();
    ASSERT_EQ(result.status, VazozerStatus::captured);
    EXPECT_EQ(codes(result.snapshot->diagnostics)[0], "text.labelsOnly");
    EXPECT_FALSE(result.snapshot->isComplete);
}

TEST_F(AXReaderTests, ManualAccessibilityExposure) {
    staticText(window, "Text");
    ax.setSettable(application, "AXManualAccessibility", true);
    auto result = read();
    ASSERT_EQ(result.status, VazozerStatus::captured);
    EXPECT_EQ(result.snapshot->diagnostics[0].code, "ax.manualAccessibilityEnabled");
    ASSERT_EQ(ax.writes().size(), 1u);
    EXPECT_EQ(std::get<2>(ax.writes()[0]), AX::Value(true));
    // Once it reads as true, nothing is written again.
    result = read();
    EXPECT_EQ(find(result.snapshot->diagnostics, "ax.manualAccessibilityEnabled"), nullptr);
    EXPECT_EQ(ax.writes().size(), 1u);

    ax.setAttribute(application, "AXManualAccessibility", false);
    ax.setWriteError(application, "AXManualAccessibility", AX::cannotComplete);
    result = read();
    EXPECT_EQ(result.snapshot->diagnostics[0],
              (VazozerDiagnostic{"ax.manualAccessibilityFailed",
                                 "The application advertised manual AX exposure, but enabling its tree failed; coverage "
                                 "can be limited.",
                                 std::nullopt}));
}

} // namespace
