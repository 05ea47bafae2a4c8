#include <cstdint>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "ObserverResilience/SyntheticJournalFixture.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingCore/SessionContextBuilder.hpp"
#include "UnderstandingEngine/CardMerging.hpp"
#include "UnderstandingEngine/CompactUnderstandingInput.hpp"
#include "UnderstandingEngine/LiteralBlockUnderstandingInput.hpp"
#include "UnderstandingEngine/NormalizedUnderstandingInput.hpp"

namespace {

using namespace UnderstandingEngine;
using Platform::JSON::Value;

struct Sample {
    UnderstandingCore::SessionContext context;
    std::string plainJSON;
};

// Argument 0: the first hour of the synthetic journal, as the session context builder makes it
// (the generator's long pauses leave few records in an hour). Any other argument: that many
// records of the journal, whatever time they span; 1800 is an hour at one capture every 2 s.
UnderstandingCore::SessionContext buildContext(std::int64_t records) {
    const auto start = Platform::Date::fromSecondsSince1970(1738314900.0);
    const auto journal = ObserverResilience::SyntheticJournalFixture::records(
        ObserverResilience::SyntheticJournalPlan(20250131, records == 0 ? 4000 : records, start));
    const auto end = records == 0 ? start.addingSeconds(3600) : journal.back().timestamp.addingSeconds(1);
    return UnderstandingCore::SessionContextBuilder().build(journal, {start, end});
}

const Sample& sample(std::int64_t records) {
    static std::map<std::int64_t, Sample> samples;
    auto found = samples.find(records);
    if (found != samples.end()) return found->second;
    Sample made{.context = buildContext(records), .plainJSON = {}};
    made.plainJSON = [&] {
        const auto& context = made.context;
        Value root = Platform::JSON::parse(
            UnderstandingCore::encodeSessionContext(context, UnderstandingCore::SessionContextJSONForm::modelInput));
        for (std::size_t i = 0; i < context.observations.size(); ++i) {
            const auto& observation = context.observations[i];
            Value& object = root["observations"][i];
            object["observedAtISO8601"] = observation.timestamp.iso8601(true);
            if (observation.snapshotTimestamp) object["sourceVazozerdAtISO8601"] = observation.snapshotTimestamp->iso8601(true);
        }
        root["intervalStartISO8601"] = context.startedAt.iso8601(true);
        root["intervalEndISO8601"] = context.endedAt.iso8601(true);
        return CompactUnderstandingInput::canonical(root);
    }();
    return samples.emplace(records, std::move(made)).first->second;
}

void describe(benchmark::State& state, const Sample& input, std::size_t compactBytes) {
    state.counters["observations"] = double(input.context.observations.size());
    state.counters["plainBytes"] = double(input.plainJSON.size());
    state.counters["compactBytes"] = double(compactBytes);
    state.counters["ratio"] = double(compactBytes) / double(input.plainJSON.size());
}

void BM_FactoredV1(benchmark::State& state) {
    const Sample& input = sample(state.range(0));
    std::string result;
    for (auto _ : state) result = CompactUnderstandingInput::compactV1(input.plainJSON);
    describe(state, input, result.size());
}
BENCHMARK(BM_FactoredV1)->Arg(0)->Arg(1800)->Unit(benchmark::kMillisecond);

void BM_FactoredV2(benchmark::State& state) {
    const Sample& input = sample(state.range(0));
    std::string result;
    for (auto _ : state) result = CompactUnderstandingInput::compact(input.plainJSON);
    describe(state, input, result.size());
}
BENCHMARK(BM_FactoredV2)->Arg(0)->Arg(1800)->Unit(benchmark::kMillisecond);

void BM_ReadableBlocks(benchmark::State& state) {
    const Sample& input = sample(state.range(0));
    const std::string factored = CompactUnderstandingInput::compactV1(input.plainJSON);
    std::string result;
    for (auto _ : state) result = LiteralBlockUnderstandingInput::compactLiteral(factored);
    describe(state, input, result.size());
}
BENCHMARK(BM_ReadableBlocks)->Arg(0)->Arg(1800)->Unit(benchmark::kMillisecond);

void BM_ExpandFactoredV2(benchmark::State& state) {
    const Sample& input = sample(state.range(0));
    const std::string compacted = CompactUnderstandingInput::compact(input.plainJSON);
    for (auto _ : state) benchmark::DoNotOptimize(CompactUnderstandingInput::expand(compacted));
    describe(state, input, compacted.size());
}
BENCHMARK(BM_ExpandFactoredV2)->Arg(0)->Arg(1800)->Unit(benchmark::kMillisecond);

void BM_NormalizeAndMerge(benchmark::State& state) {
    const Sample& input = sample(state.range(0));
    std::size_t cards = 0;
    for (auto _ : state) {
        const auto session = NormalizedUnderstandingInput::build(input.context);
        const auto merged = CardMerging::merge(session, CardMergingPolicy::defaultPolicy());
        cards = static_cast<std::size_t>(merged.statistics.cardsAfter);
    }
    state.counters["observations"] = double(input.context.observations.size());
    state.counters["cardsAfter"] = double(cards);
}
BENCHMARK(BM_NormalizeAndMerge)->Arg(0)->Arg(1800)->Unit(benchmark::kMillisecond);

} // namespace
