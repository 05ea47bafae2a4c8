// Growth with input size of the stages that read whole journals: each runs at 1k, 10k and 100k
// items, and its time per item (the inverse of items_per_second) should stay nearly flat.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "UnderstandingCore/SessionContextBuilder.hpp"
#include "UnderstandingCore/SessionContextDiagnostics.hpp"
#include "VazozerCore/VazozerPresentation.hpp"

namespace {

using namespace UnderstandingCore;
using namespace VazozerCore;

constexpr double instant = 1704067200.0;

Platform::UUID numbered(std::uint64_t n) {
    Platform::UUID::Bytes bytes{};
    for (int i = 0; i < 8; ++i) bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
    bytes[6] = 0x40;
    return Platform::UUID(bytes);
}

// One captured record and a chain of unchanged records repeating it, all at one instant and listed
// newest first, so that every record's chain is resolved before the records it passes through.
std::vector<VazozerRecord> chain(std::int64_t length) {
    const auto at = Platform::Date::fromSecondsSince1970(instant);
    std::vector<VazozerRecord> records;
    for (std::int64_t i = length - 1; i >= 1; --i) {
        records.push_back({.id = numbered(std::uint64_t(i) + 1), .timestamp = at, .status = VazozerStatus::unchanged,
                           .referenceID = numbered(std::uint64_t(i))});
    }
    records.push_back({.id = numbered(1), .timestamp = at, .status = VazozerStatus::captured,
                       .snapshot = VazozerSnapshot{.startedAt = at, .finishedAt = at,
                                                   .blocks = {{.id = "window/0/AXValue/utf16:0", .text = "text",
                                                               .role = "AXStaticText", .attribute = "AXValue"}}}});
    return records;
}

void BM_ContextOfUnchangedChain(benchmark::State& state) {
    const auto records = chain(state.range(0));
    const DateInterval interval{Platform::Date::fromSecondsSince1970(instant - 1),
                                Platform::Date::fromSecondsSince1970(instant + 1)};
    for (auto _ : state) {
        const auto context = SessionContextBuilder().build(records, interval);
        benchmark::DoNotOptimize(context.observations.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ContextOfUnchangedChain)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A terminal window of many tabs: each region has two rows and a supplementary copy, under one
// tab list, so every region is looked up among all the others' blocks.
VazozerSnapshot terminals(std::int64_t blockCount) {
    VazozerSnapshot snapshot;
    const auto add = [&](std::string id, std::string text, TextKind kind, std::string role, std::string attribute) {
        snapshot.blocks.push_back({.id = std::move(id) + "/" + attribute + "/utf16:0", .text = std::move(text),
                                   .kind = kind, .role = std::move(role), .attribute = std::move(attribute)});
    };
    add("window/W/1/0", "Terminal tabs", TextKind::label, "AXList", "AXDescription");
    for (std::int64_t tab = 0; std::int64_t(snapshot.blocks.size()) + 4 <= blockCount; ++tab) {
        const std::string root = "window/W/0/" + std::to_string(tab);
        add(root + "/3/0/0", "Terminal " + std::to_string(tab + 1) + ", zsh", TextKind::label, "AXTextField",
            "AXDescription");
        add(root + "/0/0/0/0", "$ make", TextKind::reading, "AXStaticText", "AXValue");
        add(root + "/0/0/1/0", "done", TextKind::reading, "AXStaticText", "AXValue");
        add(root + "/0/1/0", "$ make\ndone", TextKind::reading, "AXStaticText", "AXValue");
    }
    return snapshot;
}

void BM_PresentationOfTerminalTabs(benchmark::State& state) {
    const auto snapshot = terminals(state.range(0));
    std::size_t regions = 0;
    for (auto _ : state) {
        const VazozerPresentation presentation(snapshot);
        regions = presentation.terminals.size();
        benchmark::DoNotOptimize(presentation.terminals.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(snapshot.blocks.size()));
    state.counters["regions"] = double(regions);
}
BENCHMARK(BM_PresentationOfTerminalTabs)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Distinct non-ASCII codes, each written twice: once composed, once decomposed.
void BM_UniqueDiagnostics(benchmark::State& state) {
    std::vector<VazozerDiagnostic> diagnostics;
    for (std::int64_t i = 0; i < state.range(0) / 2; ++i) {
        diagnostics.push_back({.code = "caf\u00e9." + std::to_string(i), .message = "R\u00e9sum\u00e9"});
        diagnostics.push_back({.code = "cafe\u0301." + std::to_string(i), .message = "Re\u0301sume\u0301"});
    }
    for (auto _ : state) {
        const auto unique = uniqueDiagnostics(diagnostics);
        benchmark::DoNotOptimize(unique.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(diagnostics.size()));
}
BENCHMARK(BM_UniqueDiagnostics)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace
