#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace TarvoVuvoApp {

// A serial executor on one thread of its own. A job that must wait for something (a long
// mutation between two batches) calls yield(), which runs on the same thread every job posted
// before that moment, so reads interleave with a mutation but never run beside it. A job that
// cannot start yet (a read behind a readiness gate) returns `false` and is offered again after
// the next job finishes or at the next yield.
class LocalActivityExecutor {
public:
    using Job = std::function<bool()>; // true when done, false to be offered again later

    explicit LocalActivityExecutor(std::string threadName);
    ~LocalActivityExecutor(); // finishes the jobs already posted, then joins
    LocalActivityExecutor(const LocalActivityExecutor&) = delete;
    LocalActivityExecutor& operator=(const LocalActivityExecutor&) = delete;

    void post(Job job);
    // Only from a job on this executor.
    void yield();
    bool isCurrent() const noexcept { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void run();
    void runOnce(Job& job);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::deque<Job> parked_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace TarvoVuvoApp
