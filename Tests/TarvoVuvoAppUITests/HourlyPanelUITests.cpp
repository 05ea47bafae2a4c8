// The chronicles panel drawn offscreen over a fake source, with a PNG of each state in the build
// folder: placeholders, a page of hours, the key sheet, the corrections list and the editor.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>

#include "AppUITestSupport.hpp"
#include "Platform/Clock.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "TarvoVuvoApp/Host/ObserverHost.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMemoryCoordinator.hpp"
#include "TarvoVuvoApp/UI/Corrections/LocalCorrectionViews.hpp"
#include "TarvoVuvoApp/UI/Hourly/HourlyMemoryView.hpp"
#include "TarvoVuvoApp/UI/TarvoVuvoApplication.hpp"
#include "TarvoVuvoApp/UI/TarvoWindow.hpp"
#include "TarvoVuvoApp/UI/Workspace/MemoryRootView.hpp"
#include "TarvoVuvoAppTests/HourlyPanelFakes.hpp"
#include "TarvoVuvoAppTests/ProcessPlatform.hpp"

namespace {

using namespace HourlyPanelFakes;
using AppUITests::savePNG;
using AppUITests::showsText;
using AppUITests::visibleTexts;
using TarvoVuvoApp::UI::HourlyMemoryView;
using UnderstandingEngine::LocalMemoryCorrection;
using Citation = UnderstandingEngine::HourlyMemoryCitation;

// Corrections kept in memory, for the corrections coordinator.
class NoteStore final : public LocalCorrectionStoring {
public:
    Platform::Task<Revision> humanCorrectionRevision() override { co_return Revision{.storeID = storeID, .epoch = 0}; }
    Platform::Task<std::vector<LocalMemoryCorrection>> humanCorrections(std::int64_t, std::int64_t) override {
        co_return kept;
    }
    Platform::Task<void> recordHumanCorrection(std::string, std::vector<Citation>, Platform::Date,
                                               Revision) override {
        co_return;
    }
    Platform::Task<void> replaceHumanCorrection(Platform::UUID, std::string, Platform::Date, Revision) override { co_return; }
    Platform::Task<void> deleteHumanCorrection(Platform::UUID, Revision) override { co_return; }

    Platform::UUID storeID = Platform::UUID::random();
    std::vector<LocalMemoryCorrection> kept;
};

bool startsWith(QWidget* root, const std::string& prefix) {
    const auto texts = visibleTexts(root);
    return std::any_of(texts.begin(), texts.end(), [&](const auto& text) { return text.starts_with(prefix); });
}

QPushButton* button(QWidget* root, const std::string& text, int index = 0) {
    for (auto* candidate : root->findChildren<QPushButton*>()) {
        if (candidate->isVisible() && candidate->text().toStdString() == text && index-- == 0) return candidate;
    }
    return nullptr;
}

class HourlyPanelUITests : public ::testing::Test {
protected:
    HourlyPanelUITests() {
        note.assertion.id = Platform::UUID::random();
        note.assertion.text = "The invoice went to Bob, not Alice.";
        note.assertion.createdAt = Platform::Date::fromSecondsSince1970(tenOClock + 7200);
        note.targets = {cite(event, "v1", {})};
        store->kept = {note};
    }

    std::unique_ptr<HourlyMemoryView> make(bool withCorrections = true) {
        HourlyMemoryView::Inputs inputs;
        inputs.source = source;
        inputs.openSource = [this](const Citation& citation) { opened.push_back(citation); };
        if (withCorrections) inputs.corrections = corrections;
        inputs.defaults = defaults;
        inputs.chooseKeyFile = [this](QWidget*) { return chosenFile; };
        auto view = std::make_unique<HourlyMemoryView>(std::move(inputs), queue, nullptr, router);
        view->resize(980, 760);
        view->show();
        settle();
        return view;
    }

    void settle() {
        for (int round = 0; round < 6; ++round) {
            queue.runUntilIdle();
            QCoreApplication::sendPostedEvents(nullptr, 0);
            QCoreApplication::processEvents();
        }
    }

    void publish() {
        source->changed();
        settle();
    }

