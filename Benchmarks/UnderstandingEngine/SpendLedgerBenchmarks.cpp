#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "Platform/FileIO.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/ModelSpendLedger.hpp"

// One model call costs the ledger an admission and a settlement, each a durable replacement of
// the ledger file. This program times that pair beside the bare durable writes it cannot avoid
// (staging file written and fsynced, renamed over the file, folder fsynced, twice), interleaved
// in the same iterations so both meet the same disk, and reports the ratio of the two.

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The ledger is started afresh every this many calls, so its size stays that of a ledger in use.
constexpr int callsPerLedger = 256;

fs::path benchFolder() {
    std::string pattern = (fs::temp_directory_path() / "tarvo-spend-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create the benchmark folder");
    return pattern;
}

// The bare durable replacement of `name` in `folder` by `bytes`.
void durableWrite(const fs::path& folder, int folderFD, const std::string& name, const std::string& bytes) {
    const std::string staging = "." + name + ".pending-" + Platform::UUID::random().uuidString();
    Platform::FileIO::Descriptor file(::openat(folderFD, staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file || Platform::FileIO::writeAll(file.get(), bytes) != 0 || ::fsync(file.get()) != 0 ||
        ::renameat(folderFD, staging.c_str(), folderFD, name.c_str()) != 0 || ::fsync(folderFD) != 0) {
        throw std::runtime_error("bare durable write failed in " + folder.string());
    }
}

std::string contentOf(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::stringstream buffer;
    buffer << stream.rdbuf();
    return buffer.str();
}

void BM_LedgerCallVersusBareDurableWrites(benchmark::State& state) {
    const fs::path folder = benchFolder();
    const fs::path bareFolder = folder / "bare";
    fs::create_directory(bareFolder);
    Platform::FileIO::Descriptor bareFD(::open(bareFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    int generation = 0;
    int calls = 0;
    std::unique_ptr<UnderstandingEngine::ModelSpendLedger> ledger;
    std::string bareBytes;
    const auto freshLedger = [&] {
        ledger = std::make_unique<UnderstandingEngine::ModelSpendLedger>(
            folder / "ledger" / ("spend-" + std::to_string(generation++) + ".json"), 1'000'000.0, true);
        calls = 0;
    };
    freshLedger();

    double ledgerSeconds = 0;
    double bareSeconds = 0;
    for (auto _ : state) {
        if (calls == callsPerLedger) {
            state.PauseTiming();
            freshLedger();
            state.ResumeTiming();
        }
        const auto id = Platform::UUID::random();
        const auto ledgerStart = Clock::now();
        ledger->reserve(id, 0.25);
        ledger->settle(id, 0.125);
        const auto ledgerEnd = Clock::now();
        ++calls;

        // The same bytes the ledger now holds, written twice as bare durable replacements.
        state.PauseTiming();
        bareBytes = contentOf(ledger->url());
        state.ResumeTiming();
        const auto bareStart = Clock::now();
        durableWrite(bareFolder, bareFD.get(), "spend.json", bareBytes);
        durableWrite(bareFolder, bareFD.get(), "spend.json", bareBytes);
        const auto bareEnd = Clock::now();

        ledgerSeconds += std::chrono::duration<double>(ledgerEnd - ledgerStart).count();
        bareSeconds += std::chrono::duration<double>(bareEnd - bareStart).count();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["ledger_us"] = ledgerSeconds / iterations * 1e6;
    state.counters["bare_us"] = bareSeconds / iterations * 1e6;
    state.counters["ratio"] = bareSeconds > 0 ? ledgerSeconds / bareSeconds : 0;

    ledger.reset();
    bareFD.reset();
    fs::remove_all(folder);
}
BENCHMARK(BM_LedgerCallVersusBareDurableWrites)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace
