// The activity index catching up with a synthetic journal, and the lag from a new journal record
// to being searchable.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "Platform/InMemoryKeychain.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityWorker.hpp"
#include "VazozerCore/VazozerJournal.hpp"

namespace {

using namespace TarvoVuvoApp;
using namespace VazozerCore;
namespace fs = std::filesystem;

const char* const words[] = {"ledger", "harbour", "violet", "granite", "meadow", "copper", "lantern", "orbit", "saffron", "tundra"};

VazozerRecord syntheticRecord(std::int64_t i) {
    const double at = 1'750'000'000.0 + double(i) * 5;
    std::string text = "note " + std::to_string(i);
    for (int w = 0; w < 12; ++w) text += std::string(" ") + words[(i * 7 + w) % 10];
    return VazozerRecord{
        .id = Platform::UUID::random(),
        .timestamp = Platform::Date::fromSecondsSince1970(at),
        .status = VazozerStatus::captured,
        .snapshot = VazozerSnapshot{
            .startedAt = Platform::Date::fromSecondsSince1970(at - 1),
            .finishedAt = Platform::Date::fromSecondsSince1970(at),
            .source = VazozerSource{.processID = 1, .appName = "Editor", .windowID = std::to_string(i % 7)},
            .blocks = {TextBlock{.id = "window/0", .text = text, .role = "AXStaticText", .attribute = "AXValue",
                                 .visibility = TextVisibility::intersectsViewport}},
            .isComplete = true,
        },
    };
}

struct Folder {
    fs::path path;
    Folder() {
        char pattern[] = "/tmp/tarvo-activity-bench-XXXXXX";
        path = ::mkdtemp(pattern);
        fs::create_directories(path / ".local-activity" / "G");
    }
    ~Folder() { fs::remove_all(path); }
    fs::path generation() const { return path / ".local-activity" / "G"; }
    void write(const VazozerRecord& record) const {
        std::ofstream(path / (record.id.uuidString() + ".json"), std::ios::binary) << VazozerJournal::encode(record);
    }
};

void BM_CatchUpFromEmpty(benchmark::State& state) {
    const auto count = state.range(0);
    Folder folder;
    for (std::int64_t i = 0; i < count; ++i) folder.write(syntheticRecord(i));
    for (auto _ : state) {
        LocalActivityWorker worker(folder.path, folder.generation(), 64, std::make_shared<Platform::InMemoryKeychain>());
        worker.bootstrap().get();
    }
    state.counters["records/s"] = benchmark::Counter(double(count) * double(state.iterations()), benchmark::Counter::kIsRate);
    // The process's peak so far: run one size alone for its own figure.
    struct ::rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peakRSS_MiB"] = double(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_CatchUpFromEmpty)->Arg(20'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Each addition stores the index's whole resume state, so the journal's size counts.
void BM_NewRecordToSearchable(benchmark::State& state) {
    Folder folder;
    for (std::int64_t i = 0; i < state.range(0); ++i) folder.write(syntheticRecord(i));
    LocalActivityWorker worker(folder.path, folder.generation(), 64, std::make_shared<Platform::InMemoryKeychain>());
    worker.bootstrap().get();
    std::int64_t next = 1'000'000;
    for (auto _ : state) {
        auto record = syntheticRecord(next);
        const std::string marker = "marker" + std::to_string(next++);
        record.snapshot->blocks[0].text += " " + marker;
        folder.write(record);
        worker.ingest({record}).get();
        if (worker.overview(marker).get().entries.size() != 1) state.SkipWithError("not searchable");
    }
}
BENCHMARK(BM_NewRecordToSearchable)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
