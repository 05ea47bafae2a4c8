#include <QAbstractButton>
#include <QCheckBox>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QToolButton>

#include "VazozerRuntime/UI/ExclusionsSheet.hpp"
#include "VazozerRuntime/UI/InspectorWidgets.hpp"
#include "VazozerRuntime/UI/RecordDetail.hpp"
#include "VazozerRuntime/UI/StatusBadge.hpp"
#include "VazozerRuntime/UI/VazozerInspector.hpp"
#include "VazozerRuntimeUITests/UITestSupport.hpp"

using namespace UITestSupport;
using VazozerRuntime::UI::SheetKind;
using VazozerRuntime::UI::SheetRegistration;
using VazozerRuntime::UI::VazozerInspector;

namespace {

// The hourly chronicles' error, as the inspector reads it.
class FakeHourly final : public Platform::ObservableObject {
public:
    void setError(std::optional<std::string> error) {
        error_ = std::move(error);
        notifyChanged();
    }
    std::optional<std::string> error() const { return error_; }

private:
    std::optional<std::string> error_;
};

class VazozerInspectorUITests : public ::testing::Test, protected SessionFixture {
protected:
    VazozerInspector& inspector() {
        if (!inspector_) {
            inspector_ = std::make_unique<VazozerInspector>(
                session, queue,
                VazozerRuntime::UI::HourlyErrorFeed{
                    .error = [this] { return hourly.error(); },
                    .subscribe = [this](std::function<void()> callback) { return hourly.subscribe(std::move(callback)); },
                },
                defaults,
                VazozerRuntime::UI::InspectorActions{
                    .openWindow = [this](std::string_view identifier) { openedWindows.emplace_back(identifier); },
                    .openFolder = [this](const std::filesystem::path& folder) { openedFolders.push_back(folder); },
                    .registerSheet =
                        [this](QDialog&, SheetKind kind, std::function<void()> close) {
                            auto sheet = std::make_shared<RegisteredSheet>(RegisteredSheet{kind, std::move(close)});
                            registeredSheets.push_back(sheet);
                            return SheetRegistration([sheet] { sheet->registered = false; });
                        },
                },
                dates);
            inspector_->resize(1180, 780);
            inspector_->show();
            settle(queue);
        }
        return *inspector_;
    }

    std::string text(const char* objectName) {
        const auto* label = inspector().findChild<QLabel*>(QString::fromUtf8(objectName));
        return label ? label->text().toStdString() : "<missing " + std::string(objectName) + ">";
    }

    QWidget* summary() { return inspector().findChild<QWidget*>(QStringLiteral("sessionSummary")); }

    void TearDown() override {
        inspector_.reset();
        settle(queue);
    }

    // A sheet as the application's quit sees it.
    struct RegisteredSheet {
        SheetKind kind;
        std::function<void()> close;
        bool registered = true;
    };