    // A page: a current hour with statements, notes and people; a cancelled and a cut-short run;
    // an hour invalidated by a correction.
    void fillPage() {
        HourlyMemoryReport report;
        report.coverage = {14, 2, 1799.9};
        report.chronicle = {
            claim("c1", HourlyMemoryClaimKind::reading, "Drafted the quarterly invoice for Alice.",
                  {cite(event, "v1", 1, "invoice"), cite(event, "v1", 1, "again"), cite(event, "v1", 4)}),
            claim("c2", HourlyMemoryClaimKind::unobserved, "No observation between 10:40 and 10:50."),
        };
        auto declaration = claim("c3", HourlyMemoryClaimKind::humanAssertion, "hidden");
        declaration.correctionIDs = std::vector{note.assertion.id, Platform::UUID::random()};
        report.chronicle.push_back(declaration);
        UnderstandingEngine::HourlyMemoryEntityUpdate alice;
        alice.entity = "Alice";
        alice.claims = {claim("e1", HourlyMemoryClaimKind::editing, "Alice's address was typed.")};
        report.entityUpdates = {alice};

        auto corrected = hour("v4", tenOClock - 3 * 3600, HourlyMemoryState::needsRegeneration);
        corrected.invalidation = UnderstandingEngine::HourlyMemoryInvalidation::sourceCorrected;
        source->records_ = {hour("v1", tenOClock, HourlyMemoryState::current, report),
                            hour("v2", tenOClock - 3600, HourlyMemoryState::pending),
                            hour("v3", tenOClock - 2 * 3600, HourlyMemoryState::pending), corrected};
        source->audits_ = {{"v2", audit(AuditState::cancelled)}, {"v3", audit(AuditState::admitted)}};
        source->corrections_ = {{note.assertion.id, note}};
        source->spending_ = UnderstandingEngine::ModelSpendLedgerSnapshot{.maximumCostUSD = 48, .consumedUSD = 1.5, .remainingUSD = 46.5};
        source->older = true;
    }

    Platform::ManualClock clock{Platform::Date::fromSecondsSince1970(tenOClock + 7200)};
    Platform::ManualMainQueue queue{clock};
    std::shared_ptr<FakePanelSource> source = std::make_shared<FakePanelSource>();
    std::shared_ptr<Platform::InMemoryUserDefaults> defaults = std::make_shared<Platform::InMemoryUserDefaults>();
    std::shared_ptr<NoteStore> store = std::make_shared<NoteStore>();
    std::shared_ptr<LocalCorrectionCoordinator> corrections = LocalCorrectionCoordinator::make(
        queue, clock, store, []() -> Platform::Task<void> { co_return; }, []() -> Platform::Task<void> { co_return; },
        [](std::vector<Citation>, std::stop_token) -> Platform::Task<void> { co_return; }, [] {}, [] {});
    QuitSheetRouter router;
    Platform::UUID event = Platform::UUID::random();
    LocalMemoryCorrection note;
    std::vector<Citation> opened;
    std::optional<std::filesystem::path> chosenFile;
};

TEST_F(HourlyPanelUITests, PlaceholderFollowsTheIndexAndRefreshesOnAppearance) {
    source->indexReady = false;
    auto view = make();
    EXPECT_EQ(source->calls, std::vector<std::string>{"refresh"});
    EXPECT_TRUE(showsText(view.get(), "Preparing local sources"));
    EXPECT_TRUE(showsText(view.get(), "Chronicles will be verified once the index is prepared. Vazozer remains independent."));
    EXPECT_TRUE(showsText(view.get(), "Paused · no automatic processing"));
    EXPECT_FALSE(button(view.get(), "Previous hours"));
    EXPECT_TRUE(savePNG(view.get(), "hourly-panel-preparing.png"));

    source->indexReady = true;
    publish();
    EXPECT_TRUE(showsText(view.get(), "Your hourly chronicles"));
    EXPECT_TRUE(showsText(view.get(), "Activate the chronicles to summarize closed hours. Observations remain available in Activity."));
    EXPECT_TRUE(savePNG(view.get(), "hourly-panel-empty.png"));
}

TEST_F(HourlyPanelUITests, PageOfHoursWithStatusesSourcesAndRetries) {
    source->active = true;
    fillPage();
    auto view = make();
    for (const char* text : {"Current", "Drafted the quarterly invoice for Alice.", "Source text", "Observation limit",
                             "Later human declaration", "The invoice went to Bob, not Alice.",
                             "14 observations · 2 revisits · 1799 s of observed presence", "Corrected · to regenerate",
                             "The previous content is invalidated by a correction.",
                             "Ceilings: 5 $ per day · 60 $ per month · global ledger 48 $ (1.5000 $ committed, 46.5000 $ available)"}) {
        EXPECT_TRUE(showsText(view.get(), text)) << text;
    }
    for (const char* text : {"Corrected source 1", "Edit my note", "Previous hours", "Correct", "My corrections", "Pause"}) {
        EXPECT_TRUE(button(view.get(), text)) << text;
    }
    EXPECT_FALSE(showsText(view.get(), "hidden"));
    EXPECT_FALSE(button(view.get(), "Back to recent hours"));
    EXPECT_FALSE(showsText(view.get(), "Alice's address was typed.")); // the group starts closed
    // One button per distinct passage: the repeated block shows once.
    EXPECT_TRUE(button(view.get(), "Source 2"));
    EXPECT_FALSE(button(view.get(), "Source 3"));
    // The cancelled run and the one cut short both wait for an explicit retry.
    const auto texts = visibleTexts(view.get());
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Attempt to resume"), 2);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string(HourlyMemoryPanel::retryNote)), 2);
    EXPECT_TRUE(savePNG(view.get(), "hourly-panel-page.png"));

    button(view.get(), "Source 1")->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].quote, "invoice"); // the first citation of the passage, unchanged
    button(view.get(), "Retry this hour", 1)->click();
    settle();
    EXPECT_EQ(source->calls.back(), "retry " + std::to_string(static_cast<long long>(tenOClock - 2 * 3600)));

    source->active = false;
    publish();
    EXPECT_FALSE(button(view.get(), "Retry this hour")->isEnabled());
    source->olderPage = true;
    publish();
    button(view.get(), "Back to recent hours")->click();
    settle();
    EXPECT_EQ(source->calls.back(), "showRecent");
}

