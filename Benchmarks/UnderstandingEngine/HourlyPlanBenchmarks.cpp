#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "HourOfCaptureSupport.hpp"
#include "Platform/Crypto.hpp"
#include "UnderstandingEngine/HourlyMemoryBatches.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/HourlyMemoryService.hpp"
#include "UnderstandingEngine/HourlyMemoryVersionedModelInput.hpp"
#include "UnderstandingEngine/LocalVazozerContent.hpp"

// The local work before an hour's first model call. A heavy hour (2,000 snapshots, about 4 MiB
// of prepared input) is rendered and turned into its request; an hour that needs about 30 parts
// is planned, beside one whole rendering of that same hour: planning renders every range it
// tries, and the "renderings" counter says how many that was.

namespace {

using namespace UnderstandingEngine;
using HourOfCaptureSupport::uuid;

constexpr double hourStart = 1714557600.0; // 2024-05-01T10:00:00Z

// `events` events over `windows` windows in turn, each with a snapshot of its own holding a title
// and one body text of about `bodyBytes` bytes.
HourlyMemoryInput syntheticHour(int events, int windows, std::size_t bodyBytes) {
    HourlyMemoryInput input;
    input.version = std::string(HourlyMemoryInput::contractVersion);
    input.hourStart = Platform::Date::fromSecondsSince1970(hourStart);
    input.hourEnd = Platform::Date::fromSecondsSince1970(hourStart + 3600);
    for (int w = 0; w < windows; ++w) input.texts.push_back({w + 1, "Document " + std::to_string(w)});
    for (int i = 0; i < events; ++i) {
        const auto n = static_cast<std::int64_t>(i) + 1;
        const int window = i % windows;
        std::string body;
        for (int word = 0; body.size() < bodyBytes; ++word) {
            body += "line " + std::to_string(i) + "." + std::to_string(word) + " of the work; ";
        }
        const auto textID = static_cast<std::int64_t>(windows) + n;
        input.texts.push_back({textID, body});
        const auto block = [](std::string id, std::int64_t text, VazozerCore::TextKind kind, std::string role) {
            return HourlyMemoryBlock{.blockIDs = {std::move(id)}, .textID = text, .kind = kind, .role = std::move(role),
                                     .attribute = "AXValue",
                                     .visibility = VazozerCore::TextVisibility::intersectsViewport};
        };
        input.snapshots.push_back(HourlyMemorySnapshot{
            .id = n,
            .source = {.processID = 10 + window, .appName = "App " + std::to_string(window),
                       .windowID = "w" + std::to_string(window)},
            .isComplete = true,
            .blocks = {block("win/title/AXValue", window + 1, VazozerCore::TextKind::label, "AXStaticText"),
                       block("win/body/AXValue", textID, VazozerCore::TextKind::reading, "AXTextArea")}});
        input.events.push_back(HourlyMemoryEvent{
            .id = uuid(static_cast<std::uint64_t>(n), 0xE0),
            .timestamp = Platform::Date::fromSecondsSince1970(hourStart + 1 + i * (3000.0 / events)),
            .snapshotID = n,
            .snapshotRecordID = uuid(static_cast<std::uint64_t>(n), 0xF0),
            .change = HourlyMemoryEvent::Change::newSnapshot});
    }
    const auto values = input.textValues();
    for (auto& snapshot : input.snapshots) {
        snapshot.key = Platform::sha256Hex(encodeLocalVazozerPayload(HourlyMemoryInput::content(snapshot, values)));
    }
    return input;
}

const HourlyMemoryInput& heavyHour() {
    static const auto input = syntheticHour(2'000, 12, 1'300);
    return input;
}

const HourlyMemoryInput& partedHour() {
    static const auto input = syntheticHour(224, 6, 30'000);
    return input;
}

void BM_HeavyHourRequest(benchmark::State& state) {
    const auto& input = heavyHour();
    std::int64_t inputBytes = 0;
    for (auto _ : state) {
        const auto request = HourlyMemoryService::prepare(input, HourlyMemoryVersionedModelInput::maximumArchiveBytes);
        inputBytes = static_cast<std::int64_t>(request.input.size());
        benchmark::DoNotOptimize(request);
    }
    state.counters["preparedBytes"] = static_cast<double>(
        input.prepare(HourlyMemoryVersionedModelInput::maximumArchiveBytes).input.size());
    state.counters["requestInputBytes"] = static_cast<double>(inputBytes);
}

void BM_PartedHourWholeRendering(benchmark::State& state) {
    const auto& input = partedHour();
    for (auto _ : state) {
        auto rendering = HourlyMemoryVersionedModelInput::fromInput(input, HourlyMemoryVersionedModelInput::maximumArchiveBytes);
        benchmark::DoNotOptimize(rendering);
    }
    state.counters["renderings"] = 1;
}

void BM_PartedHourPlan(benchmark::State& state) {
    const auto& input = partedHour();
    std::size_t parts = 0;
    for (auto _ : state) {
        const auto plan = HourlyMemoryBatches::plan(input, HourlyMemoryBatches::partInputBytes);
        parts = plan.size();
        benchmark::DoNotOptimize(plan);
    }
    state.counters["parts"] = static_cast<double>(parts);
    // Every range that does not fit is split in two, so a plan of p parts rendered 2p - 1 ranges.
    state.counters["renderings"] = static_cast<double>(2 * parts - 1);
}

} // namespace

BENCHMARK(BM_HeavyHourRequest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartedHourWholeRendering)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartedHourPlan)->Unit(benchmark::kMillisecond);
