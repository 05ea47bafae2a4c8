#include <QAbstractButton>
#include <QScrollArea>
#include <QScrollBar>

#include "VazozerRuntime/UI/InspectorWidgets.hpp"
#include "VazozerRuntime/UI/LazyColumn.hpp"
#include "VazozerRuntime/UI/RecordDetail.hpp"
#include "VazozerRuntime/UI/TextBlockCard.hpp"
#include "VazozerRuntimeUITests/UITestSupport.hpp"

using namespace UITestSupport;
using VazozerRuntime::UI::RecordDetail;
using VazozerRuntime::UI::TextBlockCard;

namespace {

class RecordDetailUITests : public ::testing::Test, protected SessionFixture {
protected:
    // The page of `record`, shown and resolved.
    RecordDetail& page(const VazozerRecord& record, bool resolve = true) {
        page_ = std::make_unique<RecordDetail>(record, session, queue, dates);
        page_->resize(820, 900);
        page_->show();
        if (resolve) settle(queue);
        return *page_;
    }

    int count(const char* objectName) {
        int visible = 0;
        for (const QWidget* widget : page_->findChildren<QWidget*>(QString::fromUtf8(objectName))) {
            if (widget->isVisibleTo(page_.get())) ++visible;
        }
        return visible;
    }

    // The numbers shown at the top of the visible block cards, in order.
    std::vector<std::string> cardNumbers() {
        std::vector<std::string> numbers;
        for (const TextBlockCard* card : page_->findChildren<TextBlockCard*>()) {
            if (!card->isVisibleTo(page_.get())) continue;
            numbers.push_back(card->findChildren<QLabel*>().front()->text().toStdString());
        }
        return numbers;
    }

    QAbstractButton* button(const char* text) {
        for (QAbstractButton* candidate : page_->findChildren<QAbstractButton*>()) {
            if (candidate->text() == QString::fromUtf8(text) && candidate->isVisibleTo(page_.get())) return candidate;
        }
        return nullptr;
    }

    void TearDown() override {
        page_.reset();
        settle(queue);
    }

    std::unique_ptr<RecordDetail> page_;
};

VazozerRecord recordWithoutSnapshot(VazozerStatus status, std::optional<Platform::UUID> reference = std::nullopt) {
    VazozerRecord record;
    record.id = Platform::UUID::random();
    record.timestamp = Platform::Date::fromSecondsSince1970(1'704'121'505);
    record.status = status;
    record.referenceID = reference;
    return record;
}

} // namespace

TEST_F(RecordDetailUITests, ACapturedRecordResolvesItsOwnSnapshotWithoutReadingTheJournal) {
    const auto record = commitRead(capturedResult(mailSnapshot()));
    auto& view = page(record, false);
    EXPECT_TRUE(showsText(&view, "Loading the observation…"));
    EXPECT_TRUE(showsText(&view, "Collection event"));
    EXPECT_FALSE(view.didResolve());
    settle(queue);
    EXPECT_TRUE(view.didResolve());
    EXPECT_EQ(owner->recordReads, 0);
    EXPECT_FALSE(showsText(&view, "Loading the observation…"));
    EXPECT_TRUE(showsText(&view, "Mail"));
    EXPECT_TRUE(showsText(&view, "Captured"));
    const auto texts = visibleTexts(&view);
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
        return text.find("January 1, 2024") != std::string::npos && text.find("3:05:05") != std::string::npos;
    }));
    EXPECT_TRUE(showsText(&view, record.id.uuidString()));
    EXPECT_TRUE(showsText(&view, "Partial collection"));
    for (const char* text : {"Window", "Inbox — Weekly planning", "Document title", "Weekly planning", "URL / document",
                             "Not provided by the application", "Application", "org.example.Mail", "Traversal",
                             "120 elements · 250 ms", "Source observation"}) {
        EXPECT_TRUE(showsText(&view, text)) << text;
    }
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("regionsSummary"))->text().toStdString(),
              "5 regions · 121 characters");
    // The record holds the snapshot's diagnostics and more, so both cards show.
    EXPECT_EQ(count("diagnosticsCard"), 2);
}

