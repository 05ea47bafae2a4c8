#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "HourOfCaptureSupport.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/LocalVazozerIndex.hpp"

// Reading one closed hour into its hour input, from capture indexes holding different amounts of
// synthetic capture (one window read a minute, a few changing texts per window). The hour read
// must cost the same whatever the size of the index: compare the rows side by side.

namespace {

namespace fs = std::filesystem;
using HourOfCaptureSupport::HourOfCapture;
using UnderstandingCore::SessionContext;

constexpr double firstHour = 1714521600.0; // 2024-05-01T00:00:00Z
constexpr int eventsPerHour = 60;

// One hour of capture: three windows in turn, each showing a title, a changing field and a body.
SessionContext hourOfCapture(int hour) {
    HourOfCapture capture(hour);
    for (int minute = 0; minute < eventsPerHour; ++minute) {
        const auto n = static_cast<std::uint64_t>(hour) * eventsPerHour + static_cast<std::uint64_t>(minute);
        const int window = minute % 3;
        capture.observe(n, Platform::Date::fromSecondsSince1970(firstHour + hour * 3600.0 + minute * 60.0 + 1),
                        VazozerCore::VazozerSource{.processID = 10 + window,
                                                   .appName = "App " + std::to_string(window),
                                                   .windowID = "w" + std::to_string(window),
                                                   .windowTitle = "Document " + std::to_string(hour % 40)},
                        {"Title of window " + std::to_string(window),
                         "Draft line " + std::to_string(minute / 4) + " of hour " + std::to_string(hour),
                         "Body paragraph " + std::to_string(hour % 17) +
                             " with enough words to look like a page of reading material."},
                        12);
    }
    return capture.take();
}

// Indexes are built once per size and kept for the program's life.
UnderstandingEngine::LocalVazozerIndex& indexOf(int hours) {
    static std::map<int, std::unique_ptr<UnderstandingEngine::LocalVazozerIndex>> indexes;
    auto& index = indexes[hours];
    if (!index) {
        const auto folder = fs::temp_directory_path() /
                            ("hourly-input-bench-" + std::to_string(hours) + "-" + Platform::UUID::random().uuidString());
        index = std::make_unique<UnderstandingEngine::LocalVazozerIndex>((folder / "index.sqlite").string(), true);
        for (int hour = 0; hour < hours; ++hour) index->ingest(hourOfCapture(hour), std::nullopt);
    }
    return *index;
}

void BM_HourInputFromIndex(benchmark::State& state) {
    const int hours = static_cast<int>(state.range(0));
    auto& index = indexOf(hours);
    const UnderstandingEngine::HourlyMemoryLimits limits{.maximumEvents = 10'000,
                                                         .maximumPayloadBytes = 64 << 20,
                                                         .maximumPreparedBytes = 64 << 20};
    const auto hour = Platform::Date::fromSecondsSince1970(firstHour + (hours / 2) * 3600.0);
    std::int64_t events = 0;
    for (auto _ : state) {
        const auto input = index.hourlyInput(hour, limits);
        events = static_cast<std::int64_t>(input.events.size());
        benchmark::DoNotOptimize(input);
    }
    state.counters["indexedEvents"] = static_cast<double>(hours) * eventsPerHour;
    state.counters["hourEvents"] = static_cast<double>(events);
}

} // namespace

// One week and twelve weeks of capture; pass --benchmark_filter with a larger argument for a year.
BENCHMARK(BM_HourInputFromIndex)->Arg(24 * 7)->Arg(24 * 7 * 12)->Unit(benchmark::kMillisecond);
