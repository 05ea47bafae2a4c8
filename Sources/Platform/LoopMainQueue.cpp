#include "Platform/LoopMainQueue.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "Platform/Clock.hpp"
#include "Platform/PendingWork.hpp"

namespace Platform {

namespace {

// The loop re-reads the clock at least this often, so a far-off or infinite due time never turns
// into an unrepresentable wait.
constexpr double maximumWaitSeconds = 60;

} // namespace

struct LoopMainQueue::State : detail::PendingWork {
    void run(const Clock& clock) noexcept {
        loopThread.store(std::this_thread::get_id());
        std::unique_lock lock(mutex);
        while (!stopping) {
            std::function<void()> work = takePostedLocked();
            if (!work) {
                const auto due = firstDueLocked();
                if (!due) {
                    wake.wait(lock);
                    continue;
                }
                const double now = clock.monotonicSeconds();
                if (*due > now) {
                    wake.wait_for(lock, std::chrono::duration<double>(std::min(*due - now, maximumWaitSeconds)));
                    continue;
                }
                work = takeFirstTimerLocked().second;
            }
            // Run and destroy the closure unlocked: either may post or cancel.
            lock.unlock();
            work();
            work = nullptr;
            lock.lock();
        }
        // A later thread may be given the same id.
        loopThread.store(std::thread::id());
    }

    std::condition_variable wake;
    bool stopping = false;
    std::atomic<std::thread::id> loopThread{};
    std::mutex joinMutex;
    std::thread thread;
};

LoopMainQueue::LoopMainQueue(const Clock& clock) : clock_(clock), state_(std::make_shared<State>()) {
    state_->thread = std::thread([state = state_.get(), &clock] { state->run(clock); });
}

LoopMainQueue::~LoopMainQueue() {
    stop();
    state_->discardAll();
}

void LoopMainQueue::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (isCurrent()) return;
    std::lock_guard lock(state_->joinMutex);
    if (state_->thread.joinable()) state_->thread.join();
}

void LoopMainQueue::post(std::function<void()> work) {
    state_->post(std::move(work));
    state_->wake.notify_one();
}

TimerHandle LoopMainQueue::postAfter(double seconds, std::function<void()> work) {
    auto handle = state_->postAfter(clock_, seconds, std::move(work));
    state_->wake.notify_one();
    return handle;
}

bool LoopMainQueue::isCurrent() const {
    return std::this_thread::get_id() == state_->loopThread.load();
}

const Clock& LoopMainQueue::clock() const {
    return clock_;
}

} // namespace Platform
