#include "TarvoVuvoApp/UI/TarvoVuvoApplication.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AppUITestSupport.hpp"
#include "TarvoVuvoApp/Entry/QuitSheetRouter.hpp"
#include "TarvoVuvoApp/Entry/TarvoVuvoAppState.hpp"
#include "TarvoVuvoApp/Host/ObserverHost.hpp"
#include "TarvoVuvoApp/Host/ShutdownDiagnostic.hpp"
#include "TarvoVuvoApp/UI/Activity/LocalActivityView.hpp"
#include "TarvoVuvoApp/UI/Memory/TarvoMemoryView.hpp"
#include "TarvoVuvoApp/UI/OwnerUnavailableView.hpp"
#include "TarvoVuvoApp/UI/QuitSheetRegistration.hpp"
#include "TarvoVuvoApp/UI/Questions/TarvoConversationView.hpp"
#include "TarvoVuvoApp/UI/TarvoWindow.hpp"
#include "TarvoVuvoApp/UI/VazozerMenu.hpp"
#include "TarvoVuvoApp/UI/Workspace/MemoryRootView.hpp"
#include "TarvoVuvoAppTests/ProcessPlatform.hpp"
#include "VazozerRuntime/UI/VazozerInspector.hpp"
#include "VazozerRuntime/VazozerSession.hpp"

namespace {

using TarvoVuvoApp::UI::TarvoVuvoApplication;
using TarvoVuvoApp::UI::TarvoWindow;
using TarvoVuvoApp::UI::VazozerMenu;
using Action = TarvoVuvoApp::VazozerMenuModel::Action;

std::string text(const QAction* action) { return action->text().toStdString(); }

// Counts the application's readyToExit signals.
struct ExitCounter {
    explicit ExitCounter(TarvoVuvoApplication& application) {
        QObject::connect(&application, &TarvoVuvoApplication::readyToExit, [this] { ++value; });
    }
    int count() const { return value; }
    int value = 0;
};

// Application processes over one private storage root, in virtual time, drawn offscreen.
class UIApplication : public ::testing::Test, protected EntryTests::ProcessPlatform {
protected:
    ~UIApplication() override {
        applications.clear();
        settle();
    }

    TarvoVuvoApplication& launch(std::vector<std::string> arguments = {"TarvoVuvo"}) {
        applications.push_back(std::make_unique<TarvoVuvoApplication>(TarvoVuvoApplication::Services{
            queue, background, accessibility, workspace, paths, defaults, bundle, std::move(arguments)}));
        applications.back()->launch();
        settle();
        return *applications.back();
    }

    // The workspace's sidebar entry of that accessible name, or null.
    static QAbstractButton* sidebarButton(TarvoVuvoApp::UI::MemoryRootView* workspace, const QString& name) {
        for (auto* button : workspace->sidebarButtons())
            if (button->accessibleName() == name) return button;
        return nullptr;
    }

    void settle() {
        for (int round = 0; round < 10; ++round) {
            const auto ran = queue.runUntilIdle();
            QCoreApplication::sendPostedEvents(nullptr, 0);
            QCoreApplication::processEvents();
            if (ran == 0) break;
        }
    }

    // Advances virtual time until `done` holds; the host's loops keep timers pending.
    template <typename Condition>
    bool advanceUntil(Condition done, double limit = 30) {
        for (double elapsed = 0; elapsed < limit && !done(); elapsed += 0.01) {
            queue.advance(0.01);
            QCoreApplication::processEvents();
        }
        return done();
    }

    VazozerMenu* windowMenu(TarvoWindow* window) {
        const auto menus = window->findChildren<VazozerMenu*>();
        return menus.empty() ? nullptr : menus.front();
    }

