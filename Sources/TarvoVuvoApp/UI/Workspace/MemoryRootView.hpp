#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ObservableObject.hpp"
#include "TarvoVuvoApp/Workspace/MemoryRootModel.hpp"

class QAbstractButton;
class QLabel;

class QVBoxLayout;

namespace TarvoVuvoApp::UI {

class InterfaceLanguage;

// The content of the main window: the sidebar of sections, and beside it the top bar, the strips
// of the moment and the page of the chosen section, all drawn from a MemoryRootModel.
//
// Main thread only. It keeps no state of its own besides its widgets: it redraws the chrome at
// every change of the model or of the interface language, and builds a new page only when the
// section, its shape or the page's identity changes, so that a page keeps its view state across
// redraws. Pages that exist come from `makePage`; placeholders are drawn here.
class MemoryRootView : public QWidget {
    Q_OBJECT

public:
    // Builds the page of a section whose shape is `page`; may return null for none.
    using PageFactory = std::function<QWidget*(const WorkspaceDestination& destination, QWidget* parent)>;

    static constexpr int sidebarWidth = 216;
    static constexpr int topBarHeight = 48;

    MemoryRootView(std::shared_ptr<MemoryRootModel> model, InterfaceLanguage& language, PageFactory makePage,
                   QWidget* parent = nullptr);
    ~MemoryRootView() override;

    MemoryRootModel& model() const { return *model_; }

    // What is on screen, for tests.
    QWidget* sidebar() const { return sidebar_; }
    QWidget* page() const { return page_; }
    QString topBarTitle() const;
    // The sidebar's buttons in order (sections, then the capture status entry).
    std::vector<QAbstractButton*> sidebarButtons() const;
    QMessageBox* sourceAlert() const { return alert_; }

private:
    void refresh();
    void rebuildSidebar();
    void rebuildMainStrips();
    void rebuildPage();
    void refreshAlert();
    QWidget* makeTopBar();
    QWidget* makeSectionBar(const WorkspaceSectionBar& bar);
    QWidget* makeJournalBar(const WorkspaceJournalBar& bar);
    QWidget* makeSidebarEntry(const WorkspaceSidebarEntry& entry, QWidget* parent);
    QWidget* makeProfileFallback(QWidget* parent);
    QString text(const Platform::Localized& localized) const;

    std::shared_ptr<MemoryRootModel> model_;
    InterfaceLanguage& language_;
    PageFactory makePage_;

    QWidget* sidebar_ = nullptr;
    QVBoxLayout* sidebarStack_ = nullptr;
    QVBoxLayout* stripStack_ = nullptr;
    QVBoxLayout* pageStack_ = nullptr;
    QLabel* topBarTitle_ = nullptr;
    QWidget* page_ = nullptr;
    // What the chrome was last drawn from: a redraw with the same content keeps it.
    struct SidebarContent {
        std::vector<WorkspaceSidebarEntry> primary;
        std::vector<WorkspaceSidebarEntry> foot;
        WorkspaceCaptureStatus status;
        std::optional<WorkspaceDraft> draft;
        std::string language;
        bool operator==(const SidebarContent&) const = default;
    };
    struct StripContent {
        WorkspaceTopBar topBar;
        bool preview = false;
        bool summary = false;
        std::optional<WorkspaceSectionBar> sectionBar;
        std::optional<WorkspaceJournalBar> journalBar;
        std::string language;
        bool operator==(const StripContent&) const = default;
    };
    std::optional<SidebarContent> sidebarContent_;
    std::optional<StripContent> stripContent_;
    // What the current page was built for: section, shape, identity.
    std::string pageKey_;
    QPointer<QMessageBox> alert_;
    bool refreshing_ = false;

    Platform::Subscription subscription_;
};

} // namespace TarvoVuvoApp::UI
