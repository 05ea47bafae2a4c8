#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QAbstractButton>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppUITestSupport.hpp"
#include "Platform/UserDefaults.hpp"
#include "TarvoVuvoApp/Entry/QuitSheetRouter.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionHostServices.hpp"
#include "TarvoVuvoApp/UI/InterfaceLanguage.hpp"
#include "TarvoVuvoApp/UI/Memory/MemoryDisclosure.hpp"
#include "TarvoVuvoApp/UI/Questions/LocalQuestionView.hpp"
#include "TarvoVuvoApp/UI/Questions/QuestionsPage.hpp"
#include "TarvoVuvoApp/UI/Questions/TarvoConversationView.hpp"
#include "TarvoVuvoApp/UI/Workspace/MemoryRootView.hpp"
#include "TarvoVuvoAppTests/QuestionViewFixture.hpp"
#include "TarvoVuvoAppTests/WorkspaceFakes.hpp"

namespace {

using namespace TarvoVuvoApp;
using namespace QuestionViewFixtures;
using AppUITests::savePNG;
using AppUITests::showsText;
using TarvoVuvoApp::UI::InterfaceLanguage;
using TarvoVuvoApp::UI::LocalQuestionView;
using TarvoVuvoApp::UI::MemoryDisclosure;
using TarvoVuvoApp::UI::TarvoConversationView;

const std::string general = "tarvo-general-v1";

class QuestionsUITests : public ::testing::Test {
protected:
    Fixture f;
    std::shared_ptr<Platform::InMemoryUserDefaults> defaults = std::make_shared<Platform::InMemoryUserDefaults>();
    InterfaceLanguage language{defaults, f.queue};
    QuitSheetRouter router;
    std::vector<LocalQuestionSourceSelection> opened;

    void settle() {
        for (int round = 0; round < 6; ++round) {
            f.queue.runUntilIdle();
            QCoreApplication::sendPostedEvents(nullptr, 0);
            QCoreApplication::processEvents();
        }
    }

    template <typename Button = QPushButton>
    Button* button(QWidget* root, const QString& text) {
        for (auto* candidate : root->findChildren<Button*>()) {
            if (candidate->text() == text && candidate->isVisible()) return candidate;
        }
        return nullptr;
    }

    void pressReturn(QWidget* field) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QCoreApplication::sendEvent(field, &press);
    }

    void openDisclosures(QWidget* root) {
        for (auto* group : root->findChildren<MemoryDisclosure*>()) group->setOpen(true);
        settle();
    }

    // The conversation page as the workspace builds it, over the real coordinator.
    struct Workspace {
        std::shared_ptr<WorkspaceTesting::FakeActivity> activity;
        std::shared_ptr<MemoryRootModel> model;
        std::unique_ptr<UI::MemoryRootView> view;
    };
    Workspace makeWorkspace() {
        Workspace workspace;
        workspace.activity = std::make_shared<WorkspaceTesting::FakeActivity>(f.queue);
        WorkspaceMembers members;
        members.activity = workspace.activity;
        members.questions = std::make_shared<LocalQuestionWorkspaceMember>(f.coordinator);
        workspace.model = MemoryRootModel::create(
            {f.queue, defaults, members, {WorkspacePage::conversation, WorkspacePage::localActivity}, false, std::nullopt, {}});
        UI::QuestionsPageContext context{workspace.model, f.coordinator, language, f.queue, router};
        workspace.view = std::make_unique<UI::MemoryRootView>(
            workspace.model, language, [context](const WorkspaceDestination& destination, QWidget* parent) -> QWidget* {
                if (auto* page = UI::makeQuestionsPage(destination, context, parent)) return page;
                return new QLabel(QStringLiteral("other page"), parent);
            });
        workspace.model->select(TarvoNavigation::questions);
        workspace.view->resize(1100, 760);
        workspace.view->show();
        settle();
        return workspace;
    }
};

