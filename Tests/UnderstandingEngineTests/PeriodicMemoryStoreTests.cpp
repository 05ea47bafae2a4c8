// The period reader and the entity timeline over the real hourly store, not a stand-in: the store's
// bounds, order and paging are what the reader relies on.

#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/Crypto.hpp"
#include "UnderstandingEngine/HourlyMemoryStore.hpp"
#include "UnderstandingEngine/LocalVazozerContent.hpp"
#include "UnderstandingEngine/Periodic/EntityMemoryCatalog.hpp"
#include "UnderstandingEngine/Periodic/HourlyMemoryReading.hpp"
#include "UnderstandingEngine/Periodic/PeriodicMemoryAssembler.hpp"
#include "UnderstandingEngine/Periodic/PeriodicMemoryReader.hpp"

namespace {

using namespace UnderstandingEngine;
namespace fs = std::filesystem;

Platform::UUID uuid(std::uint8_t family, std::uint8_t n) {
    Platform::UUID::Bytes bytes{};
    bytes[0] = family;
    bytes[15] = n;
    return Platform::UUID(bytes);
}

// One small hour of a mail window; its event ids are unique to `n`.
HourlyMemoryInput hourInput(Platform::Date start, std::uint8_t n, const std::string& draft = "Draft") {
    HourlyMemoryInput input;
    input.version = std::string(HourlyMemoryInput::contractVersion);
    input.hourStart = start;
    input.hourEnd = start.addingSeconds(3600);
    input.texts = {{1, "Subject"}, {2, draft}};
    const auto block = [](std::string blockID, std::int64_t textID, VazozerCore::TextKind kind) {
        return HourlyMemoryBlock{.blockIDs = {std::move(blockID)}, .textID = textID, .kind = kind,
                                 .role = "AXTextField", .attribute = "AXValue",
                                 .visibility = VazozerCore::TextVisibility::intersectsViewport};
    };
    input.snapshots = {HourlyMemorySnapshot{.id = 1,
                                            .source = {.processID = 7, .appName = "Mail", .windowID = "w1"},
                                            .isComplete = true,
                                            .blocks = {block("win/title", 1, VazozerCore::TextKind::label),
                                                       block("win/field", 2, VazozerCore::TextKind::editing)}}};
    input.events = {{.id = uuid(0xE0, n), .timestamp = start.addingSeconds(10), .snapshotID = 1,
                     .snapshotRecordID = uuid(0xF0, n), .change = HourlyMemoryEvent::Change::newSnapshot,
                     .observedSeconds = 60.0, .vuvoEventID = uuid(0xD0, n)},
                    {.id = uuid(0xD0, n), .timestamp = start.addingSeconds(70),
                     .status = VazozerCore::VazozerStatus::excluded, .change = HourlyMemoryEvent::Change::boundary}};
    input.timeLedger = {{.hour = start, .app = "Mail", .title = "Draft", .seconds = 60.0}};
    const auto values = input.textValues();
    for (auto& snapshot : input.snapshots) {
        snapshot.key = Platform::sha256Hex(encodeLocalVazozerPayload(HourlyMemoryInput::content(snapshot, values)));
    }
    return input;
}

class PeriodicMemoryStoreTests : public ::testing::Test {
protected:
    fs::path root = fs::temp_directory_path() / ("periodic-store-" + Platform::UUID::random().uuidString());
    std::shared_ptr<HourlyMemoryStore> store =
        std::make_shared<HourlyMemoryStore>(root / "store.sqlite", HourlyMemoryLimits::maximumArchiveBytes);
    HourlyMemoryStoreReading reading{store};
    Platform::UUID generation = uuid(0x60, 1);

    void TearDown() override {
        store.reset();
        fs::remove_all(root);
    }

