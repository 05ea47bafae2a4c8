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
#include "UnderstandingEngine/LocalVazozerIndex.hpp"

// The capture index against raw FTS5 on the same texts, in the same run: ingest rate, search
// latency (p50, p99) and size on disk. Both sides use the same durability settings (rollback
// journal, synchronous FULL, secure delete) and the same batches. TARVO_BENCH_SNAPSHOTS sets the
// number of snapshots (100,000 by default).

namespace {

using Clock = std::chrono::steady_clock;
using UnderstandingCore::ContextEvidence;
using UnderstandingCore::ContextEvidenceReference;
using UnderstandingCore::ContextObservation;
using UnderstandingCore::SessionContext;

constexpr int batchSize = 1000;
constexpr int queryCount = 300;

using YearOfCaptureSupport::Corpus;
using YearOfCaptureSupport::percentile;

// Words of 3 to 10 letters.
Corpus newCorpus() { return Corpus(42, 3, 8); }

struct Snapshot {
    std::string app;
    std::string title;
    std::vector<std::string> blocks;
};

std::vector<Snapshot> makeSnapshots(int count) {
    auto corpus = newCorpus();
    std::vector<Snapshot> snapshots;
    snapshots.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Snapshot snapshot{"App" + std::to_string(corpus.random()() % 12), corpus.sentence(4), {}};
        for (int b = 0; b < 4; ++b) snapshot.blocks.push_back(corpus.sentence(12) + " #" + std::to_string(i));
        snapshots.push_back(std::move(snapshot));
    }
    return snapshots;
}

Platform::UUID eventID(int n) {
    Platform::UUID::Bytes bytes{};
    for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<std::uint8_t>(n >> (8 * (3 - i)));
    bytes[0] = 0x77;
    return Platform::UUID(bytes);
}

SessionContext contextOf(const std::vector<Snapshot>& snapshots, int first, int count) {
    SessionContext context;
    for (int i = first; i < first + count; ++i) {
        const auto& snapshot = snapshots[static_cast<std::size_t>(i)];
        ContextObservation observation;
        observation.id = eventID(i);
        observation.timestamp = Platform::Date{1.7e9 + 2.0 * i};
        observation.status = VazozerCore::VazozerStatus::captured;
        observation.source = VazozerCore::VazozerSource{.processID = 1, .appName = snapshot.app, .windowID = "w",
                                                        .windowTitle = snapshot.title,
                                                        .documentURL = "https://example.org/" + snapshot.app};
        observation.snapshotRecordID = observation.id;
        observation.snapshotTimestamp = observation.timestamp;
        for (const auto& text : snapshot.blocks) {
            const auto id = "e" + std::to_string(context.evidence.size() + 1);
            context.evidence.push_back(ContextEvidence{.id = id, .text = text, .role = "AXStaticText", .attribute = "AXValue"});
            observation.evidence.push_back(ContextEvidenceReference{.evidenceID = id, .blockIDs = {id}});
        }
        context.observations.push_back(std::move(observation));
    }
    return context;
}

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void CaptureIndexAgainstRawFTS5(benchmark::State& state) {
    const int count = YearOfCaptureSupport::snapshotCount(100'000);
    const auto snapshots = makeSnapshots(count);
    std::vector<SessionContext> contexts;
    for (int first = 0; first < count; first += batchSize) {
        contexts.push_back(contextOf(snapshots, first, std::min(batchSize, count - first)));
    }
    auto queries = newCorpus();
    std::vector<std::string> terms;
    for (int i = 0; i < queryCount; ++i) terms.push_back(i % 3 == 0 ? queries.sentence(2) : queries.word());

    const auto folder = std::filesystem::temp_directory_path() / ("tarvo-index-bench-" + std::to_string(::getpid()));
    for (auto _ : state) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const auto indexPath = (folder / "index" / "index.sqlite").string();
        const auto rawPath = (folder / "raw.sqlite").string();

        UnderstandingEngine::LocalVazozerIndex index(indexPath, true);
        auto start = Clock::now();
        for (const auto& context : contexts) index.ingest(context, "page-body-structural-v1");
        const double indexIngest = seconds(start);

        SQLite::Database raw(rawPath, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        raw.exec("PRAGMA secure_delete = ON");
        raw.exec("PRAGMA journal_mode = DELETE");
        raw.exec("PRAGMA synchronous = FULL");
        raw.exec("CREATE VIRTUAL TABLE raw USING fts5(content, app, domain, title, tokenize = 'unicode61')");
        start = Clock::now();
        for (int first = 0; first < count; first += batchSize) {
            SQLite::Transaction transaction(raw);
            SQLite::Statement insert(raw, "INSERT INTO raw(content, app, domain, title) VALUES (?, ?, ?, ?)");
            for (int i = first; i < std::min(count, first + batchSize); ++i) {
                const auto& snapshot = snapshots[static_cast<std::size_t>(i)];
                std::string content;
                for (const auto& block : snapshot.blocks) content += (content.empty() ? "" : "\n") + block;
                insert.bind(1, content);
                insert.bind(2, snapshot.app);
                insert.bind(3, "example.org");
                insert.bind(4, snapshot.title);
                insert.exec();
                insert.reset();
            }
            transaction.commit();
        }
        const double rawIngest = seconds(start);

        std::vector<double> indexLatency;
        std::vector<double> rawLatency;
        for (const auto& query : terms) {
            start = Clock::now();
            benchmark::DoNotOptimize(index.search(query, 100));
            indexLatency.push_back(seconds(start) * 1e6);

            std::string expression;
            std::size_t from = 0;
            while (from <= query.size()) {
                const auto space = std::min(query.find(' ', from), query.size());
                expression += (expression.empty() ? "\"" : " AND \"") + query.substr(from, space - from) + "\"";
                from = space + 1;
            }
            start = Clock::now();
            SQLite::Statement search(raw, "SELECT rowid FROM raw WHERE raw MATCH ? ORDER BY bm25(raw) LIMIT 100");
            search.bind(1, expression);
            std::int64_t rows = 0;
            while (search.executeStep()) ++rows;
            benchmark::DoNotOptimize(rows);
            rawLatency.push_back(seconds(start) * 1e6);
        }

        const double perThousand = 1000.0 / count;
        state.counters["ingest_per_s"] = count / indexIngest;
        state.counters["raw_ingest_per_s"] = count / rawIngest;
        state.counters["ingest_ratio"] = rawIngest / indexIngest;
        state.counters["search_p50_us"] = percentile(indexLatency, 0.5);
        state.counters["search_p99_us"] = percentile(indexLatency, 0.99);
        state.counters["raw_p50_us"] = percentile(rawLatency, 0.5);
        state.counters["raw_p99_us"] = percentile(rawLatency, 0.99);
        state.counters["search_p50_ratio"] = percentile(indexLatency, 0.5) / percentile(rawLatency, 0.5);
        state.counters["bytes_per_1000"] = static_cast<double>(std::filesystem::file_size(indexPath)) * perThousand;
        state.counters["raw_bytes_per_1000"] = static_cast<double>(std::filesystem::file_size(rawPath)) * perThousand;
    }
    std::filesystem::remove_all(folder);
}

BENCHMARK(CaptureIndexAgainstRawFTS5)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
