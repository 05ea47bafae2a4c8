#include "Platform/Background.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace Platform {

Background::~Background() = default;

struct ThreadPoolBackground::State {
    std::mutex mutex;
    std::condition_variable workAvailable;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::vector<std::thread> threads;

    void work() noexcept {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                workAvailable.wait(lock, [this] { return stopping || !jobs.empty(); });
                if (stopping) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }
};

ThreadPoolBackground::ThreadPoolBackground(MainQueue& queue, std::size_t threadCount)
    : Background(queue), state_(std::make_unique<State>()) {
    const std::size_t count = std::max<std::size_t>(threadCount, 1);
    state_->threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        state_->threads.emplace_back([state = state_.get()] { state->work(); });
    }
}

ThreadPoolBackground::~ThreadPoolBackground() {
    std::deque<std::function<void()>> unstarted;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        unstarted.swap(state_->jobs);
    }
    state_->workAvailable.notify_all();
    // Dropped before joining: tearing a task down never waits on other work.
    unstarted.clear();
    for (auto& thread : state_->threads) thread.join();
}

void ThreadPoolBackground::execute(std::function<void()> job) {
    std::function<void()> dropped;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) {
            dropped = std::move(job);
        } else {
            state_->jobs.push_back(std::move(job));
        }
    }
    // A job submitted while the pool shuts down is destroyed on return, outside the lock.
    if (dropped) return;
    state_->workAvailable.notify_one();
}

void InlineBackground::execute(std::function<void()> job) {
    job();
}

} // namespace Platform
