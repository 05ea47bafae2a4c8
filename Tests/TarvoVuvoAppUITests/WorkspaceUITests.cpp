// The main window's workspace drawn offscreen over a model with scripted members: every section in
// both interface languages (a PNG of each in the build folder), and the chrome's controls.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <memory>
#include <set>
#include <string>

#include "AppUITestSupport.hpp"
#include "Platform/Clock.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "TarvoVuvoApp/UI/InterfaceLanguage.hpp"
#include "TarvoVuvoApp/UI/Workspace/MemoryRootView.hpp"
#include "TarvoVuvoApp/Workspace/WorkspaceTexts.hpp"
#include "TarvoVuvoAppTests/WorkspaceFakes.hpp"
#include "VazozerRuntime/UI/InspectorStyle.hpp"

namespace {

using namespace WorkspaceTesting;
using TarvoVuvoApp::UI::InterfaceLanguage;
using TarvoVuvoApp::UI::MemoryRootView;
using N = TarvoNavigation;
namespace T = TarvoVuvoApp::WorkspaceTexts;

// Whether a visible button under `root` reads `text`.
bool showsButton(const QWidget* root, const std::string& text) {
    for (const auto* button : root->findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(root->window()) && button->text().toStdString() == text) return true;
    }
    return false;
}

class UIWorkspace : public ::testing::Test {
protected:
    Platform::ManualClock clock;
    Platform::ManualMainQueue queue{clock};
    std::shared_ptr<Platform::InMemoryUserDefaults> defaults = std::make_shared<Platform::InMemoryUserDefaults>();
    InterfaceLanguage language{defaults, queue};
    std::shared_ptr<FakeCapture> session = std::make_shared<FakeCapture>(queue);
    std::shared_ptr<FakeActivity> activity = std::make_shared<FakeActivity>(queue);
    std::shared_ptr<FakeQuestions> questions = std::make_shared<FakeQuestions>(queue);
    std::shared_ptr<FakeMeetings> meetings = std::make_shared<FakeMeetings>(queue);
    std::shared_ptr<FakeWriting> writing = std::make_shared<FakeWriting>();
    std::shared_ptr<FakeEditorial> editorial = std::make_shared<FakeEditorial>();
    std::shared_ptr<FakeFirstLaunch> firstLaunch = std::make_shared<FakeFirstLaunch>();
    int pagesBuilt = 0;