TEST_F(QuestionsUITests, QuestionViewShowsEachKindOfRecord) {
    struct Case {
        const char* name;
        LocalQuestionRecord record;
        std::vector<std::string> texts;
        std::vector<const char*> buttons;
    };
    std::vector<Case> cases{
        {"answered", answered("When is the delivery?"), {"Delivery is on 12 March."}, {"a1 · Source", "m1 · Meeting"}},
        {"partial",
         partial("When exactly?"),
         {"Partial answer", "The exact day is not in the sources.", "Sources consulted (2)",
          "Limited selection: 12 sources retained. Some elements were not presented to the model.",
          "Compact search: 4 source(s), sent · Expanded search: 9 source(s), not sent · no new evidence, no second call"},
         {"a2 · 2 observations", "c1 · Correction"}},
    };
    for (const char* code : {"deadline", "cancelled", "budget_or_admission", "sources_unavailable", "request_failed"}) {
        const std::string label = std::string(code) == "deadline" ? "Search stopped after 60 s" : "Answer unavailable";
        cases.push_back({code, failed("Why did it stop?", code), {label, LocalQuestionViewContent::errorMessage(code)}, {}});
    }
    for (auto& c : cases) {
        f.seed({c.record});
        LocalQuestionView view(f.coordinator, [this](const auto& selection) { opened.push_back(selection); }, {}, true, f.queue);
        view.resize(900, 620);
        view.show();
        settle();
        openDisclosures(&view);
        EXPECT_TRUE(showsText(&view, c.record.question)) << c.name;
        for (const auto& text : c.texts) EXPECT_TRUE(showsText(&view, text)) << c.name << ": " << text;
        for (const char* label : c.buttons) EXPECT_TRUE(button<QAbstractButton>(&view, QString::fromUtf8(label))) << label;
        EXPECT_TRUE(view.clearButton()->isEnabled());
        EXPECT_TRUE(savePNG(&view, (std::string("questions-view-") + c.name + ".png").c_str()));
    }
}

TEST_F(QuestionsUITests, QuestionViewComposerSendsAndOpensSources) {
    LocalQuestionView empty(f.coordinator, {}, "When is the delivery?", true, f.queue);
    empty.resize(900, 500);
    empty.show();
    settle();
    EXPECT_EQ(empty.field()->toPlainText(), "When is the delivery?");
    EXPECT_TRUE(showsText(&empty, "Find a conversation, a document or the context of a moment. The answer will state what the "
                                  "sources allow to establish."));
    EXPECT_FALSE(empty.clearButton()->isEnabled());
    EXPECT_TRUE(empty.askButton()->isEnabled());
    empty.field()->setPlainText(QStringLiteral("  \n "));
    settle();
    EXPECT_FALSE(empty.askButton()->isEnabled());
    EXPECT_TRUE(savePNG(&empty, "questions-view-empty.png"));

    // Return hands the blank text over anyway; the coordinator refuses it.
    pressReturn(empty.field());
    settle();
    EXPECT_EQ(empty.field()->toPlainText(), "");
    EXPECT_TRUE(f.asked.empty());

    f.seed({partial("When exactly?")}, 3);
    LocalQuestionView view(f.coordinator, [this](const auto& selection) { opened.push_back(selection); }, {}, true, f.queue);
    view.resize(900, 620);
    view.show();
    settle();
    EXPECT_TRUE(showsText(&view, "3 older question(s) removed from this limited history."));
    auto* menuButton = button<QToolButton>(&view, "a2 · 2 observations");
    ASSERT_TRUE(menuButton);
    ASSERT_TRUE(menuButton->menu());
    ASSERT_EQ(menuButton->menu()->actions().size(), 2);
    EXPECT_EQ(menuButton->menu()->actions()[0]->text(), "Observation 1 · 2 passage(s)");
    menuButton->menu()->actions()[1]->trigger();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], (LocalQuestionSourceSelection{LocalQuestionSourceSelection::Observation{"a2", target(3, 1)}}));

    // A question held in preparation: the button shows progress and nothing else is sent.
    f.preparation = 5;
    view.field()->setPlainText(QStringLiteral("Who sent the invoice?"));
    settle();
    view.askButton()->click();
    settle();
    EXPECT_TRUE(f.coordinator->isAsking());
    EXPECT_FALSE(view.askButton()->isEnabled());
    EXPECT_EQ(view.askButton()->text(), "");
    EXPECT_TRUE(savePNG(&view, "questions-view-asking.png"));
    f.queue.advance(5);
    f.runUntil([&] { return !f.coordinator->isAsking(); });
    settle();
    EXPECT_EQ(f.asked, (std::vector<std::string>{"Who sent the invoice?"}));
    EXPECT_TRUE(showsText(&view, "Who sent the invoice?"));

    view.clearButton()->click();
    settle();
    EXPECT_TRUE(f.coordinator->questions().empty());
}