TEST_F(RecordDetailUITests, GroupedReadingAndRawBlocks) {
    const auto record = commitRead(capturedResult(mailSnapshot()));
    auto& view = page(record);
    EXPECT_FALSE(view.showsRaw());
    // Grouped: the editing field first, then the reading texts; each card carries its value's id + 1,
    // and the message made of two segments says so.
    EXPECT_TRUE(showsText(&view, "Editing fields"));
    EXPECT_TRUE(showsText(&view, "Other reading texts"));
    EXPECT_TRUE(showsText(&view, "2 contiguous segments joined; blocks 2, 3."));
    EXPECT_TRUE(showsText(&view, "Hello team, the review moves to Thursday. Bring the figures for the third quarter."));
    EXPECT_EQ(cardNumbers(), (std::vector<std::string>{"4", "1", "2"}));
    auto* labels = view.findChild<VazozerRuntime::UI::Disclosure*>();
    ASSERT_NE(button("Interface labels (1)"), nullptr);
    EXPECT_FALSE(showsText(&view, "Send")); // collapsed
    (void)labels;

    button("All raw blocks")->click();
    settle(queue);
    EXPECT_TRUE(view.showsRaw());
    EXPECT_EQ(cardNumbers(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_TRUE(showsText(&view, "Send"));
    EXPECT_TRUE(showsText(&view, "Focus"));
    EXPECT_TRUE(showsText(&view, "Offscreen"));
    EXPECT_FALSE(showsText(&view, "Editing fields"));
}

TEST_F(RecordDetailUITests, AnUnchangedRecordShowsTheSnapshotItRefersTo) {
    const auto captured = commitRead(capturedResult(mailSnapshot()));
    const auto& unchanged = placeRecord(recordWithoutSnapshot(VazozerStatus::unchanged, captured.id));
    auto& view = page(unchanged);
    EXPECT_EQ(owner->recordReads, 1);
    EXPECT_TRUE(showsText(&view, "Mail"));
    EXPECT_TRUE(showsText(&view, "Unchanged visit — the texts below come from the original observation."));
    EXPECT_TRUE(showsText(&view, "Source: " + captured.id.uuidString()));
    EXPECT_TRUE(showsText(&view, "Unchanged"));
}

TEST_F(RecordDetailUITests, AnUnchangedRecordWhoseSourceIsGoneSaysSo) {
    const auto missing = Platform::UUID::random();
    auto record = recordWithoutSnapshot(VazozerStatus::unchanged, missing);
    record.diagnostics = {VazozerDiagnostic{"sampled_vazozer", "Reads on AX events.", std::nullopt}};
    auto& view = page(placeRecord(record));
    EXPECT_TRUE(showsText(&view, "The referenced source could not be loaded."));
    EXPECT_TRUE(showsText(&view, "Collection event"));
    EXPECT_TRUE(showsText(&view, "Source: " + missing.uuidString()));
    EXPECT_EQ(count("diagnosticsCard"), 1);
    EXPECT_FALSE(showsText(&view, "No source text kept for this event."));
}

TEST_F(RecordDetailUITests, ARecordWithoutSourceShowsItsOwnDiagnosticsOnce) {
    auto excluded = recordWithoutSnapshot(VazozerStatus::excluded);
    excluded.diagnostics = {VazozerDiagnostic{"policy_recheck", "The source is excluded by the current policy.", std::nullopt},
                            VazozerDiagnostic{"sampling_gap_ms", "Interval between the starts of the last two reads (ms).",
                                              1250}};
    auto& view = page(placeRecord(excluded));
    EXPECT_TRUE(showsText(&view, "No source text kept for this event."));
    EXPECT_EQ(count("diagnosticsCard"), 1);
    EXPECT_TRUE(showsText(&view, "Coverage and diagnostics"));
    EXPECT_TRUE(showsText(&view, "Count: 1250"));
    EXPECT_TRUE(showsText(&view, "policy_recheck"));
}

TEST_F(RecordDetailUITests, ASnapshotWithoutBlocks) {
    auto snapshot = mailSnapshot();
    snapshot.blocks.clear();
    snapshot.diagnostics.clear();
    snapshot.isComplete = true;
    auto record = recordWithoutSnapshot(VazozerStatus::captured);
    record.snapshot = snapshot;
    auto& view = page(placeRecord(record));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("regionsSummary"))->text().toStdString(), "0 regions · 0 characters");
    EXPECT_TRUE(showsText(&view, "No text region in this observation."));
    EXPECT_TRUE(showsText(&view, "Traversal complete"));
    EXPECT_EQ(count("diagnosticsCard"), 0);
    EXPECT_NE(button("Grouped reading"), nullptr);
}

TEST_F(RecordDetailUITests, RawBlocksAreBuiltAsTheyScrollIntoView) {
    auto snapshot = mailSnapshot();
    snapshot.blocks.clear();
    for (int index = 0; index < 400; ++index) {
        snapshot.blocks.push_back(block("0/" + std::to_string(index) + "/AXValue/utf16:0", "Line " + std::to_string(index)));
    }
    auto record = recordWithoutSnapshot(VazozerStatus::captured);
    record.snapshot = snapshot;
    auto& view = page(placeRecord(record));
    view.setShowRaw(true);
    settle(queue);
    const auto* column = view.findChild<VazozerRuntime::UI::LazyColumn*>();
    ASSERT_NE(column, nullptr);
    EXPECT_LT(column->builtCount(), 100U);
    for (int step = 0; step < 40 && column->builtCount() < column->itemCount(); ++step) {
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
        settle(queue);
    }
    EXPECT_EQ(column->builtCount(), 400U);
    EXPECT_EQ(cardNumbers().back(), "400");
}

TEST_F(RecordDetailUITests, LongUnbrokenTextsWrapInsteadOfWideningThePage) {
    auto snapshot = mailSnapshot();
    const std::string url = "https://example.org/" + std::string(400, 'x');
    snapshot.source.documentURL = url;
    snapshot.blocks = {block("0/0/AXValue/utf16:0", std::string(600, 'y'))};
    auto record = recordWithoutSnapshot(VazozerStatus::captured);
    record.snapshot = snapshot;
    auto& view = page(placeRecord(record));
    view.setShowRaw(true);
    settle(queue);
    EXPECT_TRUE(showsText(&view, url));
    EXPECT_TRUE(showsText(&view, std::string(600, 'y')));
    EXPECT_LE(view.widget()->width(), view.viewport()->width());
    for (const auto* text : view.findChildren<VazozerRuntime::UI::WrappingText*>()) {
        if (text->isVisibleTo(&view)) EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    }
}

TEST_F(RecordDetailUITests, SavesAPictureOfARecordDetail) {
    const auto record = commitRead(capturedResult(mailSnapshot()));
    auto& view = page(record);
    view.resize(820, 1500);
    settle(queue);
    EXPECT_TRUE(savePNG(&view, "record-detail.png"));
}
