// The observer host's corrections: the coordinator over the hourly coordinator's store, its pause
// of the chronicles around each change, and the place it takes in the host's pipeline.

#include <utility>

#include "Platform/Error.hpp"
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

    // The older corrections live in the claim memory's store, which this host does not own: no
    // import runs and no admission waits for one.
    if (correctionImporter_) {
        std::weak_ptr<LegacyCorrectionImporter> importer = correctionImporter_;
        std::weak_ptr<LocalCorrectionCoordinator> corrections = correctionCoordinator_;
        hourlyCoordinator_->beforeIndexAdmission = [importer, corrections] {
            return LegacyCorrectionImporter::beforeIndexAdmission(importer, corrections);
        };
    }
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