    std::vector<std::unique_ptr<TarvoVuvoApplication>> applications;
};

TEST_F(UIApplication, TheMainWindowOpensAtLaunchOnTheWorkspaceWithTheCaptureRecords) {
    auto& application = launch();
    auto* main = application.window("memory-inspector");
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->windowTitle().toStdString(), "Tarvo");
    auto* workspace = qobject_cast<TarvoVuvoApp::UI::MemoryRootView*>(main->centralWidget());
    ASSERT_NE(workspace, nullptr);
    // Without a home page in this build, the workspace opens on the journal of the activity index.
    EXPECT_EQ(workspace->model().selection(), TarvoVuvoApp::TarvoNavigation::activity);
    EXPECT_EQ(workspace->topBarTitle().toStdString(), "Memory");
    EXPECT_NE(qobject_cast<TarvoVuvoApp::UI::LocalActivityView*>(workspace->page()), nullptr);
    EXPECT_GE(main->minimumWidth(), 1040);
    EXPECT_EQ(application.window("vazozer-inspector"), nullptr) << "only the main window opens at launch";
    EXPECT_EQ(application.window("understanding-inspector"), nullptr);

    auto* menu = windowMenu(main);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(text(menu->action(Action::none)), "Capture paused");
    EXPECT_EQ(menu->action(Action::quit)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_TRUE(menu->action(Action::pauseOrStart)->isEnabled());
    EXPECT_TRUE(AppUITests::savePNG(main, "main-window.png"));
}

TEST_F(UIApplication, TheWorkspaceRestoresTheStoredSectionAndStoresTheNext) {
    defaults->setString("tarvo.navigation.destination", "leads");
    auto& application = launch();
    auto* workspace = qobject_cast<TarvoVuvoApp::UI::MemoryRootView*>(application.window("memory-inspector")->centralWidget());
    ASSERT_NE(workspace, nullptr);
    EXPECT_EQ(workspace->topBarTitle().toStdString(), "Leads");
    EXPECT_TRUE(AppUITests::showsText(workspace, "Connect your account"));
    EXPECT_TRUE(AppUITests::showsText(workspace, "Complete your setup to open Leads."));

    // The memory entry leads to the memory home over the host's hourly memory, whose store is
    // open (its index waits for a first commit), and from there to the journal; a citation opens
    // its observation there.
    auto* memory = sidebarButton(workspace, QStringLiteral("Memory"));
    ASSERT_NE(memory, nullptr);
    memory->click();
    settle();
    EXPECT_EQ(defaults->string("tarvo.navigation.destination"), "days");
    ASSERT_NE(qobject_cast<TarvoVuvoApp::UI::TarvoMemoryView*>(workspace->page()), nullptr);
    EXPECT_FALSE(AppUITests::showsText(workspace->page(), TarvoVuvoApp::PeriodicMemoryModel::unavailableMessage));
    workspace->model().select(TarvoVuvoApp::TarvoNavigation::activity);
    settle();
    EXPECT_EQ(defaults->string("tarvo.navigation.destination"), "activity");
    EXPECT_NE(qobject_cast<TarvoVuvoApp::UI::LocalActivityView*>(workspace->page()), nullptr);

    // A citation of an observation the session does not hold raises the alert.
    workspace->model().openCitation({Platform::UUID::random()});
    settle();
    ASSERT_NE(workspace->sourceAlert(), nullptr);
    EXPECT_EQ(workspace->sourceAlert()->windowTitle().toStdString(), "Source unavailable");
}

TEST_F(UIApplication, TheAskTarvoEntryOpensTheConversationOverTheHostsQuestions) {
    auto& application = launch();
    auto* workspace = qobject_cast<TarvoVuvoApp::UI::MemoryRootView*>(application.window("memory-inspector")->centralWidget());
    ASSERT_NE(workspace, nullptr);
    ASSERT_NE(application.state().host->questions(), nullptr);
    auto* ask = sidebarButton(workspace, QStringLiteral("Ask Tarvo"));
    ASSERT_NE(ask, nullptr);
    ask->click();
    settle();
    EXPECT_EQ(defaults->string("tarvo.navigation.destination"), "questions");
    auto* page = qobject_cast<TarvoVuvoApp::UI::TarvoConversationView*>(workspace->page());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(AppUITests::showsText(page, "What would you like to remember?"));
    EXPECT_FALSE(page->sendButton()->isEnabled());
    EXPECT_TRUE(AppUITests::savePNG(application.window("memory-inspector"), "main-window-ask-tarvo.png"));
}

TEST_F(UIApplication, WindowsOpenByIdentifierAndFollowTheInterfaceLanguage) {
    auto& application = launch();
    auto* menu = windowMenu(application.window("memory-inspector"));
    menu->action(Action::openVazozerSettings)->trigger();
    auto* settings = application.window("vazozer-inspector");
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(settings->windowTitle().toStdString(), "Tarvo — Capture settings");
    EXPECT_NE(qobject_cast<VazozerRuntime::UI::VazozerInspector*>(settings->centralWidget()), nullptr);

    auto* diagnostics = application.openWindow("understanding-inspector");
    ASSERT_NE(diagnostics, nullptr);
    EXPECT_EQ(diagnostics->windowTitle().toStdString(), "Tarvo — Diagnostics");
    EXPECT_TRUE(AppUITests::showsText(diagnostics, "Diagnostics are not available yet"));
    EXPECT_EQ(application.openWindow("tarvo-ux-preview"), nullptr);
    EXPECT_EQ(application.openWindow("vazozer-inspector"), settings) << "one window per identifier";

    defaults->setString("tarvo.interfaceLanguage.v1", "fr");
    settle();
    EXPECT_EQ(settings->windowTitle().toStdString(), "Tarvo — Réglages de la capture");
    EXPECT_EQ(text(windowMenu(settings)->action(Action::quit)), "Quitter Tarvo");
    EXPECT_EQ(text(menu->action(Action::none)), "Capture en pause");
    EXPECT_TRUE(AppUITests::showsText(diagnostics, "Les diagnostics ne sont pas encore disponibles"));
}

TEST_F(UIApplication, StartFromTheMenuStartsCapture) {
    auto& application = launch();
    auto* menu = windowMenu(application.window("memory-inspector"));
    const auto& session = application.state().session;
    ASSERT_TRUE(session->permissionGranted());
    menu->action(Action::pauseOrStart)->trigger();
    ASSERT_TRUE(advanceUntil([&] { return session->isRunning(); }));
    EXPECT_EQ(text(menu->action(Action::none)), "Capture running");
    EXPECT_EQ(text(menu->action(Action::pauseOrStart)), "Pause");
    EXPECT_EQ(session->resumeAtLaunch(), true) << "a start from the menu is remembered for the next launch";
}

TEST_F(UIApplication, ASecondInstanceShowsWhyCaptureIsUnavailable) {
    launch();
    auto& second = launch();
    ASSERT_TRUE(second.state().ownerFailure);
    for (const char* identifier : {"memory-inspector", "vazozer-inspector", "understanding-inspector"}) {
        auto* window = second.openWindow(identifier);
        auto* view = qobject_cast<TarvoVuvoApp::UI::OwnerUnavailableView*>(window->centralWidget());
        ASSERT_NE(view, nullptr) << identifier;
        EXPECT_EQ(view->titleText().toStdString(), "Capture unavailable in this instance");
        EXPECT_EQ(view->reasonText().toStdString(), *second.state().ownerFailure);
        EXPECT_EQ(view->noteText().toStdString(),
                  "No observation is read or written here. No journal, index or fallback memory is created.");
    }
    auto* menu = windowMenu(second.window("memory-inspector"));
    EXPECT_EQ(text(menu->action(Action::none)), "Capture unavailable in this instance");
    EXPECT_FALSE(menu->action(Action::pauseOrStart)->isEnabled());
    EXPECT_TRUE(AppUITests::savePNG(second.window("memory-inspector"), "owner-unavailable.png"));

    defaults->setString("tarvo.interfaceLanguage.v1", "fr");
    settle();
    auto* view = qobject_cast<TarvoVuvoApp::UI::OwnerUnavailableView*>(second.window("memory-inspector")->centralWidget());
    EXPECT_EQ(view->titleText().toStdString(), "Capture indisponible dans cette instance");
    EXPECT_EQ(view->reasonText().toStdString(), *second.state().ownerFailure) << "the host's text is shown as written";

    // In its own process the refused instance has no running host: the owner's goes away here.
    applications.front().reset();
    settle();
    ExitCounter exits(second);
    second.quit();
    EXPECT_EQ(exits.count(), 1) << "without a host nothing holds the quit";
}

TEST_F(UIApplication, QuitWaitsForTheHostToStop) {
    auto& application = launch();
    ExitCounter exits(application);
    application.quit();
    EXPECT_EQ(exits.count(), 0);
    EXPECT_TRUE(application.isTerminating());
    application.requestTermination(); // a signal arriving meanwhile

    ASSERT_TRUE(advanceUntil([&] { return exits.count() > 0; }));
    settle();
    EXPECT_EQ(exits.count(), 1);
    EXPECT_TRUE(application.state().host->isStopped());
    const auto diagnostic = TarvoVuvoApp::ShutdownDiagnostic::decode(EntryTests::readFile(
        paths.applicationSupport() / "TarvoVuvoVazozer" / "observer-control" / "shutdown-diagnostic.json"));
    EXPECT_EQ(diagnostic.phase, TarvoVuvoApp::ShutdownPhase::replyToAppKit);
    EXPECT_TRUE(diagnostic.completed);
}

TEST_F(UIApplication, WithoutATrayClosingTheMainWindowQuits) {
    auto& application = launch();
    ASSERT_EQ(application.trayIcon(), nullptr) << "the offscreen desktop has no tray";
    ExitCounter exits(application);
    application.window("memory-inspector")->close();
    EXPECT_TRUE(application.isTerminating());
    EXPECT_TRUE(advanceUntil([&] { return exits.count() > 0; }));

    // Other windows only hide.
    auto& second = launch();
    ExitCounter secondExits(second);
    second.openWindow("vazozer-inspector")->close();
    EXPECT_FALSE(second.isTerminating());
    EXPECT_EQ(secondExits.count(), 0);
}

TEST_F(UIApplication, QuitClosesAReadOnlySheetFirstAndStopsAtAnEditingOne) {
    auto& application = launch();
    auto* main = application.window("memory-inspector");

    QDialog editing(main);
    auto* editingRegistration = new TarvoVuvoApp::UI::QuitSheetRegistration(&editing, TarvoVuvoApp::QuitSheetRouter::SheetKind::editing);
    editing.show();
    QDialog detail(main);
    new TarvoVuvoApp::UI::QuitSheetRegistration(&detail, TarvoVuvoApp::QuitSheetRouter::SheetKind::readOnly);
    detail.show();
    settle();
    ASSERT_TRUE(editingRegistration->token());

    application.quit();
    EXPECT_FALSE(detail.isVisible()) << "the read-only sheet on top closes";
    EXPECT_TRUE(editing.isVisible());
    EXPECT_FALSE(application.isTerminating()) << "the edit holds the quit";

    editingRegistration->setKind(TarvoVuvoApp::QuitSheetRouter::SheetKind::readOnly);
    application.quit();
    EXPECT_FALSE(editing.isVisible());
    EXPECT_TRUE(application.isTerminating());
    EXPECT_EQ(TarvoVuvoApp::QuitSheetRouter::shared().openSheetCount(), 0u);
}

TEST_F(UIApplication, TheCaptureInspectorsExclusionsHoldAQuitAndItsClearConfirmationGivesWay) {
    auto& application = launch();
    auto* inspector = application.openWindow("vazozer-inspector")->findChild<VazozerRuntime::UI::VazozerInspector*>();
    ASSERT_NE(inspector, nullptr);
    const auto& router = TarvoVuvoApp::QuitSheetRouter::shared();

    inspector->presentExclusions();
    settle();
    application.quit();
    EXPECT_TRUE(inspector->exclusionsSheet()->isVisible()) << "the edit holds the quit";
    EXPECT_FALSE(application.isTerminating());
    inspector->exclusionsSheet()->reject();
    settle();
    EXPECT_EQ(router.openSheetCount(), 0u);

    inspector->confirmClearHistory();
    settle();
    ASSERT_EQ(router.openSheetCount(), 1u);
    application.quit();
    EXPECT_FALSE(inspector->confirmsDeletion());
    EXPECT_TRUE(application.isTerminating()) << "the quit goes on once the confirmation has gone";
    EXPECT_EQ(router.openSheetCount(), 0u);
}

} // namespace
