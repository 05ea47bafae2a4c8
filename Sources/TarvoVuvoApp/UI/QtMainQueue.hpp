#pragma once

#include <memory>

#include "Platform/MainQueue.hpp"

namespace TarvoVuvoApp::UI {

// The main queue of the windowed application: the Qt event loop of the application's thread.
//
// post() is a queued invocation on an object of that thread; postAfter() a single-shot Qt timer
// owned by its TimerHandle::Control (cancelled on the Qt thread, which also destroys the
// closure; a cancel from another thread is posted there). A timer re-arms itself when Qt wakes it
// before clock() says it is due, so it never runs early. A closure that throws terminates.
//
// Construct and destroy it on the thread that runs the Qt event loop, after the QCoreApplication
// exists and before it goes. Destroying it destroys pending work and timers without running them;
// work posted from their destructors is destroyed at once.
class QtMainQueue final : public Platform::MainQueue {
public:
    explicit QtMainQueue(const Platform::Clock& clock);
    ~QtMainQueue() override;

    void post(std::function<void()> work) override;
    Platform::TimerHandle postAfter(double seconds, std::function<void()> work) override;
    bool isCurrent() const override;
    const Platform::Clock& clock() const override;

    struct State;

private:
    const Platform::Clock& clock_;
    std::shared_ptr<State> state_;
};

} // namespace TarvoVuvoApp::UI