    void add(Platform::Date start, std::uint8_t n, std::vector<HourlyMemoryEntityUpdate> entities = {}) {
        // The edited field names every entity the hour mentions.
        std::string draft = "Draft";
        for (const auto& update : entities) draft += " " + update.entity;
        const auto input = hourInput(start, n, draft);
        const auto ticket = store->beginUpdate(input, generation);
        HourlyMemoryReport report{.schemaVersion = 2, .intervalStart = input.hourStart, .intervalEnd = input.hourEnd,
                                  .inputDigest = input.prepare(HourlyMemoryLimits::maximumArchiveBytes).fingerprint,
                                  .coverage = HourlyMemoryCoverage(input)};
        report.chronicle.push_back({.id = "c1", .kind = HourlyMemoryClaimKind::editing, .text = "Drafted a mail",
                                    .citations = {{.eventID = input.events[0].id,
                                                   .snapshotRecordID = input.events[0].snapshotRecordID,
                                                   .snapshotKey = input.snapshots[0].key,
                                                   .blockIndex = 1}}});
        report.entityUpdates = std::move(entities);
        // Entity claims rest on the hour's edited field, like its chronicle.
        int claimNumber = 0;
        for (auto& update : report.entityUpdates) {
            for (auto& claim : update.claims) {
                claim.id = "e" + std::to_string(++claimNumber);
                claim.kind = HourlyMemoryClaimKind::editing;
                claim.citations = report.chronicle[0].citations;
            }
        }
        store->ingest(report, input, ticket);
    }
};

TEST_F(PeriodicMemoryStoreTests, ReadsAParisSpringDayInPagesWithAnExactFit) {
    const auto& paris = PeriodicMemoryCalendar::paris();
    const auto day = paris.period(Platform::Date::fromSecondsSince1970(1711879200), PeriodicMemoryUnit::day); // 2024-03-31
    ASSERT_EQ(PeriodicMemoryCalendar::slotCount(day), 23);
    add(day.start.addingSeconds(-3600), 0); // the hour before the day
    for (std::uint8_t i = 0; i < 23; ++i) add(day.start.addingSeconds(3600.0 * i), static_cast<std::uint8_t>(i + 1));
    add(day.end, 30); // the hour after it

    const auto all = PeriodicMemoryReader::records(day, reading, 256, 64);
    ASSERT_EQ(all.size(), 23u);
    EXPECT_EQ(all.front().hourStart, day.end.addingSeconds(-3600));
    EXPECT_EQ(all.back().hourStart, day.start);
    // 23 records in pages of 23: one full page, then the look for one more row finds only the
    // hour before the day.
    EXPECT_EQ(PeriodicMemoryReader::records(day, reading, 23, 1), all);
    EXPECT_THROW(PeriodicMemoryReader::records(day, reading, 11, 2), PeriodicMemoryError);
    EXPECT_EQ(PeriodicMemoryReader::records(day, reading, 5, 64), all);

    const auto summary = PeriodicMemoryAssembler::summary(day, all, paris);
    EXPECT_EQ(summary.coverage.currentHours, 23);
    EXPECT_EQ(summary.coverage.absentSlots, 0);
}

TEST_F(PeriodicMemoryStoreTests, EntityNamesMatchByExactBytes) {
    const auto hour = Platform::Date::fromSecondsSince1970(1711879200);
    const auto update = [](std::string name) {
        return HourlyMemoryEntityUpdate{std::move(name), HourlyMemoryEntityCategory::organization,
                                        {{.id = "e", .kind = HourlyMemoryClaimKind::reading, .text = "Mentioned"}}};
    };
    add(hour, 1, {update("Acme"), update("ACME"), update("Jos\u00e9")});
    add(hour.addingSeconds(3600), 2, {update("Jose\u0301"), update("Acme")});
    const auto page = reading.entities(std::nullopt, std::nullopt, 100, 0);
    const auto catalog = EntityMemoryCatalog::collate(page);
    ASSERT_EQ(catalog.items().size(), 4u);
    EXPECT_EQ(catalog.items()[0].name(), "Jose\u0301"); // the newest hour first
    const EntityMemoryIdentity acme{"Acme", HourlyMemoryEntityCategory::organization};
    const auto rows = reading.entities(acme.name, acme.category, 100, 0);
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(EntityMemoryTimeline::rows(acme, rows), rows);
}

} // namespace
