// The user's corrections: saving a note of 32 targets, each checked against the activity index at
// its version, beside the hourly store's write alone; and the pass over the older claim memory
// that every question pays once its 128 notes are imported, beside the bare claim-memory read.

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "Platform/Background.hpp"
#include "Platform/Clock.hpp"
#include "Platform/InMemoryKeychain.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "TarvoVuvoApp/Corrections/LegacyClaimMemory.hpp"
#include "TarvoVuvoApp/Corrections/LegacyCorrectionImporter.hpp"
#include "TarvoVuvoApp/Corrections/LocalCorrectionCoordinator.hpp"
#include "TarvoVuvoApp/Corrections/LocalCorrectionStoring.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityWorker.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/HourlyMemoryStore.hpp"
#include "UnderstandingEngine/Memory/LocalMemoryStore.hpp"
#include "VazozerCore/VazozerJournal.hpp"

namespace {

using namespace TarvoVuvoApp;
using UnderstandingEngine::HourlyMemoryCitation;
using UnderstandingEngine::HourlyMemoryStore;
namespace fs = std::filesystem;

constexpr int targetCount = 32;
constexpr int legacyCount = 128;

struct Folder {
    fs::path path;
    Folder() {
        char pattern[] = "/tmp/tarvo-corrections-bench-XXXXXX";
        path = ::mkdtemp(pattern);
        fs::create_directories(path / ".local-activity" / "G");
    }
    ~Folder() { fs::remove_all(path); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};

std::shared_ptr<HourlyMemoryStore> hourlyStore(const Folder& folder) {
    return std::make_shared<HourlyMemoryStore>(folder.path / "hourly" / "store.sqlite",
                                               UnderstandingEngine::HourlyMemoryLimits::maximumArchiveBytes);
}

VazozerCore::VazozerRecord record(std::int64_t i) {
    const double at = 1'750'000'000.0 + double(i) * 5;
    using namespace VazozerCore;
    return VazozerRecord{
        .id = Platform::UUID::random(),
        .timestamp = Platform::Date::fromSecondsSince1970(at),
        .status = VazozerStatus::captured,
        .snapshot = VazozerSnapshot{
            .startedAt = Platform::Date::fromSecondsSince1970(at - 1),
            .finishedAt = Platform::Date::fromSecondsSince1970(at),
            .source = VazozerSource{.processID = 1, .appName = "Editor", .windowID = std::to_string(i)},
            .blocks = {TextBlock{.id = "window/0", .text = "Invoice " + std::to_string(i) + " sent to the harbour office",
                                 .role = "AXStaticText", .attribute = "AXValue",
                                 .visibility = TextVisibility::intersectsViewport}},
            .isComplete = true,
        },
    };
}

// The index's reads as the validator makes them; each read waits for the index worker.
class IndexSources final : public LocalCorrectionSources {
public:
    explicit IndexSources(LocalActivityWorker& worker) : worker_(worker) {}
    Platform::Task<std::optional<UnderstandingEngine::LocalVazozerDetail>> referenceDetail(Platform::UUID id,
                                                                                           std::stop_token) override {
        co_return worker_.detail(id).get();
    }
    std::optional<Platform::UUID> indexGenerationID() const override { return std::nullopt; }

private:
    LocalActivityWorker& worker_;
};

// An indexed journal of 2,000 observations and a note quoting a block of 32 of them.
struct IndexedJournal {
    Folder folder;
    std::unique_ptr<LocalActivityWorker> worker;
    std::vector<HourlyMemoryCitation> targets;