TEST_F(HourlyPanelUITests, BusyControlsShowTheCoordinatorsState) {
    source->active = true;
    source->working = true;
    source->clearing = true;
    source->nextRun = clock.now();
    source->error_ = "The chronicles cannot run: the store is unavailable.";
    source->notice_ = "Catching up on 3 hours.";
    source->pendingCorrection = true;
    auto view = make();
    EXPECT_TRUE(showsText(view.get(), "Preparing the chronicle…"));
    EXPECT_FALSE(startsWith(view.get(), "Vuvo check: "));
    EXPECT_TRUE(showsText(view.get(), "The chronicles cannot run: the store is unavailable."));
    EXPECT_TRUE(showsText(view.get(), "Catching up on 3 hours."));
    EXPECT_TRUE(showsText(view.get(), std::string(HourlyMemoryPanel::correctionPendingText)));
    for (const char* disabled : {"Pause", "Refresh", "API key…", "Add an API key…"}) {
        if (auto* found = button(view.get(), disabled)) EXPECT_FALSE(found->isEnabled()) << disabled;
    }
    EXPECT_TRUE(button(view.get(), "My corrections")->isEnabled());
    EXPECT_TRUE(savePNG(view.get(), "hourly-panel-busy.png"));

    source->working = false;
    source->clearing = false;
    publish();
    EXPECT_TRUE(startsWith(view.get(), "Vuvo check: "));
    button(view.get(), "Pause")->click();
    settle();
    EXPECT_EQ(source->calls.back(), "pause");
}

TEST_F(HourlyPanelUITests, KeySheetGoesThroughTheSourceAndStoresCeilingsAsEntered) {
    auto view = make();
    button(view.get(), "Add an API key…")->click();
    settle();
    auto* sheet = view->credentialsSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(showsText(sheet, "The key stays in memory inside the application. The global ledger of this goal stays capped at 48 USD."));
    EXPECT_EQ(sheet->dailyField()->text(), "5");
    EXPECT_EQ(sheet->monthlyField()->text(), "60");

    sheet->keyField()->setText("sk-secret-123");
    Q_EMIT sheet->keyField()->textEdited(sheet->keyField()->text());
    EXPECT_EQ(source->key, "sk-secret-123");
    EXPECT_EQ(sheet->keyField()->echoMode(), QLineEdit::Password);
    EXPECT_NE(sheet->keyField()->displayText(), "sk-secret-123");
    EXPECT_FALSE(showsText(sheet, "sk-secret-123"));

    sheet->dailyField()->setText("100");
    Q_EMIT sheet->dailyField()->textEdited("100");
    sheet->monthlyField()->setText("twelve");
    Q_EMIT sheet->monthlyField()->textEdited("twelve");
    EXPECT_EQ(defaults->number(TarvoGoalModelBudget::dailyCapKey), 100);
    EXPECT_FALSE(defaults->value(TarvoGoalModelBudget::monthlyCapKey)); // not a number: nothing stored
    EXPECT_TRUE(savePNG(sheet, "hourly-panel-key-sheet.png"));

    // Cancelling the open panel changes nothing; a chosen file goes to the key loading.
    button(sheet, "Load from a .env file…")->click();
    settle();
    EXPECT_EQ(source->calls, std::vector<std::string>{"refresh"});
    chosenFile = "/tmp/keys/.env";
    button(sheet, "Load from a .env file…")->click();
    settle();
    EXPECT_EQ(source->calls.back(), "loadKey /tmp/keys/.env");
    EXPECT_TRUE(sheet->isVisible());

    button(sheet, "Forget the key")->click();
    EXPECT_EQ(source->key, "");
    button(sheet, "Done")->click();
    settle();
    EXPECT_FALSE(view->credentialsSheet());

    source->spending_ = UnderstandingEngine::ModelSpendLedgerSnapshot{.maximumCostUSD = 48};
    publish();
    EXPECT_TRUE(showsText(view.get(), "Ceilings: 48 $ per day · 60 $ per month · global ledger 48 $ (0.0000 $ committed, 0.0000 $ available)"));
    EXPECT_TRUE(button(view.get(), "Add an API key…"));
}

