#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VazozerRuntime/VazozerInspectorModel.hpp"
#include "VazozerRuntime/VazozerOwnerReport.hpp"

using VazozerCore::VazozerRecord;
using VazozerCore::VazozerSnapshot;
using VazozerCore::VazozerStatus;
using VazozerRuntime::InspectorLabel;
using VazozerRuntime::InspectorTint;
using VazozerRuntime::VazozerOwnerReport;
namespace Model = VazozerRuntime::VazozerInspectorModel;

namespace {

const VazozerRuntime::DateTextContext usUTC{"en_US", "UTC"};

VazozerRecord recordAt(int second, VazozerStatus status = VazozerStatus::excluded) {
    VazozerRecord record;
    record.id = Platform::UUID::random();
    record.timestamp = Platform::Date::fromSecondsSince1970(1'704'121'505 + second); // 2024-01-01 15:05:05 UTC
    record.status = status;
    return record;
}

std::vector<std::string> texts(const std::vector<InspectorLabel>& labels) {
    std::vector<std::string> result;
    for (const auto& label : labels) result.push_back(label.text);
    return result;
}

} // namespace

TEST(InspectorModelTests, StatusTable) {
    const struct {
        VazozerStatus status;
        const char* word;
        const char* symbol;
        InspectorTint tint;
    } cases[] = {
        {VazozerStatus::captured, "Captured", "checkmark.circle", InspectorTint::green},
        {VazozerStatus::unchanged, "Unchanged", "equal.circle", InspectorTint::secondary},
        {VazozerStatus::excluded, "Excluded", "hand.raised", InspectorTint::secondary},
        {VazozerStatus::unavailable, "Unavailable", "circle.slash", InspectorTint::orange},
        {VazozerStatus::error, "Error", "exclamationmark.triangle", InspectorTint::red},
    };
    for (const auto& testCase : cases) {
        const auto appearance = VazozerRuntime::statusAppearance(testCase.status);
        EXPECT_EQ(appearance.word, testCase.word);
        EXPECT_EQ(appearance.symbol, testCase.symbol);
        EXPECT_EQ(appearance.tint, testCase.tint);
    }
}

TEST(InspectorModelTests, SelectedRecordIsTheFirstWithTheIdAndNoneOnceItLeftTheList) {
    std::vector<VazozerRecord> records{recordAt(2), recordAt(1)};
    auto duplicate = records[1];
    duplicate.status = VazozerStatus::error;
    records.push_back(duplicate);
    EXPECT_EQ(Model::selectedRecord(records, std::nullopt), nullptr);
    EXPECT_EQ(Model::selectedRecord(records, records[1].id), &records[1]);
    EXPECT_EQ(Model::selectedRecord(records, Platform::UUID::random()), nullptr);
    EXPECT_EQ(Model::selectedRecord({}, records[0].id), nullptr);
}

TEST(InspectorModelTests, CountersWriteNumbersWithoutGrouping) {
    EXPECT_EQ(Model::observationsCounter(12345), "12345 observations recorded");
    EXPECT_EQ(Model::eventsCounter(0), "0 events in this inspector · sources kept on this computer");
    EXPECT_EQ(Model::eventsCounter(300), "300 events in this inspector · sources kept on this computer");
}

TEST(InspectorModelTests, StartPauseButtonEnablement) {
    const struct {
        bool running;
        bool granted;
        bool pendingEffect;
        bool enabled;
    } cases[] = {
        {false, false, false, false}, // paused without permission
        {false, true, false, true},
        {true, false, false, true},   // running after the permission was withdrawn: pause stays possible
        {true, true, false, true},
        {true, true, true, false},    // a pending effect disables it in every state
        {false, true, true, false},
        {true, false, true, false},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(Model::toolbar(testCase.running, testCase.granted, testCase.pendingEffect).buttonEnabled,
                  testCase.enabled)
            << testCase.running << testCase.granted << testCase.pendingEffect;
    }
    const auto running = Model::toolbar(true, true, false);
    EXPECT_EQ(running.stateText, "Capture running");
    EXPECT_EQ(running.stateDot, InspectorTint::green);
    EXPECT_EQ(running.buttonLabel, "Pause");
    EXPECT_EQ(running.buttonHelp, "Stop collecting immediately");
    const auto paused = Model::toolbar(false, true, false);
    EXPECT_EQ(paused.stateText, "Paused");
    EXPECT_EQ(paused.stateDot, InspectorTint::secondary);
    EXPECT_EQ(paused.buttonLabel, "Start");
    EXPECT_EQ(paused.buttonHelp, "Observe the texts of the active window");
}

TEST(InspectorModelTests, OwnerStatusShowsARefusalAloneElseEachWarningInOrder) {
    auto refused = VazozerOwnerReport::refused("Another instance owns the capture.");
    refused.pendingEffect = "clear";
    refused.boundaryPending = true;
    refused.stopped = true;
    EXPECT_EQ(Model::ownerStatusLines(refused),
              (std::vector<InspectorLabel>{{"Another instance owns the capture.", "lock.circle", InspectorTint::red}}));
    EXPECT_EQ(texts(Model::ownerStatusLines(VazozerOwnerReport::unavailable("No capture owner is attached to this session."))),
              std::vector<std::string>{"No capture owner is attached to this session."});

    VazozerOwnerReport available;
    available.availability = VazozerOwnerReport::Availability::available();
    EXPECT_TRUE(Model::ownerStatusLines(available).empty());
    available.pendingEffect = "purge of 3 files";
    available.boundaryPending = true;
    available.stopped = true;
    const auto lines = Model::ownerStatusLines(available);
    EXPECT_EQ(texts(lines),
              (std::vector<std::string>{
                  "Pending effect: purge of 3 files. Run the history clear again to resolve it; resume is refused until then.",
                  "Pause boundary not recorded: resume waits for it to be recorded.",
                  "Owner stopped; relaunch the application."}));
    EXPECT_EQ(lines[0].tint, InspectorTint::orange);
    EXPECT_EQ(lines[1].tint, InspectorTint::orange);
    EXPECT_EQ(lines[2].tint, InspectorTint::secondary);
}

TEST(InspectorModelTests, DiagnosticsGroupTitleCountsAndDisappearsWhenEmpty) {
    EXPECT_EQ(Model::diagnosticsGroupTitle(0), std::nullopt);
    EXPECT_EQ(Model::diagnosticsGroupTitle(1), "Current diagnostics (1)");
}

TEST(InspectorModelTests, RecordRowTitlesByApplicationOrStatusAndShowsOnlyTheTime) {
    auto withoutSnapshot = recordAt(0, VazozerStatus::unchanged);
    withoutSnapshot.timestamp = withoutSnapshot.timestamp.addingSeconds(-3 * 86400); // another day
    const auto bare = Model::recordRow(withoutSnapshot, usUTC);
    EXPECT_EQ(bare.title, "Unchanged");
    EXPECT_EQ(bare.windowTitle, std::nullopt);
    EXPECT_FALSE(bare.isPartial);
    EXPECT_NE(bare.time.find("3:05:05"), std::string::npos) << bare.time;
    EXPECT_NE(bare.time.find("PM"), std::string::npos) << bare.time;
    EXPECT_EQ(Model::recordRow(withoutSnapshot, {"fr_FR", "UTC"}).time, "15:05:05");

    auto captured = recordAt(0, VazozerStatus::captured);
    captured.snapshot = VazozerSnapshot{};
    captured.snapshot->source.appName = "Text Editor";
    captured.snapshot->source.windowTitle = "";
    captured.snapshot->isComplete = false;
    auto row = Model::recordRow(captured, usUTC);
    EXPECT_EQ(row.title, "Text Editor");
    EXPECT_EQ(row.windowTitle, std::nullopt); // an empty title gives no line
    EXPECT_TRUE(row.isPartial);
    captured.snapshot->source.windowTitle = "notes.txt";
    captured.snapshot->isComplete = true;
    row = Model::recordRow(captured, usUTC);
    EXPECT_EQ(row.windowTitle, "notes.txt");
    EXPECT_FALSE(row.isPartial);
}
