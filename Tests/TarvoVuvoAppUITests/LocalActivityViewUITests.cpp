// The Journal page drawn offscreen over a scripted page model: the list states, the cards and
// their source chooser, the bottom bar, the observation and source sheets with the quit router,
// the start of a correction, and one PNG per state in the build folder.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "AppUITestSupport.hpp"
#include "CorrectionStoreFake.hpp"
#include "Platform/Clock.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/TarvoLocalization.hpp"
#include "Platform/UserDefaults.hpp"
#include "TarvoVuvoApp/ActivityPage/LocalActivityPageModel.hpp"
#include "TarvoVuvoApp/Corrections/LocalCorrectionCoordinator.hpp"
#include "TarvoVuvoApp/Entry/QuitSheetRouter.hpp"
#include "TarvoVuvoApp/UI/Activity/ActivityDisclosure.hpp"
#include "TarvoVuvoApp/UI/Activity/LocalActivityDetailView.hpp"
#include "TarvoVuvoApp/Host/MainQueueLatch.hpp"
#include "TarvoVuvoApp/UI/Activity/LocalActivityView.hpp"
#include "TarvoVuvoApp/UI/Corrections/LocalCorrectionViews.hpp"
#include "TarvoVuvoApp/UI/InterfaceLanguage.hpp"
#include "VazozerCore/VazozerRecord.hpp"

namespace {

using AppUITests::showsText;
using TarvoVuvoApp::QuitSheetRouter;
using TarvoVuvoApp::UI::LocalActivityView;
using UnderstandingEngine::LocalVazozerBlock;
using UnderstandingEngine::LocalVazozerContent;
using UnderstandingEngine::LocalVazozerDetail;
using UnderstandingEngine::LocalVazozerEntry;
using VazozerCore::TextKind;
using VazozerCore::VazozerStatus;

// The coordinator as a script: tests set its values and publish them.
class FakePageModel final : public TarvoVuvoApp::LocalActivityPageModel {
public:
    std::vector<LocalVazozerEntry> entriesValue;
    std::optional<UnderstandingEngine::LocalVazozerIndexSummary> summaryValue;
    std::vector<UnderstandingEngine::LocalTimeEntry> timeValue;
    std::vector<VazozerCore::VazozerDiagnostic> diagnosticsValue;
    bool refreshing = false;
    std::optional<std::string> errorValue;
    std::string queryValue;
    std::optional<Platform::UUID> selected;
    std::optional<LocalVazozerDetail> detail;
    std::optional<VazozerCore::VazozerRecord> record;
    std::optional<VazozerCore::VazozerRecord> journalRecord; // what openSource finds
    int refreshes = 0;
    std::vector<std::optional<Platform::UUID>> selections;

    void publish() { notifyChanged(); }

