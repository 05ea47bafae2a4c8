#include "Platform/Spawn.hpp"

#include <atomic>
#include <stdexcept>

#include "Platform/Error.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/ManualMainQueue.hpp"

namespace Platform {

namespace detail {

// The shared state of one detached task. It owns the root frame: the frame is destroyed when the
// task finishes (by its final awaiter) or when a resumption of the task is dropped unused
// (tearDown). Both only ever happen to whoever holds the single right to resume the task, so the
// frame is never touched by two threads at once. The frame keeps this state alive.
class TaskRoot : public std::enable_shared_from_this<TaskRoot> {
public:
    void tearDown() noexcept;
    void finish() noexcept;

    std::function<Task<void>(std::stop_token)> body;
    Task<void> task; // for spawn(queue, Task<void>), until the task starts
    std::stop_source stopSource;
    std::coroutine_handle<> frame;
    std::exception_ptr exception; // written before `done` is set
    std::atomic<bool> done{false};
    // Set by Resumption::resume around a run of the task: a teardown requested meanwhile (a
    // failing await_suspend) waits until the coroutine has suspended and the run has returned.
    std::atomic<bool> running{false};
    std::atomic<bool> teardownPending{false};
};

void TaskRoot::tearDown() noexcept {
    if (running.load(std::memory_order_acquire)) {
        teardownPending.store(true, std::memory_order_release);
        return;
    }
    const auto rootFrame = std::exchange(frame, {});
    if (!rootFrame) return;
    // Destroys the chain: each frame's locals, among them the Task owning the next frame down.
    rootFrame.destroy();
    if (!exception) exception = std::make_exception_ptr(CancellationError());
    finish();
}

void TaskRoot::finish() noexcept {
    // The frame is gone, so nothing refers to the body's captures any more.
    body = nullptr;
    task = Task<void>();
    done.store(true, std::memory_order_release);
}

namespace {

struct RootCoroutine {
    struct promise_type : RootLink {
        explicit promise_type(TaskRoot& taskRoot) : owner(taskRoot.shared_from_this()) { root = &taskRoot; }

        struct FinalAwaiter {
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<promise_type> handle) const noexcept {
                const std::shared_ptr<TaskRoot> taskRoot = std::move(handle.promise().owner);
                taskRoot->frame = {};
                handle.destroy();
                taskRoot->finish();
            }
            void await_resume() const noexcept {}
        };

        RootCoroutine get_return_object() noexcept {
            return RootCoroutine{std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_always initial_suspend() const noexcept { return {}; }
        FinalAwaiter final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        void unhandled_exception() noexcept { owner->exception = std::current_exception(); }

        std::shared_ptr<TaskRoot> owner;
    };

    std::coroutine_handle<promise_type> handle;
};

RootCoroutine runRoot(TaskRoot& root) {
    Task<void> task = root.body ? root.body(root.stopSource.get_token()) : std::move(root.task);
    co_await std::move(task);
}

void startRoot(MainQueue& queue, TaskRoot& root) {
    root.frame = runRoot(root).handle;
    queue.post(resumer(std::make_shared<Resumption>(&root, root.frame)));
}

} // namespace

Resumption::Resumption(TaskRoot* root, std::coroutine_handle<> handle)
    : root_(root != nullptr ? root->shared_from_this() : nullptr), handle_(handle) {}

Resumption::~Resumption() {
    if (handle_ && root_) root_->tearDown();
}

void Resumption::resume() noexcept {
    const auto handle = std::exchange(handle_, {});
    if (!handle) return;
    if (!root_) {
        resumeOnTrampoline(handle);
        return;
    }
    if (!root_->frame) return; // torn down after a failed suspension; this resumption is stale
    root_->running.store(true, std::memory_order_release);
    resumeOnTrampoline(handle);
    root_->running.store(false, std::memory_order_release);
    if (root_->teardownPending.exchange(false, std::memory_order_acq_rel)) root_->tearDown();
}

void completeOnManualQueue(ManualMainQueue& queue, Task<void> task) {
    const TaskHandle handle = spawn(queue, std::move(task));
    queue.runUntilIdle();
    if (!handle.isDone()) {
        throw std::logic_error(
            "runToCompletion: the task has not finished once the queue is idle; it waits for a timer or for "
            "work outside the queue");
    }
    if (auto error = handle.exception()) std::rethrow_exception(error);
}

} // namespace detail

void TaskHandle::requestStop() const noexcept {
    if (root_) root_->stopSource.request_stop();
}

bool TaskHandle::isDone() const noexcept {
    return root_ && root_->done.load(std::memory_order_acquire);
}

std::exception_ptr TaskHandle::exception() const noexcept {
    return isDone() ? root_->exception : nullptr;
}

TaskHandle spawn(MainQueue& queue, std::function<Task<void>(std::stop_token)> body) {
    auto root = std::make_shared<detail::TaskRoot>();
    root->body = std::move(body);
    detail::startRoot(queue, *root);
    return TaskHandle(std::move(root));
}

TaskHandle spawn(MainQueue& queue, Task<void> task) {
    auto root = std::make_shared<detail::TaskRoot>();
    root->task = std::move(task);
    detail::startRoot(queue, *root);
    return TaskHandle(std::move(root));
}

} // namespace Platform