    IndexedJournal() {
        std::vector<Platform::UUID> cited;
        for (std::int64_t i = 0; i < 2'000; ++i) {
            const auto made = record(i);
            std::ofstream(folder.path / (made.id.uuidString() + ".json"), std::ios::binary)
                << VazozerCore::VazozerJournal::encode(made);
            if (i % 60 == 0 && cited.size() < targetCount) cited.push_back(made.id);
        }
        worker = std::make_unique<LocalActivityWorker>(folder.path, folder.path / ".local-activity" / "G", 64,
                                                       std::make_shared<Platform::InMemoryKeychain>());
        worker->bootstrap().get();
        for (const auto& id : cited) {
            const auto detail = worker->detail(id).get();
            if (!detail || !detail->content) continue;
            targets.push_back({.eventID = id, .snapshotRecordID = detail->entry.snapshotRecordID,
                               .snapshotKey = detail->entry.snapshotKey, .bodyVersion = detail->entry.bodyVersion,
                               .blockIndex = 0, .quote = "harbour office"});
        }
    }
};

void BM_SaveNoteOfThirtyTwoTargets(benchmark::State& state) {
    IndexedJournal journal;
    if (journal.targets.size() != targetCount) return state.SkipWithError("the journal was not indexed");
    Platform::ManualClock clock;
    Platform::ManualMainQueue queue{clock};
    Platform::InlineBackground background{queue};
    const auto store = hourlyStore(journal.folder);
    auto coordinator = LocalCorrectionCoordinator::make(
        queue, clock, std::make_shared<HourlyCorrectionStore>(store, background),
        []() -> Platform::Task<void> { co_return; }, []() -> Platform::Task<void> { co_return; },
        LocalCorrectionCoordinator::sourceValidator(std::make_shared<IndexSources>(*journal.worker)), [] {}, [] {});
    const auto draft = LocalCorrectionDraft::forClaim("Invoices sent", journal.targets);
    for (auto _ : state) {
        if (!Platform::runToCompletion(queue, coordinator->save(draft, "Only the first invoice was sent."))) {
            return state.SkipWithError("not saved");
        }
        state.PauseTiming();
        store->deleteHumanCorrection(coordinator->records().front().assertion.id, std::nullopt);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SaveNoteOfThirtyTwoTargets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoreWriteOfThirtyTwoTargets(benchmark::State& state) {
    IndexedJournal journal;
    if (journal.targets.size() != targetCount) return state.SkipWithError("the journal was not indexed");
    const auto store = hourlyStore(journal.folder);
    for (auto _ : state) {
        const auto revision = store->humanCorrectionRevision();
        const auto saved = store->recordHumanCorrection("Only the first invoice was sent.", journal.targets,
                                                        Platform::Date::fromSecondsSince1970(1'750'000'000), revision);
        state.PauseTiming();
        store->deleteHumanCorrection(saved.assertion.id, std::nullopt);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StoreWriteOfThirtyTwoTargets)->Unit(benchmark::kMillisecond)->UseRealTime();

// A claim memory of one analysis of 128 observations, one corrected claim on each, all of them
// already carried into the hourly store.
struct ImportedLegacy {
    Folder folder;
    std::shared_ptr<HourlyMemoryStore> store = hourlyStore(folder);
    std::shared_ptr<LegacyClaimMemory> memory = std::make_shared<LegacyClaimMemory>(folder.path);
    bool ready = false;

    ImportedLegacy() {
        UnderstandingCore::SessionContext context;
        context.id = Platform::UUID::random();
        context.startedAt = Platform::Date::fromSecondsSince1970(1'700'000'000);
        context.endedAt = Platform::Date::fromSecondsSince1970(1'700'003'600);
        UnderstandingEngine::UnderstandingReport report{.contextID = context.id};
        for (int i = 1; i <= legacyCount; ++i) {
            const auto evidence = "e" + std::to_string(i);
            context.evidence.push_back({.id = evidence, .text = "Invoice " + std::to_string(i) + " sent",
                                        .kind = VazozerCore::TextKind::reading, .role = "AXStaticText",
                                        .attribute = "AXValue"});
            UnderstandingCore::ContextObservation observation;
            observation.id = Platform::UUID::random();
            observation.timestamp = Platform::Date::fromSecondsSince1970(1'700'000'000 + 20.0 * i);
            observation.status = VazozerCore::VazozerStatus::captured;
            observation.evidence = {{.evidenceID = evidence, .visibility = VazozerCore::TextVisibility::intersectsViewport}};
            context.observations.push_back(observation);
            const UnderstandingEngine::SourceCitation citation{.observationID = observation.id, .evidenceID = evidence,
                                                               .quote = "Invoice " + std::to_string(i)};
            report.episodes.push_back({.id = "ep" + std::to_string(i),
                                       .subject = {.id = "s" + std::to_string(i), .text = "Invoice " + std::to_string(i),
                                                   .citations = {citation}}});
        }
        UnderstandingEngine::LocalMemoryStore claims(memory->directory());
        const auto ingested = claims.ingest(report, context, Platform::UUID::random(), claims.beginUpdate());
        for (int i = 1; i <= legacyCount; ++i) {
            const UnderstandingEngine::MemoryClaimRef target{ingested.report, "s" + std::to_string(i)};
            const auto assertion = claims.recordHumanAssertion(Platform::UUID::random(), target, "Not sent",
                                                               context.startedAt, std::nullopt);
            const auto& observation = context.observations[static_cast<std::size_t>(i - 1)];
            const UnderstandingEngine::LocalMemoryCorrection correction{
                assertion, {{.eventID = observation.id, .snapshotKey = "key", .bodyVersion = "v1"}}};
            store->importHumanCorrection(correction, target, store->humanCorrectionRevision());
        }
        ready = store->humanCorrections(std::nullopt, legacyCount, 0).size() == legacyCount;
    }
};

void BM_ImportPassWithAllImported(benchmark::State& state) {
    ImportedLegacy legacy;
    if (!legacy.ready) return state.SkipWithError("the notes were not imported");
    Platform::ManualClock clock;
    Platform::ManualMainQueue queue{clock};
    Platform::InlineBackground background{queue};
    auto importer = std::make_shared<LegacyCorrectionImporter>(
        background, [&] { return legacy.store; },
        [&]() -> Platform::Task<UnderstandingEngine::MemorySnapshot> { co_return legacy.memory->snapshot(); },
        [](UnderstandingEngine::MemoryClaimRecord) -> Platform::Task<std::shared_ptr<const UnderstandingEngine::LegacyCorrectionResolver>> {
            throw Platform::CancellationError();
        },
        [](Platform::UUID) -> Platform::Task<std::optional<UnderstandingEngine::LocalVazozerDetail>> { co_return std::nullopt; });
    const bool questions = state.range(0) != 0;
    for (auto _ : state) {
        if (questions) {
            if (Platform::runToCompletion(queue, importer->importAll()).size() != legacyCount) {
                return state.SkipWithError("not all corrections");
            }
        } else if (Platform::runToCompletion(queue, importer->restoreLegacy()) != 0) {
            return state.SkipWithError("left pending");
        }
    }
}
// 0: the pass alone; 1: the pass and the corrections a question takes.
BENCHMARK(BM_ImportPassWithAllImported)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClaimMemorySnapshot(benchmark::State& state) {
    ImportedLegacy legacy;
    if (!legacy.ready) return state.SkipWithError("the notes were not imported");
    for (auto _ : state) benchmark::DoNotOptimize(legacy.memory->snapshot());
}
BENCHMARK(BM_ClaimMemorySnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