    const std::vector<LocalVazozerEntry>& entries() const override { return entriesValue; }
    const std::optional<UnderstandingEngine::LocalVazozerIndexSummary>& summary() const override { return summaryValue; }
    const std::vector<UnderstandingEngine::LocalTimeEntry>& time() const override { return timeValue; }
    const std::vector<VazozerCore::VazozerDiagnostic>& diagnostics() const override { return diagnosticsValue; }
    bool isRefreshing() const override { return refreshing; }
    const std::optional<std::string>& error() const override { return errorValue; }
    const std::string& query() const override { return queryValue; }
    void setQuery(std::string query) override {
        queryValue = std::move(query);
        notifyChanged();
    }
    const std::optional<Platform::UUID>& selectedID() const override { return selected; }
    void setSelectedID(std::optional<Platform::UUID> id) override {
        selections.push_back(id);
        if (id != selected) {
            detail.reset();
            record.reset();
        }
        selected = id;
        notifyChanged();
    }
    const std::optional<LocalVazozerDetail>& selectedDetail() const override { return detail; }
    const std::optional<VazozerCore::VazozerRecord>& sourceRecord() const override { return record; }
    Platform::Task<void> openSource() override {
        record = journalRecord;
        notifyChanged();
        co_return;
    }
    void closeSource() override {
        record.reset();
        notifyChanged();
    }
    Platform::Task<void> refresh() override {
        ++refreshes;
        co_return;
    }
};

Platform::UUID idNumber(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
    return *Platform::UUID::parse(text);
}

const Platform::UUID snapshotRecord = idNumber(500);
// 2026-03-02 13:02:07 UTC.
constexpr double at = 1772456527;

LocalVazozerEntry entry(int n, double timestamp, const char* app, const char* title,
                        VazozerStatus status = VazozerStatus::captured) {
    LocalVazozerEntry made;
    made.id = idNumber(n);
    made.timestamp = Platform::Date::fromSecondsSince1970(timestamp);
    made.status = status;
    made.app = app;
    made.title = title;
    made.snapshotKey = std::string("key-") + title;
    made.snapshotRecordID = snapshotRecord;
    made.bodyVersion = "v1";
    made.sightingCount = 3;
    return made;
}

LocalVazozerBlock block(const std::string& path, const std::string& attribute, TextKind kind, const std::string& role,
                        const std::string& text, bool focused = false) {
    LocalVazozerBlock made;
    made.blockIDs = {path + "/" + attribute};
    made.text = text;
    made.kind = kind;
    made.role = role;
    made.attribute = attribute;
    made.isFocused = focused;
    return made;
}

// The detail view on show in a sheet (one replaced a moment ago may still await deletion).
TarvoVuvoApp::UI::LocalActivityDetailView* shownDetail(QDialog* sheet) {
    for (auto* detail : sheet->findChildren<TarvoVuvoApp::UI::LocalActivityDetailView*>()) {
        if (detail->isVisibleTo(sheet)) return detail;
    }
    return nullptr;
}

// The titles of the disclosure groups on show under `root`.
bool showsDisclosure(const QWidget* root, const std::string& title) {
    for (auto* group : root->findChildren<TarvoVuvoApp::UI::ActivityDisclosure*>()) {
        if (group->isVisibleTo(root->window()) && group->button()->text().toStdString() == title) return true;
    }
    return false;
}

class UILocalActivity : public ::testing::Test {
protected:
    Platform::ManualClock clock;
    Platform::ManualMainQueue queue{clock};
    std::shared_ptr<Platform::InMemoryUserDefaults> defaults = std::make_shared<Platform::InMemoryUserDefaults>();
    TarvoVuvoApp::UI::InterfaceLanguage language{defaults, queue};
    QuitSheetRouter router;
    std::shared_ptr<FakePageModel> model = std::make_shared<FakePageModel>();
    std::shared_ptr<TarvoVuvoApp::LocalCorrectionCoordinator> corrections;
    std::shared_ptr<CorrectionsUITesting::MemoryStore> correctionStore;
    // While set, a change of the corrections waits in its pause.
    std::shared_ptr<TarvoVuvoApp::MainQueueLatch> pauseHold;
    std::vector<TarvoVuvoApp::LocalCorrectionDraft> editorsMade;
    const TarvoVuvoApp::ActivityDates::Context dates{"en_US", "Europe/Paris"};

    std::unique_ptr<LocalActivityView> makeView(double redrawInterval = 0) {
        LocalActivityView::Members members;
        members.model = model;
        members.redrawInterval = redrawInterval;
        members.makeSourceView = [](const VazozerCore::VazozerRecord& record, QWidget* parent) -> QWidget* {
            auto* label = new QLabel(QString::fromStdString("record " + record.id.uuidString()), parent);
            label->setObjectName(QStringLiteral("record-view"));
            return label;
        };
        members.corrections = corrections;
        members.makeCorrectionEditor = [this](const TarvoVuvoApp::LocalCorrectionDraft& draft, QWidget* parent) -> QDialog* {
            editorsMade.push_back(draft);
            auto* editor = new TarvoVuvoApp::UI::LocalCorrectionEditor(corrections, draft, queue, parent, router);
            editor->setAttribute(Qt::WA_DeleteOnClose);
            return editor;
        };
        auto view = std::make_unique<LocalActivityView>(std::move(members), queue, language, router, dates);
        view->resize(1100, 760);
        view->show();
        settle();
        return view;
    }

    void settle() {
        for (int round = 0; round < 5; ++round) {
            queue.runUntilIdle();
            QCoreApplication::sendPostedEvents(nullptr, 0);
            QCoreApplication::processEvents();
        }
    }

    // Two groups today (one of three sightings, one single revisit) and one group the day before.
    void fillJournal() {
        model->entriesValue = {entry(1, at + 240, "Terminal", "build"), entry(2, at + 100, "Terminal", "build"),
                               entry(3, at, "Terminal", "build"),
                               entry(4, at - 1000, "Text Editor", "notes.txt", VazozerStatus::unchanged),
                               entry(5, at - 86400, "Files", "Downloads")};
        model->summaryValue = UnderstandingEngine::LocalVazozerIndexSummary{208, 1532, 11520};
        model->timeValue = {{Platform::Date(), "Terminal", std::nullopt, std::nullopt, 600},
                            {Platform::Date(), "Files", std::nullopt, "Downloads", 42}};
    }

