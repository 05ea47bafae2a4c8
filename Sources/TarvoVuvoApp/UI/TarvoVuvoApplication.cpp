#include "TarvoVuvoApp/UI/TarvoVuvoApplication.hpp"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QUrl>

#include "AXVazozer/AccessibilityPermission.hpp"
#include "Platform/Bundle.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "TarvoVuvoApp/Entry/AppTexts.hpp"
#include "TarvoVuvoApp/Entry/AppWindowLaunchRequest.hpp"
#include "TarvoVuvoApp/Entry/QuitSheetRouter.hpp"
#include "TarvoVuvoApp/Entry/TarvoVuvoAppDelegate.hpp"
#include "TarvoVuvoApp/Entry/TarvoVuvoAppState.hpp"
#include "TarvoVuvoApp/Entry/VazozerMenuModel.hpp"
#include "TarvoVuvoApp/ActivityPage/LocalActivityPageModel.hpp"
#include "TarvoVuvoApp/ActivityPage/LocalActivityWorkspaceActivity.hpp"
#include "TarvoVuvoApp/Host/ObserverHost.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMemoryCoordinator.hpp"
#include "TarvoVuvoApp/MemoryBrowsing/HourlyMemoryCoordinating.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionHostServices.hpp"
#include "TarvoVuvoApp/UI/Activity/LocalActivityView.hpp"
#include "TarvoVuvoApp/UI/Corrections/LocalCorrectionViews.hpp"
#include "TarvoVuvoApp/UI/Hourly/ChroniclesPage.hpp"
#include "TarvoVuvoApp/UI/InterfaceLanguage.hpp"
#include "TarvoVuvoApp/UI/Memory/MemoryPages.hpp"
#include "TarvoVuvoApp/UI/OwnerUnavailableView.hpp"
#include "TarvoVuvoApp/UI/QuitSheetRegistration.hpp"
#include "TarvoVuvoApp/UI/Questions/QuestionsPage.hpp"
#include "TarvoVuvoApp/UI/TarvoWindow.hpp"
#include "TarvoVuvoApp/UI/VazozerMenu.hpp"
#include "TarvoVuvoApp/UI/Workspace/MemoryRootView.hpp"
#include "TarvoVuvoApp/Workspace/CaptureWorkspaceMembers.hpp"
#include "TarvoVuvoApp/Workspace/MemoryRootModel.hpp"
#include "VazozerRuntime/UI/InspectorStyle.hpp"
#include "VazozerRuntime/UI/RecordDetail.hpp"
#include "VazozerRuntime/UI/VazozerInspector.hpp"
#include "VazozerRuntime/VazozerSession.hpp"

namespace TarvoVuvoApp::UI {

namespace {

TarvoWindow::Description describe(std::string_view identifier) {
    if (identifier == vazozerInspectorWindowID) {
        return {std::string(identifier), AppTexts::vazozerSettingsTitle, QSize(1180, 780), QSize(960, 620)};
    }
    if (identifier == understandingInspectorWindowID) {
        return {std::string(identifier), AppTexts::diagnosticsTitle, QSize(1240, 840), QSize(1040, 720)};
    }
    return {std::string(memoryInspectorWindowID), AppTexts::mainWindowTitle, QSize(1240, 840), QSize(1040, 700)};
}

bool isWindowID(std::string_view identifier) {
    return identifier == memoryInspectorWindowID || identifier == vazozerInspectorWindowID ||
           identifier == understandingInspectorWindowID;
}

Platform::Task<void> pauseOrStartCapture(std::shared_ptr<VazozerRuntime::VazozerSession> session) {
    // Decided when the task runs: a second click meanwhile decides again.
    if (session->isRunning()) {
        co_await session->pause();
    } else {
        co_await session->start(/*rememberIntent=*/true);
    }
}

} // namespace

TarvoVuvoApplication::TarvoVuvoApplication(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    language_ = new InterfaceLanguage(services_.defaults, services_.queue, this);
}

TarvoVuvoApplication::~TarvoVuvoApplication() {
    // The views observe the session: they go before the state.
    for (auto& [identifier, window] : windows_) delete window.data();
    windows_.clear();
    delete tray_;
    delete trayMenu_;
    state_.reset();
}

void TarvoVuvoApplication::launch() {
    state_ = std::make_unique<TarvoVuvoAppState>(TarvoVuvoAppState::Environment{
        services_.queue, services_.background, services_.accessibility, services_.workspace, services_.paths,
        services_.defaults, services_.bundle, services_.arguments, QuitSheetRouter::shared(),
        [this] { requestTermination(); }});

    if (services_.systemTray && QSystemTrayIcon::isSystemTrayAvailable()) makeTray();

    // The main window opens at launch; a window named by the launch request is then brought to
    // the front, once per process.
    openWindow(memoryInspectorWindowID);
    if (const auto requested = state_->launch->takeForDelivery()) openWindow(*requested);

    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState applicationState) {
        const auto settings = window(vazozerInspectorWindowID);
        if (applicationState == Qt::ApplicationActive && settings && settings->isVisible()) {
            state_->session->refreshPermission();
        }
    });
}

