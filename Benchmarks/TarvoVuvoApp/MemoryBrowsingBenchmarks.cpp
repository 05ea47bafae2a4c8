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
#include "HourlyBenchHours.hpp"

namespace {

using namespace TarvoVuvoApp;
using namespace UnderstandingEngine;
using namespace HourlyBenchHours;
namespace fs = std::filesystem;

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
        std::uint32_t n = 0;
        for (auto at = weekPeriod.start; at < weekPeriod.end; at = at.addingSeconds(3600), ++n) {
            const auto note = n % 4 == 0 ? std::optional("The plan was approved " + std::to_string(n % 8)) : std::nullopt;
            store(*week, hourInput(at, n), generation, 3, note);
        }
        mentions = std::make_shared<HourlyMemoryStore>(root / "mentions" / "store.sqlite",
                                                       HourlyMemoryLimits::maximumArchiveBytes);
        // 500 hours of 12 mentions each, the most a report may hold.
        for (std::uint32_t hour = 0; hour < 500; ++hour) {
            store(*mentions, hourInput(Platform::Date::fromSecondsSince1970(1'700'000'000 - 1'700'000'000 % 3600 +
                                                                           3600.0 * hour),
                                       100'000 + hour),
                  generation, 12, std::nullopt);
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
