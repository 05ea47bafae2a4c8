#include "TarvoVuvoApp/LocalActivity/LocalActivityExecutor.hpp"

#include <pthread.h>

namespace TarvoVuvoApp {

LocalActivityExecutor::LocalActivityExecutor(std::string threadName) {
    // Linux keeps at most 15 bytes of a thread's name.
    if (threadName.size() > 15) threadName.resize(15);
    thread_ = std::thread([this, threadName] {
        ::pthread_setname_np(::pthread_self(), threadName.c_str());
        run();
    });
}

LocalActivityExecutor::~LocalActivityExecutor() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void LocalActivityExecutor::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
    }
    wake_.notify_all();
}

void LocalActivityExecutor::runOnce(Job& job) {
    if (!job()) {
        std::lock_guard lock(mutex_);
        parked_.push_back(std::move(job));
    }
}

void LocalActivityExecutor::yield() {
    std::deque<Job> ready;
    {
        std::lock_guard lock(mutex_);
        ready.swap(queue_);
        while (!parked_.empty()) {
            ready.push_front(std::move(parked_.back()));
            parked_.pop_back();
        }
    }
    for (auto& job : ready) runOnce(job);
}

void LocalActivityExecutor::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                // Jobs still parked at shutdown are offered once more, so none is left waiting forever.
                std::deque<Job> parked;
                parked.swap(parked_);
                lock.unlock();
                for (auto& left : parked) left();
                return;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        runOnce(job);
        // A finished job may have opened a gate: parked jobs go back in line.
        std::lock_guard lock(mutex_);
        while (!parked_.empty()) {
            queue_.push_back(std::move(parked_.front()));
            parked_.pop_front();
        }
    }
}

} // namespace TarvoVuvoApp
