#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QPushButton>

#include "Platform/TarvoLocalization.hpp"
#include "VazozerRuntime/UI/ExclusionsSheet.hpp"
#include "VazozerRuntimeUITests/UITestSupport.hpp"

using namespace UITestSupport;
using VazozerRuntime::UI::ExclusionsSheet;

namespace {

class ExclusionsSheetUITests : public ::testing::Test, protected SessionFixture {
protected:
    void SetUp() override {
        Platform::runToCompletion(queue, session->updateExclusions({"org.mozilla.firefox", "com.apple.Safari"},
                                                                   {"example.org", "bank.example"}));
    }

    ExclusionsSheet& sheet() {
        if (!sheet_) {
            sheet_ = std::make_unique<ExclusionsSheet>(session, queue, defaults);
            sheet_->show();
            settle(queue);
        }
        return *sheet_;
    }

    void type(QPlainTextEdit* editor, const char* text) { editor->setPlainText(QString::fromUtf8(text)); }

    std::string error() {
        const auto* label = sheet().findChild<QLabel*>(QStringLiteral("validationError"));
        return label->isVisibleTo(&sheet()) ? label->text().toStdString() : "";
    }

    QPushButton* button(const char* objectName) { return sheet().findChild<QPushButton*>(QString::fromUtf8(objectName)); }

    void TearDown() override {
        sheet_.reset();
        settle(queue);
    }

    std::unique_ptr<ExclusionsSheet> sheet_;
};

} // namespace

TEST_F(ExclusionsSheetUITests, ShowsTheSessionListsSortedOnePerLine) {
    auto& view = sheet();
    EXPECT_EQ(view.applicationEditor()->toPlainText().toStdString(), "com.apple.Safari\norg.mozilla.firefox");
    EXPECT_EQ(view.domainEditor()->toPlainText().toStdString(), "bank.example\nexample.org");
    EXPECT_TRUE(showsText(&view, "Capture exclusions"));
    EXPECT_TRUE(showsText(&view, "Tarvo is always excluded."));
    EXPECT_EQ(button("applyButton")->text().toStdString(), "Apply");
    EXPECT_TRUE(button("applyButton")->isDefault());
    EXPECT_EQ(button("cancelButton")->text().toStdString(), "Cancel");
    EXPECT_EQ(view.applicationEditor()->accessibleName().toStdString(), "Excluded application identifiers");
    EXPECT_EQ(view.domainEditor()->accessibleName().toStdString(), "Excluded domains");
    EXPECT_EQ(error(), "");
}

TEST_F(ExclusionsSheetUITests, AnInvalidLineShowsItsMessageAndChangesNothing) {
    auto& view = sheet();
    const auto before = session->policy();
    type(view.applicationEditor(), "com.apple.Safari\n\nSafari.");
    type(view.domainEditor(), "*.example.com");
    button("applyButton")->click();
    settle(queue);
    // Applications are checked first; the blank line does not count.
    EXPECT_EQ(error(), "Application, line 2: use an identifier like com.apple.Safari.");
    EXPECT_EQ(view.validationError(), "Application, line 2: use an identifier like com.apple.Safari.");
    EXPECT_TRUE(view.isVisible());
    EXPECT_EQ(session->policy(), before);

    type(view.applicationEditor(), "com.apple.Safari");
    button("applyButton")->click();
    settle(queue);
    EXPECT_EQ(error(), "Domain, line 1: enter a valid domain or URL, without wildcard.");
    EXPECT_EQ(session->policy(), before);
    EXPECT_EQ(view.applicationEditor()->toPlainText().toStdString(), "com.apple.Safari"); // edits stay
    EXPECT_TRUE(savePNG(&view, "exclusions-sheet.png"));

    // Corrected, the lists go to the session and the sheet closes.
    type(view.domainEditor(), "https://News.Example.COM/today\nexample.org");
    button("applyButton")->click();
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(view.result(), QDialog::Accepted);
    settle(queue);
    EXPECT_EQ(session->policy().excludedBundleIDs, std::set<std::string>{"com.apple.Safari"});
    EXPECT_EQ(session->policy().excludedDomains, (std::set<std::string>{"example.org", "news.example.com"}));
    EXPECT_EQ(defaults->stringArray(VazozerSession::excludedDomainsKey),
              (std::vector<std::string>{"example.org", "news.example.com"}));
}

TEST_F(ExclusionsSheetUITests, EmptyEditorsClearBothLists) {
    auto& view = sheet();
    type(view.applicationEditor(), "");
    type(view.domainEditor(), "  \n");
    view.apply();
    settle(queue);
    EXPECT_TRUE(session->policy().excludedBundleIDs.empty());
    EXPECT_TRUE(session->policy().excludedDomains.empty());
}

TEST_F(ExclusionsSheetUITests, CancelDropsTheEdits) {
    auto& view = sheet();
    const auto before = session->policy();
    type(view.applicationEditor(), "org.example.Other");
    button("cancelButton")->click();
    settle(queue);
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(view.result(), QDialog::Rejected);
    EXPECT_EQ(session->policy(), before);
    // A new sheet loads the lists again.
    sheet_.reset();
    EXPECT_EQ(sheet().applicationEditor()->toPlainText().toStdString(), "com.apple.Safari\norg.mozilla.firefox");
}

TEST_F(ExclusionsSheetUITests, SpeaksTheStoredInterfaceLanguage) {
    defaults->setString(Platform::TarvoLocalization::interfaceLanguageKey, "fr");
    auto& view = sheet();
    EXPECT_TRUE(showsText(&view, "Exclusions de la capture"));
    EXPECT_TRUE(showsText(&view, "Domaines"));
    EXPECT_TRUE(showsText(&view, "Tarvo est toujours exclu."));
    EXPECT_EQ(button("applyButton")->text().toStdString(), "Appliquer");
    EXPECT_EQ(button("cancelButton")->text().toStdString(), "Annuler");
    EXPECT_EQ(view.domainEditor()->accessibleName().toStdString(), "Domaines exclus");

    type(view.applicationEditor(), "Safari.");
    view.apply();
    EXPECT_EQ(error(), "Application, ligne 1\u00a0: utilisez un identifiant comme com.apple.Safari.");

    // A change of language redraws the open sheet.
    defaults->setString(Platform::TarvoLocalization::interfaceLanguageKey, "en");
    settle(queue);
    EXPECT_TRUE(showsText(&view, "Capture exclusions"));
    EXPECT_EQ(button("applyButton")->text().toStdString(), "Apply");
}
