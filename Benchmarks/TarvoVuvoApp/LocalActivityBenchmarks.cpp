// The activity index catching up with a synthetic journal, the lag from a new journal record to
// being searchable, and a long run of single-record ingests into a growing journal.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <time.h>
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

double processCPUSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Folder {
    fs::path path;
    Folder() {
        const char* root = std::getenv("TMPDIR");
        std::string pattern = std::string(root && *root ? root : "/tmp") + "/tarvo-activity-bench-XXXXXX";
        path = ::mkdtemp(pattern.data());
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

// The process's resident memory now, in MiB.
double residentMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return double(std::stoll(line.substr(6))) / 1024.0;
    return 0;
}

// A 200-line text window being typed into: the same lines each time, the last one holding the
// latest words, so a record's size stays the same while the journal grows.
VazozerRecord typedRecord(std::int64_t i) {
    const double at = 1'750'000'000.0 + double(i) * 3;
    std::ostringstream text;
    for (int line = 1; line < 200; ++line) text << "Soak line " << line << " with a few ordinary words.\n";
    for (std::int64_t word = std::max<std::int64_t>(0, i - 8); word <= i; ++word) text << "word" << word << ' ';
    return VazozerRecord{
        .id = Platform::UUID::random(),
        .timestamp = Platform::Date::fromSecondsSince1970(at),
        .status = VazozerStatus::captured,
        .snapshot = VazozerSnapshot{
            .startedAt = Platform::Date::fromSecondsSince1970(at - 0.2),
            .finishedAt = Platform::Date::fromSecondsSince1970(at),
            .source = VazozerSource{.processID = 1, .appName = "Text", .windowID = "1"},
            .blocks = {TextBlock{.id = "window/0", .text = text.str(), .role = "AXTextArea", .attribute = "AXValue",
                                 .visibility = TextVisibility::intersectsViewport}},
            .isComplete = true,
        },
    };
}

// One ingest per new record, as while the user types, from an empty journal: resident memory and
// the mean ingest time over the first and the last 200 records.
void BM_GrowingJournalIngest(benchmark::State& state) {
    const auto count = state.range(0);
    constexpr std::int64_t window = 200;
    for (auto _ : state) {
        Folder folder;
        LocalActivityWorker worker(folder.path, folder.generation(), 64, std::make_shared<Platform::InMemoryKeychain>());
        worker.bootstrap().get();
        double firstSeconds = 0;
        double lastSeconds = 0;
        double firstCPU = 0;
        double lastCPU = 0;
        for (std::int64_t i = 0; i < count; ++i) {
            const auto record = typedRecord(i);
            folder.write(record);
            const auto started = std::chrono::steady_clock::now();
            const double startedCPU = processCPUSeconds();
            worker.ingest({record}).get();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const double cpu = processCPUSeconds() - startedCPU;
            if (i < window) {
                firstSeconds += seconds;
                firstCPU += cpu;
            }
            if (i >= count - window) {
                lastSeconds += seconds;
                lastCPU += cpu;
            }
            if (i == window - 1) state.counters["rssStart_MiB"] = residentMiB();
        }
        state.counters["rssEnd_MiB"] = residentMiB();
        state.counters["ingestStart_ms"] = 1000 * firstSeconds / double(window);
        state.counters["ingestEnd_ms"] = 1000 * lastSeconds / double(window);
        state.counters["ingestStartCPU_ms"] = 1000 * firstCPU / double(window);
        state.counters["ingestEndCPU_ms"] = 1000 * lastCPU / double(window);
        if (worker.overview("word" + std::to_string(count - 1)).get().entries.empty()) state.SkipWithError("not searchable");
    }
}
BENCHMARK(BM_GrowingJournalIngest)->Arg(5'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