    // The corrections over a store in memory, every source valid.
    void useCorrections() {
        correctionStore = std::make_shared<CorrectionsUITesting::MemoryStore>();
        corrections = TarvoVuvoApp::LocalCorrectionCoordinator::make(
            queue, clock, correctionStore,
            [this]() -> Platform::Task<void> {
                if (auto hold = pauseHold) co_await hold->wait();
            },
            []() -> Platform::Task<void> { co_return; },
            [](std::vector<UnderstandingEngine::HourlyMemoryCitation>, std::stop_token) -> Platform::Task<void> { co_return; },
            [] {}, [] {});
    }

    // Types `text` into the open editor and presses Save.
    void saveCorrection(LocalActivityView& view, const QString& text) {
        auto* editor = dynamic_cast<TarvoVuvoApp::UI::LocalCorrectionEditor*>(view.correctionEditor());
        ASSERT_NE(editor, nullptr);
        editor->textBox()->setPlainText(text);
        editor->saveButton()->click();
        settle();
    }

    void select(int n, std::optional<LocalVazozerDetail> detail) {
        model->setSelectedID(idNumber(n));
        model->detail = std::move(detail);
        model->publish();
        settle();
    }
};

TEST_F(UILocalActivity, AnEmptyIndexAndASearchWithoutResultExplainThemselves) {
    auto view = makeView();
    EXPECT_TRUE(showsText(view.get(), "Journal"));
    EXPECT_TRUE(showsText(view.get(), "Your activity, remembered on this computer."));
    EXPECT_TRUE(showsText(view.get(), "No observation"));
    EXPECT_TRUE(showsText(view.get(), "Activity appears here after the first observations."));
    EXPECT_TRUE(showsText(view.get(), "Search on this computer · no AI call"));
    EXPECT_EQ(view->footerBar()->findChild<TarvoVuvoApp::UI::ActivityDisclosure*>(), nullptr);
    EXPECT_TRUE(AppUITests::savePNG(view.get(), "activity-empty.png"));

    model->refreshing = true;
    model->publish();
    settle();
    EXPECT_TRUE(showsText(view.get(), "Reading the journal…"));
    EXPECT_FALSE(view->refreshButton()->isEnabled());

    // Typing goes to the model; a failed search shows its error in the bottom bar.
    view->searchField()->setFocus();
    view->searchField()->insert(QStringLiteral("zzz"));
    EXPECT_EQ(model->queryValue, "zzz");
    model->refreshing = false;
    model->errorValue = "The local search did not succeed. Try a few shorter words or refresh the activity.";
    model->publish();
    settle();
    EXPECT_TRUE(showsText(view.get(), "No observation"));
    EXPECT_TRUE(showsText(view.get(), "Try a word present in the text, the title or the application name."));
    EXPECT_TRUE(showsText(view.get(), *model->errorValue));
    EXPECT_TRUE(AppUITests::savePNG(view.get(), "activity-search-no-result.png"));

    // The interface language switches every text at once.
    defaults->setString(Platform::TarvoLocalization::interfaceLanguageKey, "fr");
    settle();
    EXPECT_TRUE(showsText(view.get(), "Aucune observation"));
    EXPECT_EQ(view->refreshButton()->text().toStdString(), "Actualiser");
    EXPECT_TRUE(showsText(view.get(), "La recherche locale n’a pas abouti. Essayez quelques mots plus courts ou actualisez l’activité."));
}

TEST_F(UILocalActivity, ADayOfGroupsShowsCardsDividersAndTheBottomBar) {
    fillJournal();
    auto view = makeView();
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("empty-journal"))->isVisible());
    const auto headings = view->listArea()->findChildren<QLabel*>(QStringLiteral("day-heading"));
    ASSERT_EQ(headings.size(), 2);
    EXPECT_EQ(headings[0]->text().toStdString(), "Monday, March 2");
    EXPECT_EQ(headings[1]->text().toStdString(), "Sunday, March 1");
    ASSERT_EQ(view->cards().size(), 3u);
    ASSERT_EQ(view->sourceChoosers().size(), 1u);
    EXPECT_TRUE(showsText(view->listArea(), "3 visits"));
    EXPECT_TRUE(showsText(view->listArea(), "· Revisit"));
    EXPECT_TRUE(showsText(view->listArea(), "1532 visits · 208 distinct texts · 3 h 12 min of observed presence") ||
                showsText(view.get(), "1532 visits · 208 distinct texts · 3 h 12 min of observed presence"));
    auto* timeGroup = view->footerBar()->findChild<TarvoVuvoApp::UI::ActivityDisclosure*>();
    ASSERT_NE(timeGroup, nullptr);
    EXPECT_EQ(timeGroup->button()->text().toStdString(), "Time per application");
    EXPECT_FALSE(timeGroup->isExpanded());
    timeGroup->setExpanded(true);
    settle();
    EXPECT_TRUE(showsText(view->footerBar(), "10 min 0 s"));
    EXPECT_TRUE(showsText(view->footerBar(), "Files"));
    EXPECT_TRUE(AppUITests::savePNG(view.get(), "activity-day-of-groups.png"));

    // A card opens its newest sighting; the chooser lists all three and checks the selected one.
    view->cards()[0]->click();
    settle();
    EXPECT_EQ(model->selected, idNumber(1));
    auto* menu = view->sourceChoosers()[0]->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    emit menu->aboutToShow();
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text().toStdString(), "Saved observation · 14:06:07");
    EXPECT_FALSE(actions[0]->icon().isNull());
    EXPECT_TRUE(actions[2]->icon().isNull());
    actions[2]->trigger();
    settle();
    EXPECT_EQ(model->selected, idNumber(3));

    // Exactly 100 entries say the list is cut.
    model->setSelectedID(std::nullopt);
    model->entriesValue.resize(100, entry(9, at - 5000, "Files", "x"));
    model->publish();
    settle();
    EXPECT_TRUE(showsText(view.get(), "The 100 most recent observations are shown."));
}

