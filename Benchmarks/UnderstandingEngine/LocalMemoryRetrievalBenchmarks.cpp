#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "YearOfCaptureSupport.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/HourlyMemoryStoreRecords.hpp"
#include "UnderstandingEngine/LocalVazozerIndex.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryCandidateRanking.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryQuestionPacket.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrieval.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalIndex.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemorySourceSelection.hpp"

// Question packets over a capture index holding a year of synthetic capture (one snapshot every
// 263 s, 120,000 by default; TARVO_BENCH_SNAPSHOTS changes it): `prepare` at the compact and the
// expanded level (p50, p99) beside the raw FTS5 bm25 query for the same terms in the same run,
// `revalidate` of the expanded packet beside its `prepare`, and the selection over the largest
// number of candidates.

namespace {

using namespace UnderstandingEngine;
using Clock = std::chrono::steady_clock;

constexpr int batchSize = 1000;
constexpr int questionCount = 200;
constexpr double yearStart = 1.7e9;

using YearOfCaptureSupport::Corpus;
using YearOfCaptureSupport::percentile;

// Words of 4 to 10 letters.
Corpus newCorpus() { return Corpus(7, 4, 7); }

Platform::UUID eventID(int n) {
    Platform::UUID::Bytes bytes{};
    for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<std::uint8_t>(n >> (8 * (3 - i)));
    bytes[0] = 0x42;
    bytes[6] = 0x40;
    bytes[8] = 0x80;
    return Platform::UUID(bytes);
}

double spacing(int count) { return 365.0 * 86'400.0 / count; }

UnderstandingCore::SessionContext contextOf(Corpus& corpus, int first, int count, int total,
                                            std::vector<std::vector<std::string>>& texts) {
    UnderstandingCore::SessionContext context;
    for (int i = first; i < first + count; ++i) {
        UnderstandingCore::ContextObservation observation;
        observation.id = eventID(i);
        observation.timestamp = Platform::Date{yearStart + spacing(total) * i};
        observation.status = VazozerCore::VazozerStatus::captured;
        const auto app = "App" + std::to_string(corpus.random()() % 12);
        observation.source = VazozerCore::VazozerSource{.processID = 1, .appName = app, .windowID = "w",
                                                        .windowTitle = corpus.sentence(3),
                                                        .documentURL = "https://example.org/" + app};
        observation.snapshotRecordID = observation.id;
        observation.snapshotTimestamp = observation.timestamp;
        std::vector<std::string> blocks;
        for (int b = 0; b < 6; ++b) {
            const auto id = "e" + std::to_string(context.evidence.size() + 1);
            auto text = corpus.sentence(10);
            context.evidence.push_back(UnderstandingCore::ContextEvidence{.id = id, .text = text, .role = "AXStaticText",
                                                                         .attribute = "AXValue"});
            observation.evidence.push_back(UnderstandingCore::ContextEvidenceReference{
                .evidenceID = id, .blockIDs = {"window/1/" + std::to_string(b) + "/AXValue"}});
            blocks.push_back(std::move(text));
        }
        texts.push_back(std::move(blocks));
        context.observations.push_back(std::move(observation));
    }
    return context;
}

double microseconds(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void QuestionPacketsOverAYearOfCapture(benchmark::State& state) {
    const int count = YearOfCaptureSupport::snapshotCount(120'000);
    const auto folder = std::filesystem::temp_directory_path() / ("tarvo-retrieval-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    LocalVazozerIndex index((folder / "index" / "index.sqlite").string(), true);
    SQLite::Database raw((folder / "raw.sqlite").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    raw.exec("CREATE VIRTUAL TABLE raw USING fts5(content, ts UNINDEXED, tokenize = 'unicode61 remove_diacritics 2')");

    auto corpus = newCorpus();
    for (int first = 0; first < count; first += batchSize) {
        std::vector<std::vector<std::string>> texts;
        const int size = std::min(batchSize, count - first);
        index.ingest(contextOf(corpus, first, size, count, texts), "page-body-structural-v1");
        SQLite::Transaction transaction(raw);
        SQLite::Statement insert(raw, "INSERT INTO raw(rowid, content, ts) VALUES (?, ?, ?)");
        for (int i = 0; i < size; ++i) {
            std::string content;
            for (const auto& text : texts[static_cast<std::size_t>(i)]) content += (content.empty() ? "" : "\n") + text;
            insert.bind(1, static_cast<std::int64_t>(first + i + 1));
            insert.bind(2, content);
            insert.bind(3, yearStart + spacing(count) * (first + i));
            insert.exec();
            insert.reset();
        }
        transaction.commit();
    }

    LocalVazozerRetrievalIndex retrieval(index);
    const Platform::Date asOf{yearStart + spacing(count) * count};
    std::vector<std::string> questions;
    for (int i = 0; i < questionCount; ++i) questions.push_back("Where did I read " + corpus.sentence(1 + i % 2) + "?");

    const auto expanded = LocalMemoryRetrievalLimits();
    const auto compact = LocalMemoryRetrievalLimits::compact();
    std::vector<double> compactLatency, expandedLatency, rawLatency, revalidateLatency, entriesLatency;
    std::int64_t sources = 0;
    for (auto _ : state) {
        for (const auto& question : questions) {
            auto start = Clock::now();
            benchmark::DoNotOptimize(LocalMemoryRetrieval::prepare(question, retrieval, asOf, "Europe/Paris", std::nullopt,
                                                                   {}, {}, compact, {}));
            compactLatency.push_back(microseconds(start));

            start = Clock::now();
            const auto packet = LocalMemoryRetrieval::prepare(question, retrieval, asOf, "Europe/Paris", std::nullopt, {},
                                                              {}, expanded, {});
            expandedLatency.push_back(microseconds(start));
            sources += static_cast<std::int64_t>(packet.sources.size());

            // The capture index's own entry query, the first read of every preparation.
            start = Clock::now();
            benchmark::DoNotOptimize(index.retrievalEntries(packet.queryTerms, packet.intervalStart, packet.intervalEnd,
                                                            expanded.maximumEntries + 1));
            entriesLatency.push_back(microseconds(start));

            start = Clock::now();
            LocalMemoryRetrieval::revalidate(packet, retrieval, {}, {}, 8'388'608);
            revalidateLatency.push_back(microseconds(start));

            std::string expression;
            for (const auto& term : packet.queryTerms) expression += (expression.empty() ? "\"" : " OR \"") + term + "\"";
            start = Clock::now();
            SQLite::Statement search(raw, "SELECT rowid FROM raw WHERE raw MATCH ? AND ts >= ? AND ts < ? "
                                          "ORDER BY bm25(raw) LIMIT 65");
            search.bind(1, expression);
            search.bind(2, packet.intervalStart.secondsSince1970);
            search.bind(3, packet.intervalEnd.secondsSince1970);
            std::int64_t rows = 0;
            while (search.executeStep()) ++rows;
            benchmark::DoNotOptimize(rows);
            rawLatency.push_back(microseconds(start));
        }
    }
    state.counters["compact_p50_us"] = percentile(compactLatency, 0.5);
    state.counters["compact_p99_us"] = percentile(compactLatency, 0.99);
    state.counters["expanded_p50_us"] = percentile(expandedLatency, 0.5);
    state.counters["expanded_p99_us"] = percentile(expandedLatency, 0.99);
    state.counters["raw_bm25_p50_us"] = percentile(rawLatency, 0.5);
    state.counters["raw_bm25_p99_us"] = percentile(rawLatency, 0.99);
    state.counters["entries_p50_us"] = percentile(entriesLatency, 0.5);
    state.counters["entries_p99_us"] = percentile(entriesLatency, 0.99);
    state.counters["revalidate_p50_us"] = percentile(revalidateLatency, 0.5);
    state.counters["revalidate_p99_us"] = percentile(revalidateLatency, 0.99);
    state.counters["expanded_sources_mean"] = static_cast<double>(sources) / static_cast<double>(expandedLatency.size());
    std::filesystem::remove_all(folder);
}

BENCHMARK(QuestionPacketsOverAYearOfCapture)->Iterations(1)->Unit(benchmark::kSecond);

// Selection over 4,096 kept candidates (the largest `maximumCandidateSources`), 12 sources kept.
void SelectionAtTheMaximumNumberOfCandidates(benchmark::State& state) {
    auto corpus = newCorpus();
    LocalMemoryRetrievalLimits limits;
    limits.maximumCandidateSources = 4'096;
    const std::vector<std::string> terms{corpus.word(), corpus.word()};
    std::vector<LocalMemoryQuestionSource> stream;
    for (int i = 0; i < limits.maximumCandidateSources; ++i) {
        LocalVazozerEntry entry;
        entry.id = eventID(i);
        entry.timestamp = Platform::Date{yearStart + i};
        entry.title = "Window " + std::to_string(i % 40);
        LocalMemoryQuestionSource source;
        source.kind = LocalMemoryQuestionSource::Kind::sourceBlock;
        source.nature = "reading";
        source.text = terms[static_cast<std::size_t>(i % 2)] + " " + corpus.sentence(12);
        source.visits = {{.entry = entry, .source = std::nullopt}};
        stream.push_back(std::move(source));
    }
    LocalMemorySelectionCoverage coverage;
    LocalMemoryCandidateRanking ranking(terms, limits, false);
    for (const auto& source : stream) ranking.observe(source);
    ranking.finishObservation(coverage);
    for (const auto& source : stream) ranking.offer(source, coverage);
    const LocalMemoryQuestionPacket base{.version = std::string(LocalMemoryRetrieval::version),
                                         .question = "question",
                                         .asOf = Platform::Date{yearStart + 10'000},
                                         .timeZoneIdentifier = "Europe/Paris",
                                         .intervalStart = Platform::Date{yearStart},
                                         .intervalEnd = Platform::Date{yearStart + 10'000},
                                         .queryTerms = terms,
                                         .sources = {},
                                         .coverage = coverage};
    for (auto _ : state) benchmark::DoNotOptimize(selectLocalMemorySources(base, ranking, limits));
    state.counters["candidates"] = static_cast<double>(ranking.candidates().size());
}

BENCHMARK(SelectionAtTheMaximumNumberOfCandidates)->Unit(benchmark::kMillisecond);

} // namespace
