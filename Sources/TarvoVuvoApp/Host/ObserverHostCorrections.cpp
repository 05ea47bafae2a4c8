// The observer host's corrections: the coordinator over the hourly coordinator's store, its pause
// of the chronicles around each change, the import of the older claim memory's corrections before
// each index admission, and the places they take in the host's pipeline.

#include <utility>

#include "Platform/Background.hpp"
#include "Platform/Error.hpp"
#include "TarvoVuvoApp/Corrections/LegacyClaimMemory.hpp"
#include "TarvoVuvoApp/Corrections/LegacyCorrectionImporter.hpp"
#include "TarvoVuvoApp/Corrections/LocalCorrectionCoordinator.hpp"
#include "TarvoVuvoApp/Corrections/LocalCorrectionStoring.hpp"
#include "TarvoVuvoApp/Host/ObserverHost.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMemoryCoordinator.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityCoordinator.hpp"

namespace TarvoVuvoApp {

namespace {

// The corrections coordinator as the host's pipeline drives it.
class CorrectionsMember final : public ObserverHostPipeline::Corrections {
public:
    explicit CorrectionsMember(std::shared_ptr<LocalCorrectionCoordinator> coordinator)
        : coordinator_(std::move(coordinator)) {}

    Platform::Task<void> closeAdmission() override { co_await coordinator_->closeAdmission(); }
    void setIsAdmissionClosed(bool closed) override { coordinator_->setAdmissionClosed(closed); }

private:
    std::shared_ptr<LocalCorrectionCoordinator> coordinator_;
};

// The older claim memory as the host drives it: erased with the history, released at quit.
class ClaimMemoryMember final : public ObserverHostPipeline::ClaimMemory {
public:
    ClaimMemoryMember(std::shared_ptr<LegacyClaimMemory> memory, Platform::Background& background)
        : memory_(std::move(memory)), background_(background) {}

    Platform::Task<void> clearDerivedMemory() override {
        auto erase = [memory = memory_] { memory->erase(); };
        co_await background_.run(erase);
    }
    Platform::Task<void> closeAdmission() override {
        auto close = [memory = memory_] { memory->close(); };
        co_await background_.run(close);
    }

private:
    std::shared_ptr<LegacyClaimMemory> memory_;
    Platform::Background& background_;
};

Platform::Task<UnderstandingEngine::MemorySnapshot> claimSnapshot(std::shared_ptr<LegacyClaimMemory> memory,
                                                                  Platform::Background& background) {
    auto read = [memory] { return memory->snapshot(); };
    co_return co_await background.run(read);
}

Platform::Task<std::optional<UnderstandingEngine::LocalVazozerDetail>>
observationDetail(std::weak_ptr<LocalActivityCoordinator> weak, Platform::UUID id) {
    const auto activity = weak.lock();
    if (!activity) throw Platform::CancellationError();
    co_return co_await activity->referenceDetail(id, {});
}

Platform::Task<void> pauseChronicles(std::weak_ptr<HourlyMemoryCoordinator> weak) {
    const auto hourly = weak.lock();
    if (!hourly) throw Platform::CancellationError();
    hourly->setCorrectionWriteCount(hourly->correctionWriteCount() + 1);
    co_await hourly->stop();
}

Platform::Task<void> refreshChronicles(std::weak_ptr<HourlyMemoryCoordinator> weak) {
    if (const auto hourly = weak.lock()) co_await hourly->refresh();
}

} // namespace

void ObserverHost::buildCorrections() {
    std::weak_ptr<HourlyMemoryCoordinator> hourly = hourlyCoordinator_;
    std::shared_ptr<LocalCorrectionStoring> store;
    if (const auto& opened = hourlyCoordinator_->hourlyStore())
        store = std::make_shared<HourlyCorrectionStore>(opened, background_);
    auto validate = configuration_.correctionValidator
                        ? LocalCorrectionCoordinator::Validate(configuration_.correctionValidator)
                        : LocalCorrectionCoordinator::sourceValidator(activityCoordinator_);

    std::weak_ptr<ObserverHost> weak = weak_from_this();
    correctionCoordinator_ = LocalCorrectionCoordinator::make(
        queue_, *configuration_.clock, std::move(store), [hourly] { return pauseChronicles(hourly); },
        [hourly] { return refreshChronicles(hourly); }, std::move(validate),
        [weak] {
            if (const auto host = weak.lock()) host->questionSourcesDidChange();
        },
        [hourly] {
            if (const auto coordinator = hourly.lock())
                coordinator->setCorrectionWriteCount(coordinator->correctionWriteCount() - 1);
        });

    // Until the claim memory has a coordinator of its own, the host reads its store directly and
    // keeps the importer.
    if (!correctionImporter_) {
        claimMemory_ = std::make_shared<LegacyClaimMemory>(configuration_.storageURL);
        std::weak_ptr<LocalActivityCoordinator> activity = activityCoordinator_;
        Platform::Background& background = background_;
        correctionImporter_ = std::make_shared<LegacyCorrectionImporter>(
            background,
            [hourly]() -> std::shared_ptr<UnderstandingEngine::HourlyMemoryStore> {
                if (const auto coordinator = hourly.lock()) return coordinator->hourlyStore();
                return nullptr;
            },
            [memory = claimMemory_, &background] { return claimSnapshot(memory, background); },
            [journal = configuration_.storageURL, &background](UnderstandingEngine::MemoryClaimRecord claim) {
                return LegacyCorrectionArchive::load(background, journal, std::move(claim));
            },
            [activity](Platform::UUID id) { return observationDetail(activity, id); });
        if (!pipeline_.memory) pipeline_.memory = std::make_shared<ClaimMemoryMember>(claimMemory_, background_);
    }
    std::weak_ptr<LegacyCorrectionImporter> importer = correctionImporter_;
    std::weak_ptr<LocalCorrectionCoordinator> corrections = correctionCoordinator_;
    hourlyCoordinator_->beforeIndexAdmission = [importer, corrections] {
        return LegacyCorrectionImporter::beforeIndexAdmission(importer, corrections);
    };
    hourlyCoordinator_->beforeClear = [weak] {
        if (const auto host = weak.lock()) {
            host->invalidateCorrections();
            host->clearQuestions();
        }
    };
    if (!pipeline_.corrections) pipeline_.corrections = std::make_shared<CorrectionsMember>(correctionCoordinator_);
}

void ObserverHost::invalidateCorrections() {
    if (correctionCoordinator_) correctionCoordinator_->invalidate();
    if (correctionImporter_) correctionImporter_->invalidate();
}

} // namespace TarvoVuvoApp
