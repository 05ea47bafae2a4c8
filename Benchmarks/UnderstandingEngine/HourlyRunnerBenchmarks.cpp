#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "HourOfCaptureSupport.hpp"
#include "Platform/Background.hpp"
#include "Platform/Clock.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Task.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/HourlyMemoryReport.hpp"
#include "UnderstandingEngine/HourlyMemoryRunner.hpp"
#include "UnderstandingEngine/HourlyMemoryStore.hpp"
#include "UnderstandingEngine/HourlyRunnerAuditJournal.hpp"
#include "UnderstandingEngine/LocalVazozerIndex.hpp"
#include "UnderstandingEngine/Memory/MemoryArchiveFile.hpp"
#include "UnderstandingEngine/UnderstandingModelClient.hpp"

// The hourly runner's hot paths:
// - the catch-up walk of a relaunch over a year of history whose hours are all current, beside
//   reading the same hours' inputs from the index alone (what the walk cannot avoid);
// - recording index commits, beside inserting the same hours into a std::set;
// - one audit update (two durable replacements), beside one bare durable write.

namespace {

namespace fs = std::filesystem;
using namespace UnderstandingEngine;
using HourOfCaptureSupport::HourOfCapture;
using HourOfCaptureSupport::uuid;
using UnderstandingCore::SessionContext;

constexpr double firstHour = 1704067200.0; // 2024-01-01T00:00:00Z
constexpr int eventsPerHour = 12;
constexpr int yearHours = 365 * 24;

double cpuSeconds() {
    timespec reading{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &reading);
    return static_cast<double>(reading.tv_sec) + static_cast<double>(reading.tv_nsec) / 1e9;
}

// One hour of capture: a window read every five minutes, its draft line changing.
SessionContext hourOfCapture(int hour) {
    HourOfCapture capture(hour);
    for (int slot = 0; slot < eventsPerHour; ++slot) {
        const auto n = static_cast<std::uint64_t>(hour) * eventsPerHour + static_cast<std::uint64_t>(slot);
        capture.observe(n, Platform::Date::fromSecondsSince1970(firstHour + hour * 3600.0 + slot * 300.0 + 1),
                        VazozerCore::VazozerSource{.processID = 10, .appName = "Editor", .windowID = "w1",
                                                   .windowTitle = "Notes " + std::to_string(hour % 40)},
                        {"Notes", "Draft " + std::to_string(slot / 3) + " of " + std::to_string(hour)}, 5);
    }
    return capture.take();
}

const HourlyMemoryLimits& limits() {
    static const HourlyMemoryLimits value{.maximumEvents = 10'000,
                                          .maximumPayloadBytes = 64 << 20,
                                          .maximumPreparedBytes = 64 << 20};
    return value;
}

// A year of capture in an index, and a store in which every hour is current. Built once.
struct History {
    fs::path folder;
    std::unique_ptr<LocalVazozerIndex> index;
    std::shared_ptr<HourlyMemoryStore> store;
    Platform::UUID generation = uuid(1, 0x60);

