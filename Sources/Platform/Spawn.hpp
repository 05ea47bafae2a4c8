#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "Platform/Task.hpp"

namespace Platform {

class MainQueue;
class ManualMainQueue;

// A handle on a task started by spawn. Copies refer to the same task; every operation may be
// called from any thread. Dropping all handles does not stop the task.
class TaskHandle {
public:
    TaskHandle() noexcept = default;

    // Triggers the stop token the task's body was given (no effect once it is done).
    void requestStop() const noexcept;
    // True once the task has ended: it returned, threw, or was torn down with its queue or pool.
    bool isDone() const noexcept;
    // Once isDone(): null if the task returned, otherwise what it ended with. A CancellationError
    // is an ordinary ending: the task stopped on request, or was torn down before it finished.
    std::exception_ptr exception() const noexcept;

private:
    friend TaskHandle spawn(MainQueue&, std::function<Task<void>(std::stop_token)>);
    friend TaskHandle spawn(MainQueue&, Task<void>);
    explicit TaskHandle(std::shared_ptr<detail::TaskRoot> root) noexcept : root_(std::move(root)) {}

    std::shared_ptr<detail::TaskRoot> root_;
};

// Starts a detached task on `queue`; may be called from any thread. The start is posted, so the
// task begins running on the queue after work already posted, never inside spawn. `body` is called
// on the queue when the task starts, with the token that TaskHandle::requestStop triggers; it is
// kept alive until the task ends (so the captures of a coroutine lambda outlive its frame).
//
// The task owns its chain of coroutines. If a resumption it waits on is dropped without running
// (its queue is destroyed, its pool drops unstarted work), the whole chain is destroyed then,
// exactly once, on the dropping thread: locals' destructors run and nothing leaks. A task not yet
// started when its queue goes away is destroyed without running (the body is never called).
TaskHandle spawn(MainQueue& queue, std::function<Task<void>(std::stop_token)> body);
// The same for a task that takes no stop from its handle (requestStop has no effect on it).
TaskHandle spawn(MainQueue& queue, Task<void> task);

namespace detail {

// Spawns `task` on `queue`, runs the queue until idle, then rethrows what the task ended with;
// throws std::logic_error if it has not finished.
void completeOnManualQueue(ManualMainQueue& queue, Task<void> task);

template <typename T>
Task<void> storeResult(Task<T> task, std::shared_ptr<std::optional<T>> result) {
    result->emplace(co_await std::move(task));
}

} // namespace detail

// For tests: spawns `task` on `queue`, runs the queue until idle and returns the task's value or
// rethrows its exception. Throws std::logic_error if the task has not finished by then (it waits
// for a timer, or for work outside the queue); it then stays pending on the queue.
template <typename T>
T runToCompletion(ManualMainQueue& queue, Task<T> task) {
    if constexpr (std::is_void_v<T>) {
        detail::completeOnManualQueue(queue, std::move(task));
    } else {
        // Shared: a task left pending may still write here after this call has thrown.
        auto result = std::make_shared<std::optional<T>>();
        detail::completeOnManualQueue(queue, detail::storeResult(std::move(task), result));
        return std::move(**result);
    }
}

} // namespace Platform
