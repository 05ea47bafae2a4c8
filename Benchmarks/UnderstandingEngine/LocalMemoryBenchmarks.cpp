#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/Memory/LocalMemoryStore.hpp"
#include "UnderstandingEngine/Retrieval/MemoryRetrieval.hpp"

namespace {

using namespace UnderstandingEngine;
using UnderstandingCore::SessionContext;

// 10,000 claims in ten large analyses: the store is filled with ten commits, which keeps the
// default run short.
constexpr int claimsPerReport = 1000;
constexpr int reports = 10;

const std::vector<std::string>& vocabulary() {
    static const std::vector<std::string> words{"budget", "kubernetes", "deploy", "review", "invoice", "meeting",
                                                "roadmap", "customer", "release", "hiring", "contract", "design",
                                                "incident", "migration", "pricing", "security"};
    return words;
}

Platform::UUID numbered(std::uint32_t high, std::uint32_t low) {
    Platform::UUID::Bytes bytes{};
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(high >> (8 * (3 - i)));
        bytes[12 + i] = static_cast<std::uint8_t>(low >> (8 * (3 - i)));
    }
    return Platform::UUID(bytes);
}

// One analysed interval: `claimsPerReport` observations, each showing one sentence, and a report
// whose claims each quote one of them.
struct Analysis {
    SessionContext context;
    UnderstandingReport report;
    Platform::UUID analysisID;
};

Analysis analysis(std::uint32_t n, int claims) {
    Analysis result;
    result.analysisID = numbered(1, n);
    result.context.id = numbered(2, n);
    result.context.startedAt = Platform::Date::fromSecondsSince1970(1'700'000'000 + 3600.0 * n);
    result.context.endedAt = result.context.startedAt.addingSeconds(3600);
    result.report.contextID = result.context.id;
    UnderstandingEpisode episode{.id = "ep"};
    for (int i = 0; i < claims; ++i) {
        const auto& words = vocabulary();
        const std::string text = "The " + words[(n + i) % words.size()] + " " + words[(n * 7 + i) % words.size()] +
                                 " item " + std::to_string(i) + " of interval " + std::to_string(n);
        const auto evidenceID = "e" + std::to_string(i + 1);
        UnderstandingCore::ContextObservation observation;
        observation.id = numbered(3 + n, static_cast<std::uint32_t>(i));
        observation.timestamp = result.context.startedAt.addingSeconds(i);
        observation.status = VazozerCore::VazozerStatus::captured;
        observation.evidence.push_back({evidenceID, {}, VazozerCore::TextVisibility::intersectsViewport, false});
        result.context.observations.push_back(observation);
        result.context.evidence.push_back({evidenceID, text, VazozerCore::TextKind::reading, "AXStaticText", "AXValue"});
        UnderstandingClaim claim{.id = "c" + std::to_string(i),
                                 .kind = i == 0 ? ClaimKind::subject : ClaimKind::result,
                                 .status = ClaimStatus::observed,
                                 .text = text,
                                 .uncertainty = std::nullopt,
                                 .citations = {SourceCitation{.observationID = observation.id, .evidenceID = evidenceID,
                                                              .quote = text}},
                                 .supersedes = {}};
        if (i == 0) episode.subject = claim;
        else episode.claims.push_back(claim);
    }
    result.report.episodes.push_back(std::move(episode));
    return result;
}

void fill(LocalMemoryStore& store) {
    for (std::uint32_t n = 0; n < reports; ++n) {
        const auto item = analysis(n, claimsPerReport);
        store.ingest(item.report, item.context, item.analysisID, store.beginUpdate());
    }
}

struct DurableFixture {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("memory-bench-" + Platform::UUID::random().uuidString());
    std::unique_ptr<LocalMemoryStore> store = std::make_unique<LocalMemoryStore>(folder);

    DurableFixture() { fill(*store); }
    ~DurableFixture() {
        store.reset();
        std::filesystem::remove_all(folder);
    }
};

LocalMemoryStore& durableStore() {
    static DurableFixture fixture;
    return *fixture.store;
}

LocalMemoryStore& inMemoryStore() {
    static LocalMemoryStore store;
    static const bool filled = (fill(store), true);
    (void)filled;
    return store;
}

// Commits one more analysis (10 claims) an iteration, numbered from `n`; only the commit is timed.
void commitOneAnalysis(benchmark::State& state, LocalMemoryStore& store, std::uint32_t n) {
    for (auto _ : state) {
        state.PauseTiming();
        const auto item = analysis(n++, 10);
        state.ResumeTiming();
        store.ingest(item.report, item.context, item.analysisID, store.beginUpdate());
    }
}

// Commit of one more analysis (10 claims) into a store of 10,000 claims: the whole state is
// validated, encoded and written with its fsyncs.
void BM_CommitOneAnalysisDurable(benchmark::State& state) { commitOneAnalysis(state, durableStore(), 10'000); }
BENCHMARK(BM_CommitOneAnalysisDurable)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same commit without a file: the state copy and the whole-state validation.
void BM_CommitOneAnalysisInMemory(benchmark::State& state) { commitOneAnalysis(state, inMemoryStore(), 20'000); }
BENCHMARK(BM_CommitOneAnalysisInMemory)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SnapshotOf10kClaims(benchmark::State& state) {
    auto& store = inMemoryStore();
    for (auto _ : state) benchmark::DoNotOptimize(store.snapshot());
}
BENCHMARK(BM_SnapshotOf10kClaims)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RetrievalOver10kClaims(benchmark::State& state) {
    static const auto snapshot = inMemoryStore().snapshot();
    const auto now = Platform::Date::fromSecondsSince1970(1'700'400'000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(MemoryRetrieval::search("What happened with the kubernetes budget review yesterday?",
                                                         snapshot, 12, true, {}, {}, now, "Europe/Paris"));
    }
}
BENCHMARK(BM_RetrievalOver10kClaims)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