    FakeHourly hourly;
    std::vector<std::shared_ptr<RegisteredSheet>> registeredSheets;
    std::vector<std::string> openedWindows;
    std::vector<std::filesystem::path> openedFolders;
    std::unique_ptr<VazozerInspector> inspector_;
};

VazozerRecord excludedRecord(double secondsLater) {
    VazozerRecord record;
    record.id = Platform::UUID::random();
    record.timestamp = Platform::Date::fromSecondsSince1970(1'704'121'505 + secondsLater);
    record.status = VazozerStatus::excluded;
    record.diagnostics = {VazozerDiagnostic{"policy_recheck", "The source is excluded by the current policy.", std::nullopt}};
    return record;
}

} // namespace

TEST_F(VazozerInspectorUITests, ANewSessionShowsTheEmptyStateTheWelcomePageAndZeroCounters) {
    auto& view = inspector();
    EXPECT_TRUE(showsText(&view, "The session starts here"));
    EXPECT_TRUE(showsText(&view, "See what is captured"));
    EXPECT_TRUE(showsText(&view, "Allow, then start"));
    EXPECT_EQ(text("observationsCounter"), "0 observations recorded");
    EXPECT_EQ(text("eventsCounter"), "0 events in this inspector · sources kept on this computer");
    EXPECT_EQ(text("captureState"), "Paused");
    EXPECT_EQ(view.startPauseButton()->text().toStdString(), "Start");
    EXPECT_EQ(view.startPauseButton()->toolTip().toStdString(), "Observe the texts of the active window");
    EXPECT_TRUE(view.startPauseButton()->isEnabled());
    EXPECT_TRUE(showsText(summary(), "Accessibility allowed"));
    EXPECT_TRUE(showsText(summary(), "Nothing is collected while paused."));
    EXPECT_EQ(view.detail(), nullptr);
    EXPECT_FALSE(view.findChild<QWidget*>(QStringLiteral("hourlyBanner"))->isVisible());
}

TEST_F(VazozerInspectorUITests, StartPauseButtonFollowsPermissionRunningStateAndPendingEffect) {
    granted = false;
    session->refreshPermission();
    auto& view = inspector();
    EXPECT_FALSE(view.startPauseButton()->isEnabled());
    EXPECT_TRUE(showsText(summary(), "Accessibility permission required"));
    EXPECT_NE(summary()->findChild<QAbstractButton*>(QStringLiteral("allowAccessibility")), nullptr);

    // The user granted the permission in the system settings, then checks it again.
    granted = true;
    summary()->findChild<QAbstractButton*>(QStringLiteral("checkPermission"))->click();
    settle(queue);
    EXPECT_TRUE(view.startPauseButton()->isEnabled());
    EXPECT_TRUE(showsText(summary(), "Accessibility allowed"));

    // Running while the permission is withdrawn: pausing stays possible.
    granted = false;
    session->receive(availableReport(true));
    settle(queue);
    EXPECT_EQ(view.startPauseButton()->text().toStdString(), "Pause");
    EXPECT_TRUE(view.startPauseButton()->isEnabled());

    auto pending = availableReport(true);
    pending.pendingEffect = "history clear";
    session->receive(pending);
    settle(queue);
    EXPECT_FALSE(view.startPauseButton()->isEnabled());
    pending.capturing = false;
    granted = true;
    session->receive(pending);
    session->refreshPermission();
    settle(queue);
    EXPECT_EQ(view.startPauseButton()->text().toStdString(), "Start");
    EXPECT_FALSE(view.startPauseButton()->isEnabled());
}

TEST_F(VazozerInspectorUITests, StartShowsPausedUntilTheOwnerReportsCapturing) {
    auto& view = inspector();
    view.startPauseButton()->click();
    EXPECT_EQ(text("captureState"), "Paused"); // the command has not even run yet
    settle(queue);
    EXPECT_EQ(owner->resumes, 1);
    EXPECT_TRUE(session->resumeAtLaunch()); // the inspector always remembers the intent
    EXPECT_EQ(text("captureState"), "Paused");

    session->receive(availableReport(true));
    settle(queue);
    EXPECT_EQ(text("captureState"), "Capture running");
    EXPECT_EQ(view.startPauseButton()->text().toStdString(), "Pause");
    EXPECT_EQ(view.startPauseButton()->toolTip().toStdString(), "Stop collecting immediately");
    // Running before the first record: the badge shows the session's initial status.
    EXPECT_TRUE(showsText(summary(), "Unavailable"));
    EXPECT_FALSE(showsText(summary(), "Nothing is collected while paused."));

    view.startPauseButton()->click();
    settle(queue);
    EXPECT_EQ(owner->pauses, 1);
    EXPECT_FALSE(session->resumeAtLaunch());

    // A refusal shows only as the session's last error, in the summary.
    owner->resumeOutcome = VazozerCommandOutcome::refused(std::string("vazozer_setup_required"));
    session->receive(availableReport(false));
    view.startPauseButton()->click();
    settle(queue);
    const auto* error = summary()->findChild<QWidget*>(QStringLiteral("lastError"));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(showsText(error, *session->lastError()));
}

TEST_F(VazozerInspectorUITests, RecordsCountersAndSelection) {
    const auto captured = commitRead(capturedResult(mailSnapshot()));
    const auto excluded = placeRecord(excludedRecord(30));
    auto& view = inspector();
    ASSERT_EQ(view.recordList()->count(), 2);
    EXPECT_FALSE(showsText(&view, "The session starts here"));
    // The two counters count different things: captured observations, and every listed event.
    EXPECT_EQ(text("observationsCounter"), "1 observations recorded");
    EXPECT_EQ(text("eventsCounter"), "2 events in this inspector · sources kept on this computer");

    // Newest first: the excluded record has no snapshot and is titled by its status.
    const auto rowTitle = [&](int row) {
        auto* widget = view.recordList()->itemWidget(view.recordList()->item(row));
        return widget->findChild<VazozerRuntime::UI::ElidedLabel*>(QStringLiteral("rowTitle"))->text().toStdString();
    };
    EXPECT_EQ(rowTitle(0), "Excluded");
    EXPECT_EQ(rowTitle(1), "Mail");
    auto* mailRow = view.recordList()->itemWidget(view.recordList()->item(1));
    EXPECT_NE(mailRow->findChild<QWidget*>(QStringLiteral("rowPartial")), nullptr);
    EXPECT_NE(mailRow->findChild<QWidget*>(QStringLiteral("rowWindowTitle")), nullptr);
    EXPECT_NE(mailRow->findChild<QLabel*>(QStringLiteral("rowTime"))->text().indexOf(QStringLiteral("3:05:05")), -1);

    view.recordList()->item(1)->setSelected(true);
    settle(queue);
    EXPECT_EQ(view.selection(), captured.id);
    ASSERT_NE(view.detail(), nullptr);
    EXPECT_EQ(view.detail()->record().id, captured.id);
    EXPECT_TRUE(showsText(view.detail(), "Mail"));

    // Another record builds a new page that starts in the grouped reading.
    view.detail()->setShowRaw(true);
    view.recordList()->item(0)->setSelected(true);
    settle(queue);
    ASSERT_NE(view.detail(), nullptr);
    EXPECT_EQ(view.detail()->record().id, excluded.id);
    EXPECT_FALSE(view.detail()->showsRaw());
    EXPECT_TRUE(showsText(view.detail(), "No source text kept for this event."));
}

TEST_F(VazozerInspectorUITests, TheListFollowsTheSessionAndKeepsTheRowsThatStay) {
    for (int i = 0; i < 3; ++i) placeRecord(excludedRecord(i));
    auto& view = inspector();
    auto* list = view.recordList();
    const auto listed = [&] {
        std::vector<std::string> ids;
        for (int row = 0; row < list->count(); ++row) {
            EXPECT_NE(list->itemWidget(list->item(row)), nullptr) << row;
            ids.push_back(list->item(row)->data(Qt::UserRole + 1).toString().toStdString());
        }
        return ids;
    };
    const auto sessionIDs = [&] {
        std::vector<std::string> ids;
        for (const auto& record : session->records()) ids.push_back(record.id.uuidString());
        return ids;
    };
    const auto widgets = [&] {
        std::vector<QWidget*> rows;
        for (int row = 0; row < list->count(); ++row) rows.push_back(list->itemWidget(list->item(row)));
        return rows;
    };
    EXPECT_EQ(listed(), sessionIDs());

    // A new record adds one row at the top; the others stay as they were.
    const auto before = widgets();
    placeRecord(excludedRecord(10));
    settle(queue);
    EXPECT_EQ(listed(), sessionIDs());
    auto after = widgets();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(std::vector<QWidget*>(after.begin() + 1, after.end()), before);

    // Once the session's list is full, the oldest row leaves as a new one arrives.
    for (std::size_t i = session->records().size(); i <= VazozerRuntime::VazozerSession::maximumRecords; ++i)
        placeRecord(excludedRecord(20 + static_cast<double>(i)));
    settle(queue);
    ASSERT_EQ(list->count(), static_cast<int>(VazozerRuntime::VazozerSession::maximumRecords));
    EXPECT_EQ(listed(), sessionIDs());

    // Anything else (the history emptied, then a record) lists the session's records afresh.
    session->historyDidClear();
    placeRecord(excludedRecord(1000));
    settle(queue);
    EXPECT_EQ(listed(), sessionIDs());
    EXPECT_EQ(list->count(), 1);
}

TEST_F(VazozerInspectorUITests, AReadThatChangesNothingShownLeavesTheSummaryAsItIs) {
    auto& view = inspector();
    session->receive(availableReport(true));
    commitRead(capturedResult(mailSnapshot()));
    commitRead(capturedResult(mailSnapshot())); // the same window again: "unchanged"
    settle(queue);
    ASSERT_EQ(session->lastStatus(), VazozerStatus::unchanged);
    const auto* badge = summary()->findChild<VazozerRuntime::UI::StatusBadge*>();
    ASSERT_NE(badge, nullptr);
    const auto rows = view.recordList()->count();

    // A repetition is read as "captured" and made "unchanged" in the same turn: nothing to redraw.
    commitRead(capturedResult(mailSnapshot()));
    settle(queue);
    EXPECT_EQ(session->lastStatus(), VazozerStatus::unchanged);
    EXPECT_EQ(view.recordList()->count(), rows);
    EXPECT_EQ(summary()->findChild<VazozerRuntime::UI::StatusBadge*>(), badge);
}

TEST_F(VazozerInspectorUITests, ASelectionThatLeftTheListShowsTheWelcomePageAndIsKept) {
    const auto record = placeRecord(excludedRecord(0));
    auto& view = inspector();
    view.select(record.id);
    settle(queue);
    ASSERT_NE(view.detail(), nullptr);

    session->historyDidClear(); // the owner emptied the history on its own
    settle(queue);
    EXPECT_EQ(view.detail(), nullptr);
    EXPECT_EQ(view.selection(), record.id);
    EXPECT_TRUE(showsText(&view, "The session starts here"));
    EXPECT_TRUE(showsText(&view, "See what is captured"));
}

TEST_F(VazozerInspectorUITests, ClearHistoryAsksFirstAndClearsTheSelectionOnlyWhenApplied) {
    const auto record = placeRecord(excludedRecord(0));
    auto& view = inspector();
    view.select(record.id);

    view.confirmClearHistory();
    ASSERT_TRUE(view.confirmsDeletion());
    ASSERT_NE(view.clearConfirmation(), nullptr);
    // The alert closes itself with either button; a new one is built for each confirmation.
    const auto button = [&](const char* label) {
        for (QAbstractButton* candidate : view.clearConfirmation()->buttons()) {
            if (candidate->text() == QString::fromUtf8(label)) return candidate;
        }
        return static_cast<QAbstractButton*>(nullptr);
    };
    const QMessageBox* alert = view.clearConfirmation();
    EXPECT_EQ(alert->text().toStdString(), "Clear all local observations?");
    EXPECT_EQ(alert->informativeText().toStdString(),
              "Capture will be paused. The source texts and the history of Tarvo will be deleted from this computer. "
              "This operation cannot be undone.");
    EXPECT_EQ(alert->buttons().size(), 2);
    EXPECT_EQ(alert->buttonRole(button("Cancel")), QMessageBox::RejectRole);
    EXPECT_EQ(alert->buttonRole(button("Clear")), QMessageBox::DestructiveRole);

    button("Cancel")->click();
    settle(queue);
    EXPECT_FALSE(view.confirmsDeletion());
    EXPECT_EQ(owner->clears, 0);
    EXPECT_EQ(view.selection(), record.id);

    // Refused: the records and the selection stay, the summary shows why.
    owner->clearOutcome = VazozerCommandOutcome::refused(std::string("purge_refused: busy"));
    view.confirmClearHistory();
    button("Clear")->click();
    settle(queue);
    EXPECT_EQ(owner->clears, 1);
    EXPECT_EQ(view.selection(), record.id);
    EXPECT_EQ(view.recordList()->count(), 1);
    EXPECT_TRUE(showsText(summary(), "The clear was refused before any deletion; the sources are kept."));

    owner->clearOutcome = VazozerCommandOutcome::applied();
    view.confirmClearHistory();
    button("Clear")->click();
    settle(queue);
    EXPECT_EQ(owner->clears, 2);
    EXPECT_EQ(view.selection(), std::nullopt);
    EXPECT_TRUE(showsText(&view, "The session starts here"));
    EXPECT_EQ(view.detail(), nullptr);
}

TEST_F(VazozerInspectorUITests, SheetsStayRegisteredForTheQuitExactlyWhileShown) {
    auto& view = inspector();
    view.presentExclusions();
    ASSERT_EQ(registeredSheets.size(), 1u);
    EXPECT_EQ(registeredSheets[0]->kind, SheetKind::editing);
    EXPECT_TRUE(registeredSheets[0]->registered);
    view.exclusionsSheet()->reject();
    settle(queue);
    EXPECT_FALSE(registeredSheets[0]->registered);

    // The confirmation is closed for a quit as its Cancel closes it: nothing is cleared.
    view.confirmClearHistory();
    ASSERT_EQ(registeredSheets.size(), 2u);
    EXPECT_EQ(registeredSheets[1]->kind, SheetKind::readOnly);
    registeredSheets[1]->close();
    settle(queue);
    EXPECT_FALSE(view.confirmsDeletion());
    EXPECT_EQ(view.clearConfirmation(), nullptr);
    EXPECT_FALSE(registeredSheets[1]->registered);
    EXPECT_EQ(owner->clears, 0);

    // A sheet still open when the inspector goes leaves with it.
    view.presentExclusions();
    ASSERT_EQ(registeredSheets.size(), 3u);
    inspector_.reset();
    EXPECT_FALSE(registeredSheets[2]->registered);
}

TEST_F(VazozerInspectorUITests, OwnerStatusLinesAndLastError) {
    auto& view = inspector();
    auto warnings = availableReport(false);
    warnings.pendingEffect = "purge of 3 files";
    warnings.boundaryPending = true;
    warnings.stopped = true;
    session->receive(warnings);
    settle(queue);
    const auto* owner = summary()->findChild<QWidget*>(QStringLiteral("ownerStatus"));
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(visibleTexts(owner),
              (std::vector<std::string>{
                  "Pending effect: purge of 3 files. Run the history clear again to resolve it; resume is refused until then.",
                  "Pause boundary not recorded: resume waits for it to be recorded.",
                  "Owner stopped; relaunch the application."}));
    EXPECT_EQ(summary()->findChild<QWidget*>(QStringLiteral("lastError")), nullptr);

    // Refused: one red line, and the same text again as the last error.
    auto refused = VazozerOwnerReport::refused("Another Tarvo instance owns the capture.");
    refused.stopped = true;
    session->markOwnerUnavailable(refused);
    settle(queue);
    const auto texts = visibleTexts(summary());
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Another Tarvo instance owns the capture."), 2);
    EXPECT_FALSE(showsText(summary(), "Owner stopped; relaunch the application."));
    (void)view;
}

TEST_F(VazozerInspectorUITests, DiagnosticsGroupStartsCollapsedAndCounts) {
    auto& view = inspector();
    EXPECT_EQ(summary()->findChild<QWidget*>(QStringLiteral("currentDiagnostics")), nullptr);
    session->boundaryDidFail();
    settle(queue);
    auto* group = summary()->findChild<VazozerRuntime::UI::Disclosure*>(QStringLiteral("currentDiagnostics"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title().toStdString(), "Current diagnostics (1)");
    EXPECT_FALSE(group->isExpanded());
    EXPECT_FALSE(showsText(group, "Recording the pause boundary failed; capture stays stopped."));
    group->header()->click();
    EXPECT_TRUE(showsText(group, "Recording the pause boundary failed; capture stays stopped."));
    EXPECT_TRUE(showsText(group, "pause_boundary_write_failed"));
    (void)view;
}

TEST_F(VazozerInspectorUITests, ResumeToggleWritesTheSession) {
    inspector();
    auto* toggle = summary()->findChild<QCheckBox*>(QStringLiteral("resumeAtLaunch"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->isChecked());
    toggle->click();
    settle(queue);
    EXPECT_TRUE(session->resumeAtLaunch());
    EXPECT_EQ(defaults->boolean(VazozerSession::resumeAtLaunchKey), true);
    EXPECT_EQ(owner->resumes, 0); // the toggle starts nothing
    EXPECT_TRUE(summary()->findChild<QCheckBox*>(QStringLiteral("resumeAtLaunch"))->isChecked());
}

TEST_F(VazozerInspectorUITests, HourlyErrorBannerAndOtherCommands) {
    auto& view = inspector();
    auto* banner = view.findChild<QLabel*>(QStringLiteral("hourlyBanner"));
    hourly.setError("The hourly chronicle of 14:00 could not be written.");
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->text().toStdString(), "The hourly chronicle of 14:00 could not be written.");
    hourly.setError(std::nullopt);
    EXPECT_FALSE(banner->isVisible());

    view.understandButton()->click();
    EXPECT_EQ(openedWindows, std::vector<std::string>{"understanding-inspector"});
    view.openLocalData();
    EXPECT_EQ(openedFolders, std::vector<std::filesystem::path>{"/tmp/tarvo-capture"});

    view.exclusionsButton()->click();
    EXPECT_TRUE(view.showsExclusions());
    ASSERT_NE(view.exclusionsSheet(), nullptr);
    view.exclusionsSheet()->reject();
    settle(queue);
    EXPECT_FALSE(view.showsExclusions());
}

TEST_F(VazozerInspectorUITests, SavesAPictureOfTheInspector) {
    session->receive(availableReport(true));
    const auto mail = commitRead(capturedResult(mailSnapshot()));
    placeRecord(excludedRecord(2));
    auto unchanged = excludedRecord(4);
    unchanged.status = VazozerStatus::unchanged;
    unchanged.diagnostics.clear();
    unchanged.referenceID = mail.id;
    placeRecord(unchanged);
    auto& view = inspector();
    view.select(mail.id);
    settle(queue);
    EXPECT_TRUE(savePNG(&view, "vazozer-inspector.png"));
}
