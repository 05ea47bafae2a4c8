#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/ObservableObject.hpp"
#include "Platform/UUID.hpp"
#include "VazozerRuntime/UI/ExclusionsSheet.hpp"
#include "VazozerRuntime/UI/SheetRegistration.hpp"
#include "VazozerRuntime/VazozerInspectorDates.hpp"

class QLabel;
class QListWidget;
class QStackedWidget;
class QToolButton;

namespace Platform {
class MainQueue;
class UserDefaults;
} // namespace Platform

namespace VazozerRuntime {
class VazozerSession;
}

namespace VazozerRuntime::UI {

class RecordDetail;
class SessionSummary;

// What the inspector reads of the hourly chronicles: their current error and its changes.
struct HourlyErrorFeed {
    std::function<std::optional<std::string>()> error;
    std::function<Platform::Subscription(std::function<void()>)> subscribe;
};

// What the inspector asks of the application around it.
struct InspectorActions {
    // Opens, or brings to the front, a window of the application by its identifier.
    std::function<void(std::string_view identifier)> openWindow;
    // Opens a folder in the file browser; empty: the desktop's default handler.
    std::function<void(const std::filesystem::path& folder)> openFolder;
    // Registers the exclusions sheet (editing) and the clear confirmation (read-only) with the
    // application's quit while they are shown; empty: they are not registered.
    SheetRegistrar registerSheet;
};

// The content of the capture settings window: the capture state and commands in a toolbar, the
// session summary, the records of the run and their counters in a list column, the selected
// record (or a welcome page) in the detail pane, and the hourly chronicles' error in a banner.
//
// Main thread only. It keeps only view state (the selection and whether the exclusions sheet or
// the clear confirmation is shown) and redraws from the session and the feed whenever they
// publish a change. Commands run as tasks on `queue` that it does not await; their outcome
// shows only through the session's published state.
class VazozerInspector : public QWidget {
    Q_OBJECT

public:
    VazozerInspector(std::shared_ptr<VazozerSession> session, Platform::MainQueue& queue, HourlyErrorFeed hourly,
                     std::shared_ptr<Platform::UserDefaults> defaults, InspectorActions actions,
                     DateTextContext dates = {}, QWidget* parent = nullptr);
    ~VazozerInspector() override;

    // View state.
    const std::optional<Platform::UUID>& selection() const { return selection_; }
    void select(std::optional<Platform::UUID> id);
    bool showsExclusions() const { return showsExclusions_; }
    bool confirmsDeletion() const { return confirmsDeletion_; }

    // What is on screen, for the window around it and for tests.
    RecordDetail* detail() const { return detail_; }
    ExclusionsSheet* exclusionsSheet() const { return sheet_; }
    QMessageBox* clearConfirmation() const { return confirmation_; }
    QToolButton* startPauseButton() const { return startPause_; }
    QToolButton* exclusionsButton() const { return exclusionsButton_; }
    QToolButton* understandButton() const { return understand_; }
    QListWidget* recordList() const { return recordList_; }

    // The toolbar's and the Data menu's commands.
    void toggleCapture();
    void presentExclusions();
    void openLocalData();
    void confirmClearHistory();

private:
    QWidget* buildToolbar();
    QWidget* buildListColumn();
    void scheduleRefresh();
    void refresh();
    void refreshToolbar();
    void refreshRecords();
    void refreshSelection();
    void refreshDetail();
    void refreshBanner();
    void clearConfirmed();
    SheetRegistration registerSheet(QDialog& sheet, SheetKind kind);

    std::shared_ptr<VazozerSession> session_;
    Platform::MainQueue& queue_;
    bool refreshPending_ = false;
    HourlyErrorFeed hourly_;
    std::shared_ptr<Platform::UserDefaults> defaults_;
    InspectorActions actions_;
    DateTextContext dates_;

    std::optional<Platform::UUID> selection_;
    bool showsExclusions_ = false;
    bool confirmsDeletion_ = false;
    std::vector<Platform::UUID> listedIDs_;

    QLabel* stateDot_ = nullptr;
    QLabel* stateText_ = nullptr;
    QToolButton* understand_ = nullptr;
    QToolButton* startPause_ = nullptr;
    QToolButton* exclusionsButton_ = nullptr;
    QToolButton* dataButton_ = nullptr;
    SessionSummary* summary_ = nullptr;
    QStackedWidget* recordArea_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QListWidget* recordList_ = nullptr;
    QLabel* observationsCounter_ = nullptr;
    QLabel* eventsCounter_ = nullptr;
    QStackedWidget* detailPane_ = nullptr;
    QWidget* welcome_ = nullptr;
    RecordDetail* detail_ = nullptr;
    QLabel* banner_ = nullptr;
    QPointer<ExclusionsSheet> sheet_;
    QPointer<QMessageBox> confirmation_;
    // Held from the moment each is shown until it finishes, so that a quit sees them.
    SheetRegistration sheetRegistration_;
    SheetRegistration confirmationRegistration_;

    // Last, so that they end first: their callbacks use the widgets above.
    Platform::Subscription sessionSubscription_;
    Platform::Subscription hourlySubscription_;
};

} // namespace VazozerRuntime::UI