TEST_F(QuestionsUITests, ConversationPageAsksThroughTheWorkspaceAndShowsTheAnswer) {
    auto workspace = makeWorkspace();
    auto* page = workspace.view->page();
    ASSERT_TRUE(qobject_cast<TarvoConversationView*>(page));
    auto* conversation = static_cast<TarvoConversationView*>(page);
    EXPECT_TRUE(showsText(page, "What would you like to remember?"));
    EXPECT_FALSE(conversation->sendButton()->isEnabled());
    EXPECT_TRUE(savePNG(page, "conversation-welcome.png"));

    f.sources = {deliverySource()};
    f.replies.push_back(answerCiting("a1"));
    f.preparation = 5;

    conversation->field()->setPlainText(QStringLiteral("  When is the delivery?\n"));
    settle();
    EXPECT_EQ(workspace.model->conversationMessage(), "  When is the delivery?\n");
    EXPECT_TRUE(conversation->sendButton()->isEnabled());
    conversation->sendButton()->click();
    settle();
    // The trimmed question waits under the welcome; the composer is empty and sending is off.
    EXPECT_EQ(workspace.model->pendingConversationQuestion(), "When is the delivery?");
    EXPECT_EQ(conversation->field()->toPlainText(), "");
    EXPECT_TRUE(showsText(page, "What would you like to remember?"));
    EXPECT_TRUE(showsText(page, "When is the delivery?"));
    EXPECT_TRUE(showsText(page, "Looking through your memory…"));
    EXPECT_FALSE(showsText(page, "Tarvo is finishing another question."));
    EXPECT_FALSE(conversation->sendButton()->isEnabled());
    EXPECT_TRUE(savePNG(page, "conversation-pending.png"));

    f.queue.advance(5);
    f.runUntil([&] { return !f.coordinator->isAsking(); });
    settle();
    ASSERT_EQ(f.coordinator->questions().size(), 1u);
    EXPECT_EQ(f.coordinator->questions()[0].conversationID, general);
    EXPECT_EQ(workspace.model->pendingConversationQuestion(), std::nullopt);
    EXPECT_EQ(conversation->field()->toPlainText(), "");
    EXPECT_FALSE(showsText(page, "What would you like to remember?"));
    EXPECT_FALSE(showsText(page, "Looking through your memory…"));
    EXPECT_TRUE(showsText(page, "Delivery is on 12 March."));
    EXPECT_TRUE(showsText(page, "Tarvo"));
    auto* bar = conversation->transcript()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());

    // The source group opens on demand; its button opens the observation on the activity page.
    EXPECT_FALSE(button(page, "Delivery plan"));
    openDisclosures(page);
    ASSERT_TRUE(button(page, "Delivery plan"));
    EXPECT_TRUE(savePNG(page, "conversation-answered.png"));
    button(page, "Delivery plan")->click();
    settle();
    f.queue.advance(WorkspaceTesting::answerDelay);
    settle();
    ASSERT_EQ(workspace.activity->opened.size(), 1u);
    EXPECT_EQ(workspace.activity->opened[0].eventID, LocalMemoryFixtures::uuid(1));
    EXPECT_EQ(workspace.model->selection(), TarvoNavigation::activity);
}

TEST_F(QuestionsUITests, ConversationPageGivesBackAQuestionThatStoredNothing) {
    auto workspace = makeWorkspace();
    auto* conversation = static_cast<TarvoConversationView*>(workspace.view->page());
    std::string tooLong;
    for (int n = 0; n < 40; ++n) tooLong += "word" + std::to_string(n) + " ";
    conversation->field()->setPlainText(QString::fromStdString(tooLong));
    pressReturn(conversation->field());
    settle();
    EXPECT_EQ(f.coordinator->error(), LocalQuestionCoordinator::questionTooLong);
    EXPECT_EQ(conversation->field()->toPlainText().toStdString(), tooLong.substr(0, tooLong.size() - 1));
    EXPECT_EQ(workspace.model->pendingConversationQuestion(), std::nullopt);
    EXPECT_TRUE(showsText(conversation, "The question is too long."));
    EXPECT_TRUE(savePNG(conversation, "conversation-refused.png"));

    // A run that fails after admission stores its record: the exchange says so, the composer stays empty.
    f.sources = {deliverySource()}; // and no model reply: the call fails
    conversation->field()->setPlainText(QStringLiteral("Who called?"));
    settle();
    conversation->sendButton()->click();
    f.runUntil([&] { return !f.coordinator->isAsking() && !f.coordinator->questions().empty(); });
    settle();
    ASSERT_EQ(f.coordinator->questions().size(), 1u);
    EXPECT_NE(f.coordinator->questions()[0].errorCode, std::nullopt);
    EXPECT_EQ(conversation->field()->toPlainText(), "");
    EXPECT_TRUE(showsText(conversation, "Who called?"));
    EXPECT_TRUE(showsText(conversation, "This reply could not be completed. Your question is kept here."));
    EXPECT_TRUE(savePNG(conversation, "conversation-failed-request.png"));
}

