#include "Platform/LoopMainQueue.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "Platform/Clock.hpp"

namespace Platform {

namespace {

// Due time, then the order in which timers were set.
using TimerKey = std::pair<double, std::uint64_t>;

// The loop re-reads the clock at least this often, so a far-off or infinite due time never turns
// into an unrepresentable wait.
constexpr double maximumWaitSeconds = 60;

} // namespace

struct LoopMainQueue::State {
    struct Timer {
        std::function<void()> work;
        std::shared_ptr<TimerHandle::Control> control;
    };

    class Control final : public TimerHandle::Control {
    public:
        Control(std::weak_ptr<State> state, TimerKey key) : state_(std::move(state)), key_(key) {}
        void cancel() noexcept override {
            if (auto state = state_.lock()) state->cancel(key_);
        }

    private:
        std::weak_ptr<State> state_;
        TimerKey key_;
    };

    void cancel(const TimerKey& key) noexcept {
        std::map<TimerKey, Timer>::node_type removed;
        {
            std::lock_guard lock(mutex);
            removed = timers.extract(key);
        }
    }

    void run(const Clock& clock) noexcept {
        loopThread.store(std::this_thread::get_id());
        std::unique_lock lock(mutex);
        while (!stopping) {
            std::function<void()> work;
            if (!posted.empty()) {
                work = std::move(posted.front());
                posted.pop_front();
            } else if (timers.empty()) {
                wake.wait(lock);
                continue;
            } else {
                const double now = clock.monotonicSeconds();
                const double due = timers.begin()->first.first;
                if (due > now) {
                    wake.wait_for(lock, std::chrono::duration<double>(std::min(due - now, maximumWaitSeconds)));
                    continue;
                }
                work = std::move(timers.extract(timers.begin()).mapped().work);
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

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> posted;
    std::map<TimerKey, Timer> timers;
    std::uint64_t nextTimer = 0;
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
    for (;;) {
        std::deque<std::function<void()>> posted;
        std::map<TimerKey, State::Timer> timers;
        {
            std::lock_guard lock(state_->mutex);
            posted.swap(state_->posted);
            timers.swap(state_->timers);
        }
        if (posted.empty() && timers.empty()) break;
    }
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
    {
        std::lock_guard lock(state_->mutex);
        state_->posted.push_back(std::move(work));
    }
    state_->wake.notify_one();
}

TimerHandle LoopMainQueue::postAfter(double seconds, std::function<void()> work) {
    const double delay = seconds > 0 ? seconds : 0;
    const double due = clock_.monotonicSeconds() + delay;
    TimerHandle handle;
    {
        std::lock_guard lock(state_->mutex);
        const TimerKey key{due, state_->nextTimer++};
        auto control = std::make_shared<State::Control>(state_, key);
        handle = TimerHandle(control);
        state_->timers.emplace(key, State::Timer{std::move(work), std::move(control)});
    }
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
