#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppUITestSupport.hpp"
#include "CorrectionStoreFake.hpp"
#include "Platform/Clock.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "TarvoVuvoApp/Corrections/LocalCorrectionCoordinator.hpp"
#include "TarvoVuvoApp/Entry/QuitSheetRouter.hpp"
#include "TarvoVuvoApp/UI/Corrections/LocalCorrectionViews.hpp"

namespace {

using namespace TarvoVuvoApp;
using AppUITests::savePNG;
using AppUITests::showsText;
using Citation = UnderstandingEngine::HourlyMemoryCitation;
using UnderstandingEngine::LocalMemoryCorrection;

Citation whole(int n) {
    return Citation{.eventID = Platform::UUID::random(), .snapshotKey = "key" + std::to_string(n), .bodyVersion = "v1"};
}

using CorrectionsUITesting::MemoryStore;

class CorrectionsUITests : public ::testing::Test {
protected:
    Platform::ManualClock clock{Platform::Date::fromSecondsSince1970(1'711'879'200)};
    Platform::ManualMainQueue queue{clock};
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    std::shared_ptr<LocalCorrectionCoordinator> coordinator = LocalCorrectionCoordinator::make(
        queue, clock, store, []() -> Platform::Task<void> { co_return; }, []() -> Platform::Task<void> { co_return; },
        [](std::vector<Citation>, std::stop_token) -> Platform::Task<void> { co_return; }, [] {}, [] {});
    QuitSheetRouter router;
    std::vector<Citation> opened;

    void settle() {
        for (int round = 0; round < 6; ++round) {
            queue.runUntilIdle();
            QCoreApplication::sendPostedEvents(nullptr, 0);
            QCoreApplication::processEvents();
        }
    }

    QPushButton* button(QWidget* root, const QString& text) {
        for (auto* candidate : root->findChildren<QPushButton*>()) {
            if (candidate->text() == text && candidate->isVisible()) return candidate;
        }
        return nullptr;
    }
};

TEST_F(CorrectionsUITests, EditorForANewCorrectionHoldsQuitAndSaves) {
    UI::LocalCorrectionEditor editor(coordinator, LocalCorrectionDraft::forClaim("Sent the invoice to Alice", {whole(1)}),
                                     queue, nullptr, router);
    editor.show();
    settle();
    EXPECT_TRUE(showsText(&editor, "Correct my memory"));
    EXPECT_TRUE(showsText(&editor, "Correction context"));
    EXPECT_TRUE(showsText(&editor, "1 source frozen at its exact version"));
    EXPECT_FALSE(editor.saveButton()->isEnabled());
    EXPECT_TRUE(savePNG(&editor, "corrections-editor-new.png"));

    // Quit waits while the editor is open.
    EXPECT_EQ(router.routeTermination([] {}), QuitSheetRouter::TerminationRoute::editingSheetOpen);

    editor.textBox()->setPlainText(" \n ");
    EXPECT_FALSE(editor.saveButton()->isEnabled());
    editor.textBox()->setPlainText(QString(4'097, 'x'));
    editor.saveButton()->click();
    settle();
    EXPECT_TRUE(editor.isVisible());
    EXPECT_TRUE(showsText(&editor, "The correction is empty or too long."));
    EXPECT_EQ(editor.textBox()->toPlainText().size(), 4'097);
    EXPECT_TRUE(savePNG(&editor, "corrections-editor-too-long.png"));

    editor.textBox()->setPlainText("Sent to Bob");
    editor.saveButton()->click();
    settle();
    EXPECT_FALSE(editor.isVisible());
    ASSERT_EQ(store->kept.size(), 1u);
    EXPECT_EQ(store->kept[0].assertion.text, "Sent to Bob");
}

TEST_F(CorrectionsUITests, ListPagesEditsDeletesAndOpensSources) {
    for (int n = 0; n < 31; ++n) {
        store->add("Note " + std::to_string(n), {whole(1), whole(2)}, Platform::Date::fromSecondsSince1970(1'711'879'200 + 60 * n));
    }
    {
        UI::LocalCorrectionsView empty(std::make_shared<LocalCorrectionCoordinator>(
                                           queue, clock, std::make_shared<MemoryStore>(),
                                           []() -> Platform::Task<void> { co_return; }, []() -> Platform::Task<void> { co_return; },
                                           [](std::vector<Citation>, std::stop_token) -> Platform::Task<void> { co_return; }, [] {},
                                           [] {}),
                                       nullptr, queue);
        empty.show();
        settle();
        EXPECT_TRUE(showsText(&empty, "No saved correction."));
        EXPECT_TRUE(savePNG(&empty, "corrections-list-empty.png"));
    }

    coordinator->legacyImportFinished(std::make_exception_ptr(Platform::Error("The archive is unreadable.")));
    UI::LocalCorrectionsView view(coordinator, [this](const Citation& c) { opened.push_back(c); }, queue);
    view.show();
    settle();
    EXPECT_TRUE(showsText(&view, "Note 30"));
    EXPECT_TRUE(showsText(&view, "2 sources frozen at their exact version"));
    EXPECT_FALSE(button(&view, "More recent"));
    ASSERT_TRUE(button(&view, "Older"));
    EXPECT_TRUE(savePNG(&view, "corrections-list-first-page.png"));

    button(&view, "Older")->click();
    settle();
    EXPECT_EQ(coordinator->offset(), 30);
    EXPECT_FALSE(button(&view, "Older"));
    ASSERT_TRUE(button(&view, "More recent"));
    EXPECT_TRUE(savePNG(&view, "corrections-list-older-page.png"));

    // Edit opens the editor over the list with the saved text; an invalidation closes it.
    button(&view, "Edit")->click();
    settle();
    ASSERT_TRUE(view.editor());
    EXPECT_EQ(view.editor()->textBox()->toPlainText(), "Note 0");
    EXPECT_TRUE(showsText(view.editor(), "Edit my correction"));
    EXPECT_TRUE(savePNG(view.editor(), "corrections-editor-editing.png"));
    coordinator->invalidate();
    settle();
    EXPECT_FALSE(view.editor());

    Platform::runToCompletion(queue, coordinator->refresh(0));
    settle();
    button(&view, "Delete")->click();
    settle();
    EXPECT_EQ(store->kept.size(), 30u);

    button(&view, "Source 1")->click();
    settle();
    EXPECT_FALSE(view.isVisible());
    ASSERT_EQ(opened.size(), 1u);
}

} // namespace
