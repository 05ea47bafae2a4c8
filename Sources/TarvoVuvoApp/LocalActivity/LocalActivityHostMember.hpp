#pragma once

#include <memory>

#include "Platform/ObservableObject.hpp"
#include "TarvoVuvoApp/Host/ObserverHostPipeline.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityCoordinator.hpp"

namespace VazozerRuntime {
class VazozerSession;
}

namespace TarvoVuvoApp {

// The host's local activity place, filled by a coordinator that follows the capture session:
// every change of its records is handed over (the current ones at once), and a history clear
// invalidates the index.
class LocalActivityHostMember final : public ObserverHostPipeline::LocalActivity {
public:
    LocalActivityHostMember(Platform::MainQueue& queue, const std::shared_ptr<VazozerRuntime::VazozerSession>& session,
                            LocalActivityCoordinator::MakeWorker makeWorker);

    void activate() override;
    Platform::Task<void> retire(std::function<void()> afterInvalidation) override;
    void wakeAfterPurge() override;
    std::optional<Platform::UUID> lastIndexCommitGeneration() const override;

    const std::shared_ptr<LocalActivityCoordinator>& coordinator() const noexcept { return coordinator_; }

private:
    std::shared_ptr<LocalActivityCoordinator> coordinator_;
    Platform::Subscription records_;
    Platform::Subscription historyWillClear_;
};

} // namespace TarvoVuvoApp
