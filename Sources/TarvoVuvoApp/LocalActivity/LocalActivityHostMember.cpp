#include "TarvoVuvoApp/LocalActivity/LocalActivityHostMember.hpp"

#include "VazozerRuntime/VazozerSession.hpp"

namespace TarvoVuvoApp {

LocalActivityHostMember::LocalActivityHostMember(Platform::MainQueue& queue,
                                                 const std::shared_ptr<VazozerRuntime::VazozerSession>& session,
                                                 LocalActivityCoordinator::MakeWorker makeWorker)
    : coordinator_(LocalActivityCoordinator::make(queue, session->storageURL(), false, std::move(makeWorker))) {
    std::weak_ptr<LocalActivityCoordinator> weak = coordinator_;
    std::weak_ptr<VazozerRuntime::VazozerSession> weakSession = session;
    const auto deliver = [weak, weakSession] {
        const auto coordinator = weak.lock();
        const auto current = weakSession.lock();
        if (coordinator && current) coordinator->receive(current->records());
    };
    records_ = session->subscribe(deliver);
    deliver();
    historyWillClear_ = session->subscribeHistoryWillClear([weak] {
        if (const auto coordinator = weak.lock()) coordinator->invalidate();
    });
}

void LocalActivityHostMember::activate() { coordinator_->activate(); }

Platform::Task<void> LocalActivityHostMember::retire(std::function<void()> afterInvalidation) {
    const auto coordinator = coordinator_;
    co_await coordinator->retire(std::move(afterInvalidation));
}

void LocalActivityHostMember::wakeAfterPurge() { coordinator_->resumeAfterClear(); }

std::optional<Platform::UUID> LocalActivityHostMember::lastIndexCommitGeneration() const {
    if (const auto& commit = coordinator_->lastIndexCommit()) return commit->generationID;
    return std::nullopt;
}

} // namespace TarvoVuvoApp