TEST_F(HourlyPanelUITests, ManagedAccessAndNoCorrectionsHideTheirButtons) {
    source->managed = true;
    fillPage();
    auto view = make(/*withCorrections=*/false);
    EXPECT_FALSE(button(view.get(), "Add an API key…"));
    EXPECT_FALSE(button(view.get(), "My corrections"));
    EXPECT_FALSE(button(view.get(), "Correct"));
    EXPECT_FALSE(button(view.get(), "Edit my note"));
    EXPECT_TRUE(button(view.get(), "Source 1"));
}

TEST_F(HourlyPanelUITests, CorrectOpensTheEditorWhichAnInvalidationCloses) {
    source->active = true;
    fillPage();
    auto view = make();
    button(view.get(), "Correct")->click();
    settle();
    auto* editor = view->correctionEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->draft().title, "Drafted the quarterly invoice for Alice.");
    EXPECT_EQ(editor->draft().targets, std::vector{cite(event, "v1", {})});
    EXPECT_FALSE(editor->draft().replacingID);
    EXPECT_TRUE(savePNG(editor, "hourly-panel-correct.png"));

    corrections->invalidate();
    settle();
    EXPECT_FALSE(view->correctionEditor());

    button(view.get(), "Edit my note")->click();
    settle();
    ASSERT_TRUE(view->correctionEditor());
    EXPECT_EQ(view->correctionEditor()->draft().replacingID, note.assertion.id);
    EXPECT_EQ(view->correctionEditor()->draft().title, "Saved correction");
}

TEST_F(HourlyPanelUITests, MyCorrectionsSheetHoldsAReadOnlyQuitRegistration) {
    auto view = make();
    button(view.get(), "My corrections")->click();
    settle();
    ASSERT_TRUE(view->correctionsSheet());
    EXPECT_TRUE(view->correctionsSheet()->isVisible());
    EXPECT_EQ(router.openSheetCount(), 1u);
    EXPECT_TRUE(showsText(view->correctionsSheet(), "The invoice went to Bob, not Alice."));
    EXPECT_TRUE(savePNG(view->correctionsSheet(), "hourly-panel-my-corrections.png"));

    // A quit closes the read-only list and goes on.
    bool quit = false;
    router.routeTermination([&] { quit = true; });
    settle();
    EXPECT_TRUE(quit);
    EXPECT_FALSE(view->correctionsSheet());
    EXPECT_EQ(router.openSheetCount(), 0u);
}

// The application over a real host in a private folder: the workspace's chronicles section.
class HourlyPanelApplication : public ::testing::Test, protected EntryTests::ProcessPlatform {
protected:
    ~HourlyPanelApplication() override {
        application.reset();
        settle();
    }

    void settle() {
        for (int round = 0; round < 10; ++round) {
            const auto ran = queue.runUntilIdle();
            QCoreApplication::sendPostedEvents(nullptr, 0);
            QCoreApplication::processEvents();
            if (ran == 0) break;
        }
    }

    std::unique_ptr<TarvoVuvoApp::UI::TarvoVuvoApplication> application;
};

TEST_F(HourlyPanelApplication, TheChroniclesSectionShowsThePanelAndItsKeyGivesModelAccess) {
    application = std::make_unique<TarvoVuvoApp::UI::TarvoVuvoApplication>(TarvoVuvoApp::UI::TarvoVuvoApplication::Services{
        queue, background, accessibility, workspace, paths, defaults, bundle, {"TarvoVuvo"}});
    application->launch();
    settle();
    auto* main = application->window("memory-inspector");
    auto* root = qobject_cast<TarvoVuvoApp::UI::MemoryRootView*>(main->centralWidget());
    ASSERT_NE(root, nullptr);
    root->model().select(TarvoVuvoApp::TarvoNavigation::chronicles);
    settle();
    auto* panel = dynamic_cast<HourlyMemoryView*>(root->page());
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(button(panel, "My corrections"));
    EXPECT_TRUE(savePNG(main, "main-window-chronicles.png"));

    const auto hourly = TarvoVuvoApp::ObserverHost::current()->hourly();
    ASSERT_TRUE(hourly);
    EXPECT_FALSE(hourly->managedAccessReady());
    EXPECT_FALSE(hourly->hasModelAccess());
    button(panel, "Add an API key…")->click();
    settle();
    auto* sheet = panel->credentialsSheet();
    ASSERT_TRUE(sheet);
    sheet->keyField()->setText("sk-typed");
    Q_EMIT sheet->keyField()->textEdited(sheet->keyField()->text());
    EXPECT_TRUE(hourly->hasModelAccess());
    button(sheet, "Done")->click();
    settle();
}

} // namespace
