#include "TarvoVuvoApp/Entry/TarvoVuvoAppDelegate.hpp"

#include <memory>
#include <utility>

#include "Platform/Spawn.hpp"
#include "TarvoVuvoApp/Host/ObserverHost.hpp"

namespace TarvoVuvoApp {

namespace {

Platform::Task<void> stopThenReply(std::shared_ptr<ObserverHost> host, std::function<void()> replyToTerminate) {
    try {
        co_await host->stop();
    } catch (...) {
        // The application ends whatever the stop achieved; the diagnostic says how far it got.
    }
    host->recordShutdown(ShutdownPhase::replyToAppKit, host->shutdownCompleted());
    replyToTerminate();
}

} // namespace

TarvoVuvoAppDelegate::TerminateReply TarvoVuvoAppDelegate::applicationShouldTerminate(
    Platform::MainQueue& queue, std::function<void()> replyToTerminate) {
    const auto host = ObserverHost::current();
    if (!host || host->isStopped()) return TerminateReply::terminateNow;
    host->beginShutdownTrace();
    host->recordShutdown(ShutdownPhase::terminationRequested, false);
    Platform::spawn(queue, stopThenReply(host, std::move(replyToTerminate)));
    return TerminateReply::terminateLater;
}

} // namespace TarvoVuvoApp
