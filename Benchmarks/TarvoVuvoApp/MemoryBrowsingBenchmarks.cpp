// Memory browsing over a real hourly store: a Paris week of 169 hours with reports and notes
// loaded through the period model, and the first entity page of 100 over 50,000 stored mentions
// through the entity loader, each beside the store's own read alone.

#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "Platform/Background.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "TarvoVuvoApp/MemoryBrowsing/EntityMemoryLoader.hpp"
#include "TarvoVuvoApp/MemoryBrowsing/HourlyMemoryCoordinating.hpp"
#include "TarvoVuvoApp/MemoryBrowsing/PeriodicMemoryModel.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/HourlyMemoryStore.hpp"
#include "UnderstandingEngine/LocalVazozerContent.hpp"
#include "UnderstandingEngine/Periodic/HourlyMemoryReading.hpp"

namespace {

using namespace TarvoVuvoApp;
using namespace UnderstandingEngine;
namespace fs = std::filesystem;

Platform::UUID uuid(std::uint8_t family, std::uint32_t n) {
    Platform::UUID::Bytes bytes{};
    bytes[0] = family;
    bytes[12] = static_cast<std::uint8_t>(n >> 24);
    bytes[13] = static_cast<std::uint8_t>(n >> 16);
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    return Platform::UUID(bytes);
}

// One small hour of a mail window starting at `start`; its event ids are unique to `n`.
HourlyMemoryInput hourInput(Platform::Date start, std::uint32_t n) {
    HourlyMemoryInput input;
    input.version = std::string(HourlyMemoryInput::contractVersion);
    input.hourStart = start;
    input.hourEnd = start.addingSeconds(3600);
    input.texts = {{1, "Subject"}, {2, "Draft of the weekly plan"}};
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
    input.timeLedger = {{.hour = start, .app = "Mail", .title = "Plan", .seconds = 60.0}};
    const auto values = input.textValues();
    for (auto& snapshot : input.snapshots) {
        snapshot.key = Platform::sha256Hex(encodeLocalVazozerPayload(HourlyMemoryInput::content(snapshot, values)));
    }
    return input;
}

void store(HourlyMemoryStore& target, const HourlyMemoryInput& input, const Platform::UUID& generation,
           int entities, const std::optional<Platform::UUID>& note) {
    const auto ticket = target.beginUpdate(input, generation);
    const auto fingerprint = input.prepare(HourlyMemoryLimits::maximumArchiveBytes).fingerprint;
    HourlyMemoryReport report{.schemaVersion = 2, .intervalStart = input.hourStart, .intervalEnd = input.hourEnd,
                              .inputDigest = fingerprint, .coverage = HourlyMemoryCoverage(input)};
    const HourlyMemoryCitation citation{.eventID = input.events[0].id, .snapshotRecordID = input.events[0].snapshotRecordID,
                                        .snapshotKey = input.snapshots[0].key};
    report.chronicle.push_back({.id = "c1", .kind = HourlyMemoryClaimKind::editing, .text = "Drafted the weekly plan",
                                .citations = {citation}});
    if (note) {
        report.chronicle.push_back({.id = "h1", .kind = HourlyMemoryClaimKind::humanAssertion, .text = "Note",
                                    .correctionIDs = std::vector{*note}});
    }
    for (int i = 0; i < entities; ++i) {
        report.entityUpdates.push_back({.entity = "Entity " + std::to_string(i % 700),
                                        .category = static_cast<HourlyMemoryEntityCategory>(i % 4),
                                        .claims = {report.chronicle[0]}});
    }
    target.ingest(report, input, ticket);
}

// The coordinator as memory browsing sees it: a ready store that does not change.
class ReadyChronicles final : public HourlyMemoryCoordinating {
public:
    explicit ReadyChronicles(std::shared_ptr<HourlyMemoryReading> reading) : reading_(std::move(reading)) {}
    std::shared_ptr<HourlyMemoryReading> store() const override { return reading_; }
    bool isIndexReady() const override { return true; }
    bool isClearing() const override { return false; }
    const std::vector<HourlyMemoryRecord>& records() const override { return records_; }
    const Corrections& humanCorrections() const override { return corrections_; }
    bool correctionPending() const override { return false; }
    std::optional<std::string> error() const override { return std::nullopt; }
    std::optional<Platform::Date> vuvoRunAt() const override { return std::nullopt; }
    bool isActive() const override { return true; }
    bool isWorking() const override { return false; }

private:
    std::shared_ptr<HourlyMemoryReading> reading_;
    std::vector<HourlyMemoryRecord> records_;
    Corrections corrections_;
};

struct Stores {
    fs::path root;
    std::shared_ptr<HourlyMemoryStore> week;
    std::shared_ptr<HourlyMemoryStore> mentions;
    PeriodicMemoryPeriod weekPeriod;