// The layout item holding a widget, searched through its parent's nested layouts.
QLayoutItem* layoutItemOf(QWidget* widget) {
    std::function<QLayoutItem*(QLayout*)> search = [&](QLayout* layout) -> QLayoutItem* {
        for (int index = 0; layout && index < layout->count(); ++index) {
            auto* item = layout->itemAt(index);
            if (item->widget() == widget) return item;
            if (auto* found = search(item->layout())) return found;
        }
        return nullptr;
    };
    return widget->parentWidget() ? search(widget->parentWidget()->layout()) : nullptr;
}

// Each capture changes the entries: the rows of groups that keep an entry stay the same widgets,
// a new group takes the row of a group gone before any row is made, and a hidden page draws
// nothing until it shows again.
TEST_F(UILocalActivity, NewSightingsKeepTheRowsAndAHiddenPageWaitsToRedraw) {
    fillJournal();
    auto view = makeView();
    const auto before = view->rows();
    ASSERT_EQ(before.size(), 3u);
    std::vector<QLayoutItem*> itemsBefore;
    for (auto* row : before) itemsBefore.push_back(layoutItemOf(row));

    // A sighting joining the newest group: same three rows, the count and the chooser follow.
    model->entriesValue.insert(model->entriesValue.begin(), entry(6, at + 290, "Terminal", "build"));
    model->publish();
    settle();
    EXPECT_EQ(view->rows(), before);
    // Rows in the same places stay in the layout as they were (their measured heights kept).
    for (std::size_t index = 0; index < before.size(); ++index) EXPECT_EQ(layoutItemOf(before[index]), itemsBefore[index]);
    EXPECT_TRUE(showsText(view->listArea(), "4 visits"));
    EXPECT_FALSE(showsText(view->listArea(), "3 visits"));
    emit view->sourceChoosers()[0]->findChild<QMenu*>()->aboutToShow();
    EXPECT_EQ(view->sourceChoosers()[0]->findChild<QMenu*>()->actions().size(), 4);
    view->cards()[0]->click();
    settle();
    EXPECT_EQ(model->selected, idNumber(6));
    model->setSelectedID(std::nullopt);
    settle();

    // A new group on top while another goes: the gone group's row shows the new one, drawn anew.
    model->entriesValue.insert(model->entriesValue.begin(), entry(7, at + 400, "Files", "Pictures"));
    std::erase_if(model->entriesValue, [](const LocalVazozerEntry& made) { return made.id == idNumber(4); });
    model->publish();
    settle();
    auto after = view->rows();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], before[1]);
    EXPECT_EQ(after[1], before[0]);
    EXPECT_EQ(after[2], before[2]);
    EXPECT_EQ(view->cards().size(), 3u);
    EXPECT_FALSE(showsText(view->listArea(), "· Revisit"));
    EXPECT_TRUE(showsText(view->listArea(), "Pictures"));
    const auto cards = view->cards();
    EXPECT_EQ(std::count_if(cards.begin(), cards.end(), [&](auto* card) { return card->isVisibleTo(view.get()); }), 3);
    EXPECT_EQ(view->listArea()->findChildren<QLabel*>(QStringLiteral("day-heading")).size(), 2);

    // Hidden, the page leaves its rows as they were; shown again, it catches up.
    view->hide();
    model->entriesValue.insert(model->entriesValue.begin(), entry(8, at + 900, "Terminal", "tests"));
    model->publish();
    settle();
    EXPECT_EQ(view->rows(), after);
    for (auto* label : view->listArea()->findChildren<QLabel*>()) EXPECT_NE(label->text().toStdString(), "tests");
    view->show();
    settle();
    ASSERT_EQ(view->rows().size(), 4u);
    EXPECT_EQ(view->rows()[1], after[0]);
    EXPECT_TRUE(showsText(view->listArea(), "tests"));
}

// Changes that follow one another within the interval are drawn together at its end; the first
// is drawn at once.
TEST_F(UILocalActivity, ChangesInQuickSuccessionAreDrawnTogether) {
    fillJournal();
    auto view = makeView(0.2);
    ASSERT_EQ(view->rows().size(), 3u);

    model->entriesValue.insert(model->entriesValue.begin(), entry(6, at + 400, "Files", "Pictures"));
    model->publish();
    settle();
    EXPECT_TRUE(showsText(view->listArea(), "Pictures"));

    model->entriesValue.insert(model->entriesValue.begin(), entry(7, at + 500, "Files", "Documents"));
    model->refreshing = true;
    model->publish();
    settle();
    // The progress indicator and the refresh button follow a pass at once.
    auto* busy = view->findChild<QProgressBar*>();
    ASSERT_NE(busy, nullptr);
    EXPECT_TRUE(busy->isVisible());
    EXPECT_FALSE(view->refreshButton()->isEnabled());
    model->entriesValue.insert(model->entriesValue.begin(), entry(8, at + 600, "Files", "Music"));
    model->refreshing = false;
    model->publish();
    settle();
    EXPECT_FALSE(busy->isVisible());
    EXPECT_TRUE(view->refreshButton()->isEnabled());
    EXPECT_FALSE(showsText(view->listArea(), "Documents"));
    EXPECT_FALSE(showsText(view->listArea(), "Music"));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!showsText(view->listArea(), "Music") && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        settle();
    }
    EXPECT_TRUE(showsText(view->listArea(), "Music"));
    EXPECT_TRUE(showsText(view->listArea(), "Documents"));
}

TEST_F(UILocalActivity, TheObservationSheetReadsThenShowsTheDetailAndItsSourceAndQuitClosesThemInOrder) {
    fillJournal();
    auto view = makeView();
    view->cards()[1]->click();
    settle();
    ASSERT_NE(view->observationSheet(), nullptr);
    EXPECT_TRUE(showsText(view->observationSheet(), "Reading observation…"));
    EXPECT_EQ(router.openSheetCount(), 1u);

    model->errorValue = "This observation could not be opened. Refresh the activity.";
    model->publish();
    settle();
    EXPECT_TRUE(showsText(view->observationSheet(), "Observation unavailable"));

    LocalVazozerContent content;
    content.source.appName = "Text Editor";
    content.blocks = {block("window/0", "AXValue", TextKind::reading, "AXStaticText", "Dear diary")};
    model->errorValue.reset();
    model->detail = LocalVazozerDetail{model->entriesValue[3], content};
    model->journalRecord = VazozerCore::VazozerRecord{};
    model->journalRecord->id = idNumber(4);
    model->publish();
    settle();
    auto* detail = shownDetail(view->observationSheet());
    ASSERT_NE(detail, nullptr);
    EXPECT_TRUE(showsText(detail, "Dear diary"));

    detail->viewSourceButton()->click();
    settle();
    ASSERT_NE(view->sourceSheet(), nullptr);
    EXPECT_NE(view->sourceSheet()->findChild<QLabel*>(QStringLiteral("record-view")), nullptr);
    EXPECT_EQ(router.openSheetCount(), 2u);

    // A quit closes the source sheet (the most recent), then the observation sheet.
    bool continued = false;
    EXPECT_EQ(router.routeTermination([&] { continued = true; }), QuitSheetRouter::TerminationRoute::closingSheet);
    settle();
    EXPECT_TRUE(continued);
    EXPECT_EQ(view->sourceSheet(), nullptr);
    EXPECT_FALSE(model->record);
    ASSERT_NE(view->observationSheet(), nullptr);
    continued = false;
    EXPECT_EQ(router.routeTermination([&] { continued = true; }), QuitSheetRouter::TerminationRoute::closingSheet);
    settle();
    EXPECT_TRUE(continued);
    EXPECT_EQ(view->observationSheet(), nullptr);
    EXPECT_FALSE(model->selected);
    EXPECT_EQ(router.openSheetCount(), 0u);
}