    // Every page exists, drawn as a label naming it; no account and no meeting history.
    std::unique_ptr<MemoryRootView> makeView(bool preview = false, bool withMeetings = false) {
        std::set<WorkspacePage> pages;
        for (const auto& route : workspaceRoutes()) pages.insert(route.page);
        WorkspaceMembers members;
        members.session = session;
        members.activity = activity;
        members.questions = questions;
        members.writing = writing;
        members.editorial = editorial;
        members.firstLaunch = firstLaunch;
        if (withMeetings) members.meetings = meetings;
        auto model = MemoryRootModel::create({queue, defaults, members, pages, preview, std::nullopt, {}});
        auto view = std::make_unique<MemoryRootView>(
            model, language,
            [this](const WorkspaceDestination& destination, QWidget* parent) -> QWidget* {
                ++pagesBuilt;
                return new QLabel(QStringLiteral("page %1").arg(VazozerRuntime::UI::qt(toString(destination.page))), parent);
            });
        view->resize(1240, 840);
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

    QAbstractButton* sidebarButton(MemoryRootView& view, const std::string& name) {
        for (auto* button : view.sidebarButtons()) {
            if (button->accessibleName().toStdString() == name) return button;
        }
        return nullptr;
    }
};

TEST_F(UIWorkspace, EachSectionInBothLanguages) {
    auto view = makeView();
    for (const std::string lang : {"en", "fr"}) {
        defaults->setString(Platform::TarvoLocalization::interfaceLanguageKey, lang);
        settle();
        for (const auto section : allTarvoNavigationCases) {
            view->model().show(section);
            settle();
            const auto name = std::string(toString(section));
            const auto expectedTitle = section == N::drafts ? T::newDraft.in(lang)
                                                            : MemoryRootModel::title(MemoryRootModel::sidebarGroup(section)).in(lang);
            EXPECT_EQ(view->topBarTitle().toStdString(), expectedTitle) << name << " " << lang;
            ASSERT_NE(view->page(), nullptr);
            EXPECT_EQ(view->page()->objectName().toStdString(), "workspacePage-" + name);
            switch (section) {
            case N::leads:
                EXPECT_TRUE(AppUITests::showsText(view.get(), T::completeSetupLeads.in(lang))) << lang;
                break;
            case N::grow:
                EXPECT_TRUE(AppUITests::showsText(view.get(), T::completeProfileGrow.in(lang))) << lang;
                break;
            case N::meetings: EXPECT_TRUE(AppUITests::showsText(view.get(), T::meetingsUnavailable.in(lang))) << lang; break;
            case N::profile:
                EXPECT_TRUE(AppUITests::showsText(view.get(), T::completeSetupProfile.in(lang))) << lang;
                EXPECT_TRUE(showsButton(view.get(), T::continueSetup.in(lang))) << lang;
                break;
            default:
                EXPECT_TRUE(AppUITests::showsText(
                    view.get(), "page " + std::string(toString(workspaceRoute(section).page))))
                    << name;
            }
            const auto file = "workspace-" + name + "-" + lang + ".png";
            EXPECT_TRUE(AppUITests::savePNG(view.get(), file.c_str()));
        }
        // The sidebar and strips speak the language too.
        EXPECT_NE(sidebarButton(*view, T::today.in(lang)), nullptr) << lang;
        EXPECT_NE(sidebarButton(*view, T::productFeedback.in(lang)), nullptr) << lang;
        EXPECT_NE(sidebarButton(*view, T::captureNotActivated.in(lang)), nullptr) << lang;
        view->model().show(N::chronicles);
        settle();
        EXPECT_TRUE(showsButton(view.get(), T::backToMemory.in(lang))) << lang;
        view->model().show(N::published);
        settle();
        EXPECT_TRUE(showsButton(view.get(), T::ready.in(lang))) << lang;
    }
}

TEST_F(UIWorkspace, SidebarEntriesNavigateAndPagesSurviveRedraws) {
    auto view = makeView(/*preview=*/false, /*withMeetings=*/true);
    auto* leads = sidebarButton(*view, "Leads");
    ASSERT_NE(leads, nullptr);
    leads->click();
    settle();
    EXPECT_EQ(view->model().selection(), N::leads);
    EXPECT_EQ(view->topBarTitle().toStdString(), "Leads");
    EXPECT_EQ(defaults->string(navigationDestinationKey), "leads");

    view->model().show(N::days);
    settle();
    const QWidget* page = view->page();
    const int built = pagesBuilt;
    session->running = true;
    session->changed();
    settle();
    EXPECT_EQ(view->page(), page) << "a redraw keeps the page and its view state";
    EXPECT_EQ(pagesBuilt, built);
    ASSERT_NE(sidebarButton(*view, "Capture is active"), nullptr);

    // Choosing the meetings again builds its page anew.
    auto* meetingEntry = sidebarButton(*view, "Tarvo Meeting");
    ASSERT_NE(meetingEntry, nullptr);
    meetingEntry->click();
    settle();
    const int afterFirst = pagesBuilt;
    sidebarButton(*view, "Tarvo Meeting")->click();
    settle();
    EXPECT_EQ(pagesBuilt, afterFirst + 1);
    EXPECT_TRUE(AppUITests::showsText(view.get(), "Beta"));
    EXPECT_TRUE(AppUITests::savePNG(view.get(), "workspace-meetings-selected.png"));
}

TEST_F(UIWorkspace, TheUnavailableSourceAlertSpeaksTheInterfaceLanguage) {
    defaults->setString(Platform::TarvoLocalization::interfaceLanguageKey, "fr");
    const auto gone = Platform::UUID::random();
    activity->outcomes = {{gone, WorkspaceActivity::OpenResult::unavailable}};
    auto view = makeView();
    view->model().openCitation({gone});
    queue.advance(answerDelay);
    settle();
    auto* alert = view->sourceAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle().toStdString(), T::sourceUnavailable.fr);
    EXPECT_EQ(alert->text().toStdString(), T::sourceUnavailableMessage.fr);
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().front()->text().toStdString(), "Fermer");
    EXPECT_TRUE(AppUITests::savePNG(alert, "workspace-source-unavailable-fr.png"));
    alert->buttons().front()->click();
    settle();
    EXPECT_FALSE(view->model().sourceUnavailable());
}

TEST_F(UIWorkspace, TheTopBarCaptureToggleAndThePreview) {
    auto view = makeView(/*preview=*/true);
    EXPECT_TRUE(AppUITests::showsText(view.get(), T::previewBanner.en));
    auto* grow = sidebarButton(*view, "Grow");
    ASSERT_NE(grow, nullptr);
    EXPECT_FALSE(grow->isEnabled());
    EXPECT_EQ(grow->toolTip().toStdString(), T::previewOnly.en);
    EXPECT_TRUE(sidebarButton(*view, "Posts")->isEnabled());

    auto* toggle = view->findChild<QPushButton*>(QStringLiteral("workspaceCaptureToggle"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->toolTip().toStdString(), "Resume capture");
    toggle->click();
    settle();
    QPushButton* shown = nullptr;
    for (auto* candidate : view->findChildren<QPushButton*>(QStringLiteral("workspaceCaptureToggle"))) {
        if (candidate->isVisibleTo(view.get())) shown = candidate;
    }
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(shown->isEnabled());
    EXPECT_TRUE(AppUITests::showsText(view.get(), "Updating…"));
    EXPECT_TRUE(AppUITests::savePNG(view.get(), "workspace-preview-updating.png"));
    queue.advance(answerDelay);
    settle();
    EXPECT_TRUE(AppUITests::showsText(view.get(), "Observing"));
    EXPECT_EQ(session->calls, std::vector<std::string>{"start(remember)"});
}

} // namespace