TarvoWindow* TarvoVuvoApplication::window(std::string_view identifier) const {
    const auto found = windows_.find(identifier);
    return found == windows_.end() ? nullptr : found->second.data();
}

TarvoWindow* TarvoVuvoApplication::openWindow(std::string_view identifier) {
    if (!isWindowID(identifier) || !state_) return nullptr;
    auto* target = window(identifier);
    if (!target) target = makeWindow(identifier);
    target->present();
    return target;
}

TarvoWindow* TarvoVuvoApplication::makeWindow(std::string_view identifier) {
    auto* made = new TarvoWindow(describe(identifier), *language_);
    made->setCentralWidget(makeContent(identifier, made));
    made->menuBar()->addMenu(makeMenu(made));
    if (identifier == memoryInspectorWindowID && !tray_) {
        // Without a tray nothing would lead back to a closed main window.
        made->setOnClose([this] { quit(); });
    }
    windows_.insert_or_assign(std::string(identifier), made);
    return made;
}

QWidget* TarvoVuvoApplication::makeContent(std::string_view identifier, QWidget* parent) {
    const auto& session = state_->session;
    if (!state_->host) return new OwnerUnavailableView(session, state_->ownerFailure.value_or(""), *language_, parent);
    if (identifier == understandingInspectorWindowID) {
        return contentUnavailable("info.circle", AppTexts::diagnosticsUnavailableTitle,
                                  AppTexts::diagnosticsUnavailableDescription, *language_, parent);
    }
    if (identifier == memoryInspectorWindowID) return makeWorkspace(parent);
    auto* inspector = makeInspector(parent);
    inspector->setMinimumSize(describe(identifier).minimumSize);
    return inspector;
}

VazozerRuntime::UI::VazozerInspector* TarvoVuvoApplication::makeInspector(QWidget* parent) {
    // The hourly coordinator's error, when the host has one.
    std::weak_ptr<HourlyMemoryCoordinator> chronicles;
    if (state_->host) chronicles = state_->host->hourly();
    VazozerRuntime::UI::HourlyErrorFeed hourly{
        [chronicles] {
            if (const auto coordinator = chronicles.lock()) return coordinator->error();
            return std::optional<std::string>();
        },
        [chronicles](std::function<void()> callback) {
            if (const auto coordinator = chronicles.lock()) return coordinator->subscribe(std::move(callback));
            return Platform::Subscription();
        }};
    VazozerRuntime::UI::InspectorActions actions{
        [this](std::string_view windowID) { openWindow(windowID); },
        [](const std::filesystem::path& folder) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
        },
        QuitSheetRegistration::registrar(QuitSheetRouter::shared())};
    return new VazozerRuntime::UI::VazozerInspector(state_->session, services_.queue, std::move(hourly), services_.defaults,
                                                    std::move(actions), {}, parent);
}

QWidget* TarvoVuvoApplication::makeWorkspace(QWidget* parent) {
    // The activity section is the local activity page over the host's activity coordinator; without
    // one, the capture records stand for it. The questions are the host's questions coordinator. The
    // other subsystems are not in this build, so their members stay null.
    const auto coordinator = state_->host->activityCoordinator();
    WorkspaceMembers members;
    members.session = std::make_shared<VazozerSessionCapture>(state_->session);
    if (const auto& questions = state_->host->questions()) members.questions = std::make_shared<LocalQuestionWorkspaceMember>(questions);
    std::shared_ptr<CaptureRecordActivity> records;
    if (coordinator) {
        members.activity = std::make_shared<LocalActivityWorkspaceActivity>(coordinator, state_->session);
    } else {
        records = std::make_shared<CaptureRecordActivity>(state_->session);
        members.activity = records;
    }
    std::set<WorkspacePage> pages{WorkspacePage::localActivity, WorkspacePage::memoryHome, WorkspacePage::entityMemory,
                                  WorkspacePage::hourlyMemory};
    if (members.questions) pages.insert(WorkspacePage::conversation);
    auto model = MemoryRootModel::create({services_.queue, services_.defaults, std::move(members), std::move(pages), false,
                                          std::nullopt, {}});
    // Without the hourly chronicles coordinator the memory pages say that the memory is unavailable.
    std::shared_ptr<HourlyMemoryCoordinating> hourly = state_->host->hourly();
    if (!hourly) hourly = std::make_shared<UnavailableHourlyMemory>();
    MemoryPagesContext memory{model, std::move(hourly), state_->session, *language_,
                              services_.queue, services_.background};
    QuestionsPageContext questions{model, state_->host->questions(), *language_, services_.queue, QuitSheetRouter::shared()};
    auto makePage = [this, coordinator, records, memory, questions](const WorkspaceDestination& destination,
                                                                    QWidget* pageParent) -> QWidget* {
        if (auto* page = makeMemoryPage(destination, memory, pageParent)) return page;
        if (auto* page = makeChroniclesPage(destination, *state_->host, memory.workspace, services_.defaults,
                                            services_.queue, pageParent))
            return page;
        if (auto* page = makeQuestionsPage(destination, questions, pageParent)) return page;
        if (destination.page != WorkspacePage::localActivity) return nullptr;
        if (coordinator) return makeActivityPage(coordinator, pageParent);
        auto* inspector = makeInspector(pageParent);
        const auto follow = [inspector, records] {
            if (records->selectedID()) inspector->select(records->selectedID());
        };
        follow();
        // Held by the page: it ends when the page goes.
        auto subscription = std::make_shared<Platform::Subscription>(records->subscribe(follow));
        QObject::connect(inspector, &QObject::destroyed, [subscription]() mutable { subscription.reset(); });
        return inspector;
    };
    auto* view = new MemoryRootView(std::move(model), *language_, std::move(makePage), parent);
    view->setMinimumSize(describe(memoryInspectorWindowID).minimumSize);
    return view;
}

QWidget* TarvoVuvoApplication::makeActivityPage(std::shared_ptr<LocalActivityCoordinator> coordinator, QWidget* parent) {
    LocalActivityView::Members members;
    // Each capture while the user types changes the journal several times: drawn at most once a second.
    members.redrawInterval = 1.0;
    members.model = makeLocalActivityPageModel(std::move(coordinator));
    members.makeSourceView = [session = state_->session, queue = &services_.queue](const VazozerCore::VazozerRecord& record,
                                                                                    QWidget* sheet) -> QWidget* {
        return new VazozerRuntime::UI::RecordDetail(record, session, *queue, {}, sheet);
    };
    // "Correct" on an observation opens the editor over the host's corrections.
    if (auto corrections = state_->host->corrections()) {
        members.corrections = corrections;
        members.makeCorrectionEditor = [corrections, queue = &services_.queue](const LocalCorrectionDraft& draft,
                                                                               QWidget* sheet) -> QDialog* {
            auto* editor = new LocalCorrectionEditor(corrections, draft, *queue, sheet);
            editor->setAttribute(Qt::WA_DeleteOnClose);
            return editor;
        };
    }
    return new LocalActivityView(std::move(members), services_.queue, *language_, QuitSheetRouter::shared(), {}, parent);
}

VazozerMenu* TarvoVuvoApplication::makeMenu(QWidget* parent) {
    return new VazozerMenu(state_->session, *language_,
                           {[this](std::string_view identifier) { openWindow(identifier); },
                            [this] { allowAccessibility(); }, [this] { pauseOrStart(); }, [this] { quit(); }},
                           parent);
}

void TarvoVuvoApplication::makeTray() {
    trayMenu_ = makeMenu(nullptr);
    tray_ = new QSystemTrayIcon;
    tray_->setContextMenu(trayMenu_);
    // The menu refreshes at every change of the session (each observation among them); the tray
    // is told only of a label that differs, since each update goes out to the desktop's tray.
    const auto refreshLabel = [this] {
        const bool running = state_->session->isRunning();
        if (trayShowsRunning_ != running) {
            tray_->setIcon(vazozerMenuLabelIcon(running));
            trayShowsRunning_ = running;
        }
        const auto title = VazozerRuntime::UI::qt(VazozerMenuModel::labelTitle(running, language_->current()));
        if (tray_->toolTip() != title) tray_->setToolTip(title);
    };
    refreshLabel();
    connect(trayMenu_, &VazozerMenu::refreshed, tray_, refreshLabel);
    connect(language_, &InterfaceLanguage::changed, tray_, refreshLabel);
    // A click on the label opens the menu, as a menu-bar extra does.
    connect(tray_, &QSystemTrayIcon::activated, trayMenu_, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) trayMenu_->popup(QCursor::pos());
    });
    tray_->show();
}

void TarvoVuvoApplication::allowAccessibility() {
    AXVazozer::AccessibilityPermission(services_.accessibility, services_.workspace).request();
    state_->session->refreshPermission();
}

void TarvoVuvoApplication::pauseOrStart() { Platform::spawn(services_.queue, pauseOrStartCapture(state_->session)); }

void TarvoVuvoApplication::quit() {
    if (state_) state_->quitCommand->execute();
}

void TarvoVuvoApplication::requestTermination() {
    if (terminationPending_) return;
    terminationPending_ = true;
    const auto reply = TarvoVuvoAppDelegate::applicationShouldTerminate(services_.queue, [self = QPointer(this)] {
        if (self) emit self->readyToExit();
    });
    if (reply == TarvoVuvoAppDelegate::TerminateReply::terminateNow) emit readyToExit();
}

} // namespace TarvoVuvoApp::UI