TEST_F(UILocalActivity, CorrectingAnObservationSavesANoteOnTheWholeObservation) {
    useCorrections();
    fillJournal();
    auto view = makeView();
    select(5, LocalVazozerDetail{model->entriesValue[4], std::nullopt});
    ASSERT_NE(view->correctButton(), nullptr);
    EXPECT_FALSE(view->correctButton()->isEnabled()); // no captured content
    EXPECT_TRUE(showsText(view->observationSheet(), "This event marks an interruption of the collection. It contains no text."));

    select(4, LocalVazozerDetail{model->entriesValue[3], LocalVazozerContent{}});
    ASSERT_TRUE(view->correctButton()->isEnabled());
    view->correctButton()->click();
    settle();
    ASSERT_EQ(editorsMade.size(), 1u);
    EXPECT_EQ(editorsMade[0].title, "notes.txt");
    EXPECT_TRUE(showsText(view->correctionEditor(), "Correct my memory"));
    EXPECT_TRUE(showsText(view->correctionEditor(), "1 source frozen at its exact version"));
    EXPECT_EQ(router.routeTermination([] {}), QuitSheetRouter::TerminationRoute::editingSheetOpen);
    EXPECT_TRUE(AppUITests::savePNG(view->correctionEditor(), "activity-correction-editor.png"));

    saveCorrection(*view, QStringLiteral("This was the draft, not the final text."));
    ASSERT_EQ(correctionStore->kept.size(), 1u);
    const auto& saved = correctionStore->kept[0];
    EXPECT_EQ(saved.assertion.text, "This was the draft, not the final text.");
    const auto& source = model->entriesValue[3];
    EXPECT_EQ(saved.targets, (std::vector<UnderstandingEngine::HourlyMemoryCitation>{
                                 {source.id, source.snapshotRecordID, source.snapshotKey, source.bodyVersion, std::nullopt,
                                  std::nullopt}}));
    // The editor closed itself; the observation stays on show.
    EXPECT_EQ(view->correctionEditor(), nullptr);
    EXPECT_FALSE(view->correctionDraft());
    EXPECT_NE(view->observationSheet(), nullptr);
}

TEST_F(UILocalActivity, AnInvalidationOfTheCorrectionsClosesTheEditorAndASaveDisablesCorrect) {
    useCorrections();
    fillJournal();
    auto view = makeView();
    select(4, LocalVazozerDetail{model->entriesValue[3], LocalVazozerContent{}});
    view->correctButton()->click();
    settle();
    ASSERT_NE(view->correctionEditor(), nullptr);

    corrections->invalidate();
    settle();
    EXPECT_FALSE(view->correctionDraft());
    EXPECT_EQ(view->correctionEditor(), nullptr);
    EXPECT_NE(view->observationSheet(), nullptr);
    EXPECT_EQ(router.routeTermination([] {}), QuitSheetRouter::TerminationRoute::closingSheet);
    settle();

    select(4, LocalVazozerDetail{model->entriesValue[3], LocalVazozerContent{}});
    view->correctButton()->click();
    settle();
    pauseHold = std::make_shared<TarvoVuvoApp::MainQueueLatch>(queue);
    saveCorrection(*view, QStringLiteral("Held"));
    EXPECT_TRUE(corrections->isSaving());
    EXPECT_FALSE(view->correctButton()->isEnabled());
    pauseHold->open();
    settle();
    EXPECT_TRUE(view->correctButton()->isEnabled());
    EXPECT_EQ(correctionStore->kept.size(), 1u);
}

