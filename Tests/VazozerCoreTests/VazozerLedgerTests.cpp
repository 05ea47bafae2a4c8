#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/JSON.hpp"
#include "VazozerCore/VazozerLedger.hpp"
#include "VazozerCoreTests/SampleRecords.hpp"

namespace {

using namespace VazozerCore;
using Platform::Date;

VazozerSnapshot snapshot(std::string windowTitle = "Inbox") {
    return VazozerSnapshot{
        .startedAt = Date::fromSecondsSince1970(1'704'067'200),
        .finishedAt = Date::fromSecondsSince1970(1'704'067'200.25),
        .source = {.processID = 812, .bundleID = "org.example.Mail", .appName = "Mail", .windowID = "812-3",
                   .windowTitle = std::move(windowTitle), .documentURL = "https://mail.example.org/inbox"},
        .blocks = {{.id = "0/1/AXValue@0", .text = "Meeting moved to 3 pm", .kind = TextKind::reading,
                    .role = "AXStaticText", .attribute = "AXValue", .parentPath = "0/1",
                    .visibility = TextVisibility::intersectsViewport, .isFocused = false}},
        .diagnostics = {{.code = "limit.nodes", .message = "Stopped at the node budget.", .count = 4000}},
        .nodesVisited = 4000,
        .isComplete = true,
    };
}

const std::vector<VazozerDiagnostic> readDiagnostics = {{.code = "read.slow", .message = "The read was slow.", .count = 750}};

ReadResult captured(VazozerSnapshot content) {
    return ReadResult{.status = VazozerStatus::captured, .snapshot = std::move(content), .diagnostics = readDiagnostics};
}

std::vector<VazozerDiagnostic> joined(const std::vector<VazozerDiagnostic>& a, const std::vector<VazozerDiagnostic>& b) {
    auto all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

const Date now = Date::fromSecondsSince1970(1'704'067'300.5);

TEST(VazozerLedgerTests, ACapturedReadBeforeAnyStoredRecordKeepsItsWholeSnapshot) {
    const VazozerLedger ledger;
    const auto record = ledger.makeRecord(captured(snapshot()), now);

    EXPECT_EQ(record.status, VazozerStatus::captured);
    EXPECT_EQ(record.snapshot, snapshot());
    EXPECT_EQ(record.diagnostics, joined(readDiagnostics, snapshot().diagnostics));
    EXPECT_EQ(record.referenceID, std::nullopt);
    EXPECT_EQ(record.timestamp, now);

    const auto second = ledger.makeRecord(captured(snapshot()), now);
    EXPECT_NE(second.id, record.id) << "every record gets a fresh id";
    EXPECT_EQ(second.status, VazozerStatus::captured);
}

TEST(VazozerLedgerTests, RepeatedContentWithOtherTimingBecomesUnchanged) {
    VazozerLedger ledger;
    const auto first = ledger.makeRecord(captured(snapshot()), now);
    ledger.didPersist(first);

    auto later = snapshot();
    later.startedAt = later.startedAt.addingSeconds(60);
    later.finishedAt = later.finishedAt.addingSeconds(61);
    later.nodesVisited = 12;
    auto result = captured(later);
    result.diagnostics = {{.code = "read.other", .message = "Not part of the signature."}};
    const auto record = ledger.makeRecord(result, now);

    EXPECT_EQ(record.status, VazozerStatus::unchanged);
    EXPECT_EQ(record.snapshot, std::nullopt);
    EXPECT_EQ(record.referenceID, first.id);
    EXPECT_EQ(record.diagnostics, joined(result.diagnostics, later.diagnostics));
    EXPECT_NE(record.id, first.id);
    EXPECT_EQ(ledger.size(), 1u);
}

TEST(VazozerLedgerTests, ChangedContentGivesANewSignature) {
    const std::vector<std::pair<const char*, void (*)(VazozerSnapshot&)>> changes = {
        {"window title", [](VazozerSnapshot& s) { s.source.windowTitle = "Inbox (1)"; }},
        {"window title absent", [](VazozerSnapshot& s) { s.source.windowTitle.reset(); }},
        {"completeness", [](VazozerSnapshot& s) { s.isComplete = false; }},
        {"block text", [](VazozerSnapshot& s) { s.blocks[0].text = "Meeting moved to 4 pm"; }},
        {"block focus", [](VazozerSnapshot& s) { s.blocks[0].isFocused = true; }},
        {"extra block", [](VazozerSnapshot& s) { s.blocks.push_back(s.blocks[0]); }},
        {"snapshot diagnostic count", [](VazozerSnapshot& s) { s.diagnostics[0].count = 4001; }},
        {"no snapshot diagnostics", [](VazozerSnapshot& s) { s.diagnostics.clear(); }},
        {"process id", [](VazozerSnapshot& s) { s.source.processID = 813; }},
    };
    VazozerLedger ledger;
    ledger.didPersist(ledger.makeRecord(captured(snapshot()), now));
    ASSERT_EQ(ledger.makeRecord(captured(snapshot()), now).status, VazozerStatus::unchanged);

    for (const auto& [name, change] : changes) {
        auto changed = snapshot();
        change(changed);
        const auto record = ledger.makeRecord(captured(changed), now);
        EXPECT_EQ(record.status, VazozerStatus::captured) << name;
        EXPECT_EQ(record.snapshot, changed) << name;
    }
}

TEST(VazozerLedgerTests, ResultsOtherThanACapturedSnapshotKeepOnlyTheReadDiagnostics) {
    struct Case {
        VazozerStatus resultStatus;
        bool withSnapshot;
        VazozerStatus recordStatus;
    };
    const std::vector<Case> cases = {
        {VazozerStatus::captured, false, VazozerStatus::error},
        {VazozerStatus::excluded, true, VazozerStatus::excluded},
        {VazozerStatus::excluded, false, VazozerStatus::excluded},
        {VazozerStatus::unavailable, true, VazozerStatus::unavailable},
        {VazozerStatus::error, true, VazozerStatus::error},
        {VazozerStatus::unchanged, true, VazozerStatus::unchanged},
    };
    VazozerLedger ledger;
    ledger.didPersist(ledger.makeRecord(captured(snapshot()), now)); // a known signature changes nothing here

    for (const auto& test : cases) {
        ReadResult result{.status = test.resultStatus, .diagnostics = readDiagnostics};
        if (test.withSnapshot) result.snapshot = snapshot();
        const auto record = ledger.makeRecord(result, now);
        EXPECT_EQ(record.status, test.recordStatus) << toString(test.resultStatus);
        EXPECT_EQ(record.snapshot, std::nullopt) << toString(test.resultStatus);
        EXPECT_EQ(record.referenceID, std::nullopt) << toString(test.resultStatus);
        EXPECT_EQ(record.diagnostics, readDiagnostics) << toString(test.resultStatus);
        EXPECT_EQ(record.timestamp, now);
    }
}

TEST(VazozerLedgerTests, OnlyStoredCapturedRecordsWithSnapshotAreRemembered) {
    VazozerLedger ledger;
    auto unchanged = ledger.makeRecord(captured(snapshot()), now);
    unchanged.status = VazozerStatus::unchanged;
    ledger.didPersist(unchanged);
    EXPECT_EQ(ledger.size(), 0u);

    auto withoutSnapshot = ledger.makeRecord(captured(snapshot()), now);
    withoutSnapshot.snapshot.reset();
    ledger.didPersist(withoutSnapshot);
    EXPECT_EQ(ledger.size(), 0u);

    // A record whose storage failed is never passed on: the same content is captured again.
    (void)ledger.makeRecord(captured(snapshot()), now);
    EXPECT_EQ(ledger.makeRecord(captured(snapshot()), now).status, VazozerStatus::captured);
}

TEST(VazozerLedgerTests, ALaterStoredRecordTakesOverTheSignature) {
    VazozerLedger ledger;
    const auto first = ledger.makeRecord(captured(snapshot()), now);
    const auto second = ledger.makeRecord(captured(snapshot()), now);
    ledger.didPersist(first);
    ledger.didPersist(second);
    EXPECT_EQ(ledger.size(), 1u);
    EXPECT_EQ(ledger.makeRecord(captured(snapshot()), now).referenceID, second.id);
}

TEST(VazozerLedgerTests, TheMapIsDroppedWholeWhenItHoldsTenThousandEntries) {
    // Small distinct contents keep ten thousand signatures cheap.
    const auto content = [](int index) {
        return VazozerSnapshot{.source = {.appName = "App", .windowID = std::to_string(index)}, .isComplete = true};
    };
    const auto statusOf = [&](const VazozerLedger& ledger, int index) {
        return ledger.makeRecord(ReadResult{.status = VazozerStatus::captured, .snapshot = content(index)}, now).status;
    };
    VazozerLedger ledger;
    const auto remember = [&](int index) {
        ledger.didPersist(VazozerRecord{.id = Platform::UUID::random(), .timestamp = now,
                                        .status = VazozerStatus::captured, .snapshot = content(index)});
    };
    for (int index = 0; index < 9'999; ++index) remember(index);
    ASSERT_EQ(ledger.size(), 9'999u);
    EXPECT_EQ(statusOf(ledger, 0), VazozerStatus::unchanged);

    remember(9'999);
    EXPECT_EQ(ledger.size(), 10'000u);
    EXPECT_EQ(statusOf(ledger, 0), VazozerStatus::unchanged);
    EXPECT_EQ(statusOf(ledger, 9'999), VazozerStatus::unchanged);

    remember(10'000);
    EXPECT_EQ(ledger.size(), 1u);
    EXPECT_EQ(statusOf(ledger, 10'000), VazozerStatus::unchanged);
    EXPECT_EQ(statusOf(ledger, 0), VazozerStatus::captured) << "content seen before the reset is stored in full again";
}

TEST(VazozerLedgerTests, TheSignatureIsComputedAndItsEncodingErrorPassedOnEvenWithAnEmptyMap) {
    VazozerLedger ledger;
    auto content = snapshot();
    content.blocks[0].text = "broken \xff utf-8";
    EXPECT_THROW((void)ledger.makeRecord(captured(content), now), Platform::JSON::EncodingError);

    auto record = ledger.makeRecord(captured(snapshot()), now);
    record.snapshot = content;
    EXPECT_THROW(ledger.didPersist(record), Platform::JSON::EncodingError);
    EXPECT_EQ(ledger.size(), 0u);
}

} // namespace
