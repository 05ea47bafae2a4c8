#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ObservableObject.hpp"
#include "TarvoVuvoApp/ActivityPage/ActivityDates.hpp"
#include "TarvoVuvoApp/ActivityPage/JournalPresentationTexts.hpp"
#include "UnderstandingEngine/LocalVazozerEntry.hpp"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace Platform {
class MainQueue;
}

namespace VazozerCore {
struct VazozerRecord;
}

namespace TarvoVuvoApp {
class LocalActivityPageModel;
class LocalCorrectionCoordinator;
class QuitSheetRouter;
} // namespace TarvoVuvoApp

namespace TarvoVuvoApp::UI {

class ActivityDisclosure;
class InterfaceLanguage;
class LocalActivityDetailView;
class QuitSheetRegistration;

// The "Journal" page: what the computer remembers, by day and by runs of sightings, with a local
// search, the time per application, one observation in a sheet and its raw record in a sheet over
// it. It drives the activity coordinator only through the page model's published values and makes
// no model call and no network request.
//
// Main thread only. Every change of the model or of the interface language redraws it; the list is
// redrawn only when the entries or the language changed, and only while the page is on screen (it
// catches up when shown). A redraw keeps the row of each group that keeps one of its entries and
// sets its texts again; only new groups get new rows, so its scroll position stays. The sheets
// follow the model: the observation sheet is open while an observation is selected, the source
// sheet while a raw record is shown; both register with the quit router while on screen.
class LocalActivityView : public QWidget {
    Q_OBJECT

public:
    // The raw record's page (the capture inspector's record view in the application).
    using MakeSourceView = std::function<QWidget*(const VazozerCore::VazozerRecord& record, QWidget* parent)>;
    // The editor of a correction, shown as a sheet over the observation; it registers itself with
    // the quit router as an editing sheet and dismisses itself once saved.
    using MakeCorrectionEditor = std::function<QDialog*(const LocalCorrectionDraft& draft, QWidget* parent)>;

    struct Members {
        std::shared_ptr<LocalActivityPageModel> model;
        MakeSourceView makeSourceView;
        // Null without the corrections coordinator: no "Correct".
        std::shared_ptr<LocalCorrectionCoordinator> corrections;
        MakeCorrectionEditor makeCorrectionEditor;
        // At most one redraw for the model's changes within this many seconds (a capture while the
        // user types changes it several times); 0 draws each change at once.
        double redrawInterval = 0;
    };

    static constexpr double proximity = 300.0;
    static constexpr int columnWidth = 1120;

    LocalActivityView(Members members, Platform::MainQueue& queue, InterfaceLanguage& language, QuitSheetRouter& router,
                      ActivityDates::Context dates = {}, QWidget* parent = nullptr);
    ~LocalActivityView() override;

    // What is on screen, for tests.
    QPushButton* refreshButton() const { return refresh_; }
    QLineEdit* searchField() const { return search_; }
    QWidget* listArea() const { return listArea_; }
    QWidget* footerBar() const { return footer_; }
    std::vector<QAbstractButton*> cards() const;
    std::vector<QAbstractButton*> sourceChoosers() const;
    QDialog* observationSheet() const { return observationSheet_; }
    QDialog* sourceSheet() const { return sourceSheet_; }
    QPushButton* correctButton() const { return correct_; }
    QDialog* correctionEditor() const { return correctionEditor_; }
    const std::optional<LocalCorrectionDraft>& correctionDraft() const { return correctionDraft_; }

    // The row of each card, in list order, for tests.
    std::vector<QWidget*> rows() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void modelChanged();
    void drawProgress();
    class JournalRow;
    struct DayBlock {
        QWidget* widget = nullptr;
        QLabel* heading = nullptr;
        QVBoxLayout* rows = nullptr;
    };

    void refresh();
    bool listIsStale(const std::string& language) const;
    void rebuildList(const std::string& language);
    void rebuildFooter(const JournalPresentationTexts::Footer& footer, const std::string& language);
    JournalRow* makeRow(QWidget* parent);
    void syncObservationSheet(const std::string& language);
    void rebuildObservationBody(const std::string& language);
    void syncSourceSheet(const std::string& language);
    void startCorrection();
    void endCorrection();

    Members members_;
    Platform::MainQueue& queue_;
    InterfaceLanguage& language_;
    QuitSheetRouter& router_;
    ActivityDates::Context dates_;

    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QLineEdit* search_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* listArea_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    std::vector<DayBlock> blocks_;
    std::vector<JournalRow*> rows_;
    std::vector<std::vector<JournalRow*>> placement_; // rows_ by day block, as laid out
    QWidget* emptyPanel_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyDescription_ = nullptr;
    QWidget* footer_ = nullptr;
    QVBoxLayout* footerLayout_ = nullptr;
    QLabel* footerSummary_ = nullptr;
    QLabel* footerSearchNote_ = nullptr;
    QLabel* footerError_ = nullptr;
    QLabel* footerWarning_ = nullptr;
    QLabel* footerCutNotice_ = nullptr;
    ActivityDisclosure* timeGroup_ = nullptr;
    bool timeExpanded_ = false;

    QPointer<QDialog> observationSheet_;
    QLabel* observationTitle_ = nullptr;
    QPushButton* correct_ = nullptr;
    QPushButton* closeObservation_ = nullptr;
    QVBoxLayout* observationBody_ = nullptr;
    std::string observationBodyKey_;
    QuitSheetRegistration* observationRegistration_ = nullptr;
    QPointer<QDialog> sourceSheet_;
    std::string sourceSheetKey_;
    QPointer<QDialog> correctionEditor_;
    std::optional<LocalCorrectionDraft> correctionDraft_;
    std::uint64_t seenCorrectionRevision_ = 0;

    // What the list and the footer were last drawn from.
    std::optional<std::vector<UnderstandingEngine::LocalVazozerEntry>> listEntries_;
    std::string listLanguage_;
    std::optional<JournalPresentationTexts::Footer> footerContent_;
    std::string footerLanguage_;

    Platform::Subscription subscription_;
    QTimer* redrawTimer_ = nullptr;
    bool redrawOwed_ = false;
    Platform::Subscription correctionsSubscription_;
};

} // namespace TarvoVuvoApp::UI
