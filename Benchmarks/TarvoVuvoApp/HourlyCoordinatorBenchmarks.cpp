// The hourly chronicles coordinator over a real store: the refresh of a 48-hour page with reports,
// notes and run audits beside the store's page read alone, and the admission of a commit of the
// generation already admitted beside the runner's bare markCommitted.

#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "HourlyBenchHours.hpp"
#include "Platform/Background.hpp"
#include "Platform/Clock.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "TarvoVuvoApp/Host/MainQueueLatch.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMemoryCoordinator.hpp"
#include "UnderstandingEngine/HourlyRunnerAuditJournal.hpp"

namespace {

using namespace TarvoVuvoApp;
using namespace HourlyBenchHours;
namespace fs = std::filesystem;

constexpr double firstHour = 1'700'000'000 - 1'700'000'000 % 3600;
constexpr int storedHours = 60;

struct Chronicles {
    Platform::ManualClock clock{Platform::Date::fromSecondsSince1970(firstHour + 3600.0 * (storedHours + 2))};
    Platform::ManualMainQueue queue{clock};
    Platform::InlineBackground background{queue};
    fs::path root;
    Platform::UUID generation = uuid(0x60, 1);
    std::shared_ptr<HourlyMemoryCoordinator> coordinator;

    Chronicles() {
        char pattern[] = "/tmp/tarvo-hourly-coordinator-bench-XXXXXX";
        root = ::mkdtemp(pattern);
        const auto directory = root / "hourly";
        {
            HourlyMemoryStore store(directory / "store.sqlite", HourlyMemoryLimits::maximumArchiveBytes);
            UnderstandingEngine::HourlyRunnerAuditJournal journal(directory / "audit");
            for (std::uint32_t n = 0; n < storedHours; ++n) {
                const auto at = Platform::Date::fromSecondsSince1970(firstHour + 3600.0 * n);
                const auto input = hourInput(at, n);
                const auto note = n % 4 == 0 ? std::optional("The plan was approved " + std::to_string(n % 8)) : std::nullopt;
                HourlyBenchHours::store(store, input, generation, 3, note);
                if (n % 3 != 0) continue;
                // Every third hour awaits regeneration after a failed run.
                store.correctSources({input.events[0].id});
                UnderstandingEngine::HourlyMemoryRunnerAudit audit;
                audit.id = uuid(0xB0, n);
                audit.hourStart = at;
                audit.inputDigest = input.prepare(HourlyMemoryLimits::maximumArchiveBytes).fingerprint;
                audit.generationID = generation;
                audit.startedAt = at.addingSeconds(3630);
                audit.finishedAt = at.addingSeconds(3640);
                audit.state = UnderstandingEngine::HourlyMemoryRunnerAudit::State::failed;
                audit.errorCode = "model_timed_out";
                journal.write(audit);
            }
        }
        HourlyMemoryCoordinator::Arguments arguments{
            .directory = directory,
            .inputProvider = {},
            .hourProvider = [](Platform::Date, std::int64_t) -> Platform::Task<std::vector<Platform::Date>> {
                co_return std::vector<Platform::Date>{};
            },
            .pauseVazozer = [] {},
            .clearSources = []() -> Platform::Task<void> { co_return; },
            .makeClient = {},
            .budgetSnapshot = {},
            .apiKey = "",
            .managedAccessReady = {},
            .clock = [this] { return clock.now(); },
            .configuration = UnderstandingEngine::HourlyMemoryRunnerConfiguration::application(),
            .autoStart = false,
            .preference = HourlyChroniclesPreference::inMemory(false),
            .analyze = {},
        };
        arguments.configuration.automaticScheduling = false;
        coordinator = HourlyMemoryCoordinator::make({queue, background, background}, std::move(arguments));
        admit();
    }
    ~Chronicles() {
        Platform::runToCompletion(queue, coordinator->retire());
        coordinator.reset();
        queue.runUntilIdle();
        fs::remove_all(root);
    }

    void admit() {
        const auto done =
            coordinator->enqueueCommit(LocalActivityIndexCommit{Platform::UUID::random(), generation,
                                                                {Platform::Date::fromSecondsSince1970(firstHour + 10)}, false},
                                       false);
        queue.runUntilIdle();
        if (!done || !done->isOpen()) throw std::logic_error("admission did not finish");
    }
};

Chronicles& chronicles() {
    static Chronicles shared;
    return shared;
}

void BM_StoreReadsA48HourPage(benchmark::State& state) {
    auto& fixture = chronicles();
    const auto store = fixture.coordinator->hourlyStore();
    for (auto _ : state) {
        auto hours = store->hours(Platform::Date::fromSecondsSince1970(-1e10),
                                  Platform::Date::fromSecondsSince1970(1e11), false, 49, 0);
        benchmark::DoNotOptimize(hours);
        if (hours.size() != 49) state.SkipWithError("expected 49 rows");
    }
}
BENCHMARK(BM_StoreReadsA48HourPage)->Unit(benchmark::kMillisecond);

void BM_CoordinatorRefreshesA48HourPage(benchmark::State& state) {
    auto& fixture = chronicles();
    for (auto _ : state) {
        Platform::runToCompletion(fixture.queue, fixture.coordinator->refresh());
        if (fixture.coordinator->records().size() != 48 || fixture.coordinator->audits().empty() ||
            fixture.coordinator->humanCorrections().empty())
            state.SkipWithError("expected a full page with audits and notes");
    }
}
BENCHMARK(BM_CoordinatorRefreshesA48HourPage)->Unit(benchmark::kMillisecond);

void BM_RunnerMarksACommitAlone(benchmark::State& state) {
    auto& fixture = chronicles();
    const std::vector<Platform::Date> timestamps{Platform::Date::fromSecondsSince1970(firstHour + 10)};
    for (auto _ : state) fixture.coordinator->runner()->markCommitted(timestamps);
}
BENCHMARK(BM_RunnerMarksACommitAlone)->Unit(benchmark::kMicrosecond);

void BM_CoordinatorAdmitsASameGenerationCommit(benchmark::State& state) {
    auto& fixture = chronicles();
    for (auto _ : state) fixture.admit();
}
BENCHMARK(BM_CoordinatorAdmitsASameGenerationCommit)->Unit(benchmark::kMillisecond);

} // namespace