TEST_F(QuestionsUITests, ConversationPageShowsFailuresNoticesAndTheEarlierQuestionsSheet) {
    auto withSources = answered("When is the delivery?", general, 40);
    withSources.sources = {link("t3", "Thread", {target(2, 0), target(3, 0), target(4)}), link("m1", "Weekly sync", {target(5)})};
    withSources.sources[1].meeting = meeting("Weekly sync", "Alice");
    std::vector<LocalQuestionRecord> records{failed("Why did it stop?", "deadline", general, 5), withSources,
                                             answered("Other screen", "draft:1", 50)};
    for (int n = 0; n < 3; ++n) records.push_back(answered("Earlier " + std::to_string(n), general, 60 + n));
    f.seed(records, 2);
    auto workspace = makeWorkspace();
    auto* page = workspace.view->page();
    auto* conversation = static_cast<TarvoConversationView*>(page);
    EXPECT_TRUE(showsText(page, "This reply could not be completed. Your question is kept here."));
    EXPECT_TRUE(showsText(page, "Saved answers; opened sources must be verified in their current version."));
    EXPECT_TRUE(showsText(page, "Some older exchanges are no longer in the saved history."));
    EXPECT_TRUE(showsText(page, "Tarvo is using the recent part of this conversation."));
    EXPECT_FALSE(showsText(page, "Other screen"));
    openDisclosures(page);
    for (const char* label : {"Thread · 1", "Thread · 2", "Thread · 3", "Weekly sync · Alice", "Weekly sync"}) {
        EXPECT_TRUE(button(page, QString::fromUtf8(label))) << label;
    }
    EXPECT_TRUE(savePNG(page, "conversation-failed-deadline.png"));

    defaults->setString(std::string(Platform::TarvoLocalization::interfaceLanguageKey), "fr");
    settle();
    EXPECT_TRUE(showsText(page, "Demander à Tarvo"));
    EXPECT_TRUE(showsText(page, "Cette réponse n’a pas pu aboutir. Votre question est conservée ici."));
    EXPECT_TRUE(savePNG(page, "conversation-fr.png"));
    defaults->setString(std::string(Platform::TarvoLocalization::interfaceLanguageKey), "en");
    settle();

    // The sheet: every question in history mode, registered as read-only while the composer is empty.
    conversation->earlierQuestionsButton()->click();
    settle();
    ASSERT_TRUE(conversation->sheet());
    auto* sheet = conversation->sheet();
    EXPECT_GE(sheet->minimumWidth(), 650);
    EXPECT_TRUE(showsText(sheet, "Earlier questions"));
    EXPECT_TRUE(showsText(sheet, "Other screen"));
    EXPECT_FALSE(conversation->sheetView()->field());
    EXPECT_EQ(router.openSheetCount(), 1u);
    sheet->resize(760, 640);
    settle();
    EXPECT_TRUE(savePNG(sheet, "conversation-earlier-questions.png"));

    // Unsent text in the composer holds a quit; without it a quit closes the sheet.
    conversation->field()->setPlainText(QStringLiteral("draft"));
    settle();
    EXPECT_EQ(router.routeTermination([] {}), QuitSheetRouter::TerminationRoute::editingSheetOpen);
    conversation->field()->setPlainText(QString());
    settle();
    bool continued = false;
    EXPECT_EQ(router.routeTermination([&] { continued = true; }), QuitSheetRouter::TerminationRoute::closingSheet);
    settle();
    EXPECT_TRUE(continued);
    EXPECT_FALSE(conversation->sheet());
    EXPECT_EQ(router.openSheetCount(), 0u);

    // Choosing a source in the sheet closes it, then opens the source.
    conversation->showEarlierQuestions();
    settle();
    ASSERT_TRUE(conversation->sheet());
    openDisclosures(conversation->sheet());
    auto* meetingButton = button(conversation->sheet(), "m1 · Meeting");
    ASSERT_TRUE(meetingButton);
    meetingButton->click();
    settle();
    EXPECT_FALSE(conversation->sheet());
    EXPECT_EQ(router.openSheetCount(), 0u);
    // Without a meeting history the workspace says the source is unavailable.
    EXPECT_TRUE(workspace.model->sourceUnavailable());

    // "Done" closes and unregisters once.
    conversation->showEarlierQuestions();
    settle();
    button(conversation->sheet(), "Done")->click();
    settle();
    EXPECT_FALSE(conversation->sheet());
    EXPECT_EQ(router.openSheetCount(), 0u);
}

} // namespace