    static History& shared() {
        static History history;
        return history;
    }

private:
    History() {
        folder = fs::temp_directory_path() / ("hourly-runner-bench-" + Platform::UUID::random().uuidString());
        index = std::make_unique<LocalVazozerIndex>((folder / "index" / "index.sqlite").string(), true);
        for (int hour = 0; hour < yearHours; ++hour) index->ingest(hourOfCapture(hour), std::nullopt);
        store = std::make_shared<HourlyMemoryStore>(folder / "hourly" / "store.sqlite", HourlyMemoryLimits::maximumArchiveBytes);
        store->replaceIndexGeneration(generation);
        for (int hour = 0; hour < yearHours; ++hour) {
            const auto input = store->prepareForUpdate(index->hourlyInput(hourDate(hour), limits()));
            const auto fingerprint = input.prepare(HourlyMemoryLimits::maximumArchiveBytes).fingerprint;
            const auto ticket = store->beginUpdate(input, generation);
            HourlyMemoryReport report{.schemaVersion = 2, .intervalStart = input.hourStart, .intervalEnd = input.hourEnd,
                                      .inputDigest = fingerprint, .coverage = HourlyMemoryCoverage(input)};
            (void)store->ingest(report, input, ticket);
        }
    }

public:
    static Platform::Date hourDate(int hour) { return Platform::Date::fromSecondsSince1970(firstHour + hour * 3600.0); }
};

Platform::Task<HourlyMemoryProvidedInput> provide(History* history, Platform::Date hour) {
    co_return HourlyMemoryProvidedInput{.input = history->index->hourlyInput(hour, limits()),
                                        .generationID = history->generation};
}

Platform::Task<std::vector<Platform::Date>> page(History* history, Platform::Date start, std::int64_t limit) {
    co_return history->index->hourStarts(start, limit);
}

// A relaunch: a new runner walks the whole backlog, one pass a second, 24 hours a pass.
void BM_CatchUpWalkOfAYearAllCurrent(benchmark::State& state) {
    auto& history = History::shared();
    double passes = 0;
    double cpu = 0;
    for (auto _ : state) {
        const auto folder = history.folder / ("audit-" + Platform::UUID::random().uuidString());
        Platform::ManualClock clock(History::hourDate(yearHours).addingSeconds(31));
        Platform::ManualMainQueue queue(clock);
        Platform::InlineBackground background(queue);
        const double cpuBefore = cpuSeconds();
        auto runner = HourlyMemoryRunner::make(
            {.background = background,
             .store = history.store,
             .auditDirectory = folder,
             .inputProvider = [&history](Platform::Date hour) { return provide(&history, hour); },
             .backlogProvider = [&history](Platform::Date start, std::int64_t limit) { return page(&history, start, limit); },
             .makeClient = []() -> std::shared_ptr<UnderstandingModelClient> { throw std::logic_error("no model call"); },
             .analyze = {},
             .clock = [&clock] { return clock.now(); }},
            HourlyMemoryRunnerConfiguration::application());
        runner->start();
        queue.runUntilIdle();
        passes = 1;
        while (runner->snapshot().vuvoRunAt && runner->snapshot().vuvoRunAt->secondsSince1970 <= clock.now().secondsSince1970 + 1) {
            queue.advance(1);
            ++passes;
        }
        runner->stop();
        queue.runUntilIdle();
        runner.reset();
        cpu = cpuSeconds() - cpuBefore;
        fs::remove_all(folder);
    }
    state.counters["hours"] = yearHours;
    state.counters["passes"] = passes;
    state.counters["cpuSeconds"] = cpu;
    // At one pass a second, the walk also takes this long on the wall clock.
    state.counters["cadenceSeconds"] = passes - 1;
}

// What the walk cannot avoid: reading and fingerprinting every hour's input from the index.
void BM_ReadAYearOfHourInputsFromTheIndex(benchmark::State& state) {
    auto& history = History::shared();
    for (auto _ : state) {
        for (int hour = 0; hour < yearHours; ++hour) {
            const auto input = history.index->hourlyInput(History::hourDate(hour), limits());
            benchmark::DoNotOptimize(input.prepare(HourlyMemoryLimits::maximumArchiveBytes).fingerprint);
        }
    }
    state.counters["hours"] = yearHours;
}

// ---- Commits --------------------------------------------------------------------------------------

std::vector<Platform::Date> commitTimes() {
    std::vector<Platform::Date> times;
    for (int i = 0; i < 100'000; ++i) times.push_back(Platform::Date::fromSecondsSince1970(firstHour + i * 37.0));
    return times;
}

void BM_MarkCommitted100000(benchmark::State& state) {
    const auto times = commitTimes();
    const auto folder = fs::temp_directory_path() / ("runner-commits-" + Platform::UUID::random().uuidString());
    auto store = std::make_shared<HourlyMemoryStore>(folder / "hourly" / "store.sqlite", HourlyMemoryLimits::maximumArchiveBytes);
    Platform::ManualClock clock;
    Platform::ManualMainQueue queue(clock);
    Platform::InlineBackground background(queue);
    auto configuration = HourlyMemoryRunnerConfiguration::application();
    configuration.automaticScheduling = false;
    auto runner = HourlyMemoryRunner::make({.background = background, .store = store, .auditDirectory = folder / "audit",
                                            .inputProvider = {}, .backlogProvider = {}, .makeClient = {}, .analyze = {},
                                            .clock = [&clock] { return clock.now(); }},
                                           configuration);
    for (auto _ : state) runner->markCommitted(times);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(times.size()));
    runner.reset();
    store.reset();
    fs::remove_all(folder);
}

void BM_SetInsert100000(benchmark::State& state) {
    const auto times = commitTimes();
    for (auto _ : state) {
        std::set<double> hours;
        for (const auto& time : times) hours.insert(std::floor(time.secondsSince1970 / 3600) * 3600);
        benchmark::DoNotOptimize(hours);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(times.size()));
}

// ---- Audit updates ------------------------------------------------------------------------------

void BM_AuditUpdate(benchmark::State& state) {
    const auto folder = fs::temp_directory_path() / ("audit-bench-" + Platform::UUID::random().uuidString());
    {
        HourlyRunnerAuditJournal journal(folder);
        HourlyMemoryRunnerAudit audit;
        audit.id = Platform::UUID::random();
        audit.hourStart = Platform::Date::fromSecondsSince1970(firstHour);
        audit.inputDigest = std::string(64, 'a');
        audit.generationID = Platform::UUID::random();
        audit.startedAt = audit.hourStart.addingSeconds(3630);
        audit.attempts.push_back({.number = 1, .model = "model", .inputBytes = 50'000, .reservedCostUSD = 0.2});
        for (auto _ : state) {
            std::lock_guard lock(journal.mutex);
            journal.write(audit);
        }
    }
    fs::remove_all(folder);
}

void BM_BareDurableWrite(benchmark::State& state) {
    const auto folder = fs::temp_directory_path() / ("audit-bare-" + Platform::UUID::random().uuidString());
    {
        MemoryArchiveFile archive(folder);
        const std::string payload(700, 'x');
        for (auto _ : state) archive.write(payload);
    }
    fs::remove_all(folder);
}

} // namespace

BENCHMARK(BM_CatchUpWalkOfAYearAllCurrent)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ReadAYearOfHourInputsFromTheIndex)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_MarkCommitted100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetInsert100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AuditUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareDurableWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