TEST_F(UILocalActivity, ReadingLayoutsOfAWebPageAFocusedFieldAndATerminal) {
    fillJournal();
    auto view = makeView();

    LocalVazozerContent web;
    web.source.bundleID = "firefox";
    web.source.appName = "Firefox";
    web.source.windowTitle = "Release notes — Firefox";
    web.source.documentTitle = "Release notes";
    web.source.documentURL = "https://example.org/notes";
    web.blocks = {block("window/0", "AXTitle", TextKind::label, "AXWebArea", "Release notes"),
                  block("window/0/0", "AXTitle", TextKind::label, "AXHeading", "Version 2"),
                  block("window/0/1", "AXValue", TextKind::reading, "AXStaticText", "Faster search and a new page."),
                  block("window/1", "AXValue", TextKind::reading, "AXStaticText", "Bookmarks")};
    select(1, LocalVazozerDetail{model->entriesValue[0], web});
    auto* detail = shownDetail(view->observationSheet());
    ASSERT_NE(detail, nullptr);
    EXPECT_TRUE(showsText(detail, "Release notes"));
    EXPECT_TRUE(showsText(detail, "Faster search and a new page."));
    EXPECT_TRUE(showsDisclosure(detail, "Other texts of the window (1)"));
    EXPECT_FALSE(showsText(detail, "Bookmarks")); // collapsed
    EXPECT_TRUE(showsText(detail, "4 saved elements"));
    view->observationSheet()->resize(900, 700);
    settle();
    EXPECT_TRUE(AppUITests::savePNG(view->observationSheet(), "activity-web-observation.png"));

    LocalVazozerContent form;
    form.source.appName = "Settings";
    form.blocks = {block("window/0", "AXValue", TextKind::editing, "AXTextField", "Ada"),
                   block("window/0", "AXTitle", TextKind::label, "AXTextField", "Name"),
                   block("window/1", "AXValue", TextKind::editing, "AXTextField", "  ", true),
                   block("window/2", "AXValue", TextKind::reading, "AXStaticText", "Profile")};
    select(2, LocalVazozerDetail{model->entriesValue[1], form});
    detail = shownDetail(view->observationSheet());
    ASSERT_NE(detail->fieldsGroup(), nullptr);
    EXPECT_TRUE(detail->fieldsGroup()->isExpanded()); // a field has the focus
    EXPECT_TRUE(showsDisclosure(detail, "Text fields (2)"));
    EXPECT_TRUE(showsText(detail, "Name"));
    EXPECT_TRUE(showsText(detail, "Empty active field"));
    view->observationSheet()->resize(900, 700);
    settle();
    EXPECT_TRUE(AppUITests::savePNG(view->observationSheet(), "activity-editing-field.png"));

    LocalVazozerContent terminal;
    terminal.source.appName = "Terminal";
    terminal.blocks = {block("window/0/0", "AXValue", TextKind::reading, "AXTextArea", "$ make test"),
                       block("window/0/1", "AXValue", TextKind::reading, "AXTextArea", "100% tests passed")};
    UnderstandingEngine::LocalVazozerTerminalRegion region;
    region.id = "r0";
    region.identity = UnderstandingEngine::LocalVazozerTerminalIdentity{"1", {}};
    region.rows = {{{0}, std::nullopt}, {{1}, std::nullopt}};
    terminal.terminalRegions = {region};
    terminal.focusedTerminal = region.identity;
    terminal.isComplete = false;
    select(3, LocalVazozerDetail{model->entriesValue[2], terminal});
    detail = shownDetail(view->observationSheet());
    EXPECT_TRUE(showsText(detail, "Active terminal: 1"));
    EXPECT_TRUE(showsText(detail, "Partial reading of this window"));
    EXPECT_TRUE(showsText(detail, "Terminal 1"));
    EXPECT_TRUE(showsText(detail, "$ make test\n100% tests passed"));
    EXPECT_FALSE(detail->fieldsGroup());
    view->observationSheet()->resize(900, 700);
    settle();
    EXPECT_TRUE(AppUITests::savePNG(view->observationSheet(), "activity-terminal.png"));
}

TEST_F(UILocalActivity, RefreshRunsTheModelsRefresh) {
    auto view = makeView();
    view->refreshButton()->click();
    settle();
    EXPECT_EQ(model->refreshes, 1);
}

} // namespace