    Stores() {
        char pattern[] = "/tmp/tarvo-memory-bench-XXXXXX";
        root = ::mkdtemp(pattern);
        const auto generation = uuid(0x60, 1);
        // The week of the return to winter time in Paris: 169 hours.
        weekPeriod = PeriodicMemoryCalendar::paris().period(Platform::Date::fromSecondsSince1970(1729987200),
                                                            PeriodicMemoryUnit::week);
        week = std::make_shared<HourlyMemoryStore>(root / "week" / "store.sqlite", HourlyMemoryLimits::maximumArchiveBytes);
        std::vector<Platform::UUID> notes;
        for (int i = 0; i < 8; ++i) {
            notes.push_back(week->recordHumanCorrection("The plan was approved " + std::to_string(i),
                                                        {{.eventID = uuid(0xAA, static_cast<std::uint32_t>(i))}},
                                                        weekPeriod.start, std::nullopt)
                                .assertion.id);
        }
        std::uint32_t n = 0;
        for (auto at = weekPeriod.start; at < weekPeriod.end; at = at.addingSeconds(3600), ++n) {
            const auto note = n % 4 == 0 ? std::optional(notes[n % notes.size()]) : std::nullopt;
            store(*week, hourInput(at, n), generation, 3, note);
        }
        mentions = std::make_shared<HourlyMemoryStore>(root / "mentions" / "store.sqlite",
                                                       HourlyMemoryLimits::maximumArchiveBytes);
        // 500 hours of 100 mentions each.
        for (std::uint32_t hour = 0; hour < 500; ++hour) {
            store(*mentions, hourInput(Platform::Date::fromSecondsSince1970(1'700'000'000 - 1'700'000'000 % 3600 +
                                                                           3600.0 * hour),
                                       100'000 + hour),
                  generation, 100, std::nullopt);
        }
    }
    ~Stores() {
        week.reset();
        mentions.reset();
        fs::remove_all(root);
    }
};

Stores& stores() {
    static Stores shared;
    return shared;
}

void BM_StoreReadsParisWeekHours(benchmark::State& state) {
    auto& fixture = stores();
    for (auto _ : state) {
        auto hours = fixture.week->hours(fixture.weekPeriod.start.addingSeconds(-3600), fixture.weekPeriod.end, false,
                                         256, 0);
        benchmark::DoNotOptimize(hours);
        if (hours.size() != 169) state.SkipWithError("expected 169 hours");
    }
}
BENCHMARK(BM_StoreReadsParisWeekHours)->Unit(benchmark::kMillisecond);

void BM_PeriodModelLoadsParisWeek(benchmark::State& state) {
    auto& fixture = stores();
    Platform::ManualClock clock(fixture.weekPeriod.start.addingSeconds(86400));
    Platform::ManualMainQueue queue(clock);
    Platform::InlineBackground background(queue);
    auto chronicles = std::make_shared<ReadyChronicles>(std::make_shared<HourlyMemoryStoreReading>(fixture.week));
    auto model = PeriodicMemoryModel::create(chronicles, PeriodicMemoryCalendar::paris(), queue, background);
    model->show(PeriodicMemoryUnit::week);
    queue.runUntilIdle();
    for (auto _ : state) {
        model->invalidate();
        queue.runUntilIdle();
        if (!model->summary() || model->summary()->coverage.currentHours != 169 || model->humanCorrections().empty()) {
            state.SkipWithError("the week did not load");
        }
    }
}
BENCHMARK(BM_PeriodModelLoadsParisWeek)->Unit(benchmark::kMillisecond);

void BM_StoreReadsFirstEntityPage(benchmark::State& state) {
    auto& fixture = stores();
    for (auto _ : state) {
        auto page = fixture.mentions->entities(std::nullopt, std::nullopt, 100, 0);
        benchmark::DoNotOptimize(page);
        if (page.size() != 100) state.SkipWithError("expected 100 mentions");
    }
}
BENCHMARK(BM_StoreReadsFirstEntityPage)->Unit(benchmark::kMillisecond);

void BM_EntityLoaderFirstPage(benchmark::State& state) {
    auto& fixture = stores();
    Platform::ManualClock clock;
    Platform::ManualMainQueue queue(clock);
    Platform::InlineBackground background(queue);
    auto chronicles = std::make_shared<ReadyChronicles>(std::make_shared<HourlyMemoryStoreReading>(fixture.mentions));
    auto loader = EntityMemoryLoader::create(chronicles, 100, queue, background);
    for (auto _ : state) {
        Platform::runToCompletion(queue, loader->reload());
        if (loader->loadedUpdateCount() != 100) state.SkipWithError("the first page did not load");
    }
}
BENCHMARK(BM_EntityLoaderFirstPage)->Unit(benchmark::kMillisecond);

} // namespace
