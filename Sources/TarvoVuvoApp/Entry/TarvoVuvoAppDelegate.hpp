#pragma once

#include <functional>

namespace Platform {
class MainQueue;
}

namespace TarvoVuvoApp {

// Answers every request to terminate the application, whoever asks (the quit command, a signal,
// the session ending). While a host is running it defers the termination, lets the host stop and
// traces the quit in the host's shutdown diagnostic from the request to the reply; then the
// application ends, whatever the stop achieved. Keeps no state. Main queue only.
class TarvoVuvoAppDelegate {
public:
    enum class TerminateReply { terminateNow, terminateLater };

    // With terminateLater, `replyToTerminate` runs once, later, on `queue`, when the host's stop
    // has returned; the application must not end before.
    static TerminateReply applicationShouldTerminate(Platform::MainQueue& queue, std::function<void()> replyToTerminate);
};

} // namespace TarvoVuvoApp
