#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "Platform/Crypto.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/HourlyMemoryService.hpp"
#include "UnderstandingEngine/HourlyMemoryVersionedModelInput.hpp"
#include "UnderstandingEngine/LocalVazozerContent.hpp"

// The first request of a heavy hour: 2,000 window snapshots over 40 windows, about 4 MiB of
// prepared input, rendered whole and wrapped with instructions and schema. The rendering is the
// cost every later step of an hour (parts, repairs) pays again.

namespace {

using namespace UnderstandingEngine;

constexpr double hourStart = 1714557600.0; // 2024-05-01T10:00:00Z
constexpr int snapshotCount = 2'000;
constexpr int windows = 40;

Platform::UUID uuid(int n, std::uint8_t family) {
    Platform::UUID::Bytes bytes{};
    bytes[0] = family;
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    return Platform::UUID(bytes);
}

const HourlyMemoryInput& heavyHour() {
    static const HourlyMemoryInput input = [] {
        HourlyMemoryInput hour;
        hour.version = std::string(HourlyMemoryInput::contractVersion);
        hour.hourStart = Platform::Date::fromSecondsSince1970(hourStart);
        hour.hourEnd = Platform::Date::fromSecondsSince1970(hourStart + 3600);
        std::int64_t nextText = 1;
        const auto text = [&](std::string value) {
            hour.texts.push_back({nextText, std::move(value)});
            return nextText++;
        };
        std::string paragraph;
        while (paragraph.size() < 1'150) paragraph += "A line of the page that the window shows at this visit.\n";
        for (int s = 1; s <= snapshotCount; ++s) {
            const int window = s % windows;
            const auto title = text("Window " + std::to_string(window));
            const auto field = text("Draft " + std::to_string(s / 7));
            const auto body = text(paragraph + "Visit " + std::to_string(s));
            HourlyMemorySnapshot snapshot{
                .id = s,
                .source = {.processID = window, .appName = "App", .windowID = "w" + std::to_string(window)},
                .isComplete = true};
            const std::pair<std::int64_t, VazozerCore::TextKind> blocks[] = {
                {title, VazozerCore::TextKind::label},
                {field, VazozerCore::TextKind::editing},
                {body, VazozerCore::TextKind::reading}};
            for (const auto& [id, kind] : blocks) {
                snapshot.blocks.push_back({.blockIDs = {"w" + std::to_string(window) + "/" + std::to_string(id)},
                                           .textID = id, .kind = kind, .role = "AXTextArea", .attribute = "AXValue",
                                           .visibility = VazozerCore::TextVisibility::intersectsViewport});
            }
            hour.snapshots.push_back(std::move(snapshot));
            hour.events.push_back({.id = uuid(s, 0xE0),
                                   .timestamp = Platform::Date::fromSecondsSince1970(hourStart + s * 1.5),
                                   .snapshotID = s,
                                   .snapshotRecordID = uuid(s, 0xF0),
                                   .change = HourlyMemoryEvent::Change::newSnapshot});
        }
        const auto values = hour.textValues();
        for (auto& snapshot : hour.snapshots) {
            snapshot.key = Platform::sha256Hex(encodeLocalVazozerPayload(HourlyMemoryInput::content(snapshot, values)));
        }
        return hour;
    }();
    return input;
}

void BM_FirstRequestOfAHeavyHour(benchmark::State& state) {
    const auto& input = heavyHour();
    const auto archiveBytes = input.prepare(HourlyMemoryVersionedModelInput::maximumArchiveBytes).input.size();
    std::size_t inputBytes = 0;
    for (auto _ : state) {
        const auto prompt = HourlyMemoryService::prepare(input, 64 << 20);
        inputBytes = prompt.input.size();
        benchmark::DoNotOptimize(prompt);
    }
    state.counters["archiveBytes"] = static_cast<double>(archiveBytes);
    state.counters["inputBytes"] = static_cast<double>(inputBytes);
    state.counters["renderings"] = benchmark::Counter(static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FirstRequestOfAHeavyHour)->Unit(benchmark::kMillisecond);

} // namespace
