#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace Platform {

template <typename T = void>
class Task;

namespace detail {

class TaskRoot;

// Control passes from one coroutine to the next through a per-thread trampoline instead of
// returning the next handle from await_suspend: GCC compiles that symmetric transfer into a tail
// call only when optimising without sanitizers, so a long run of synchronous completions (a loop
// awaiting tasks that finish at once) would otherwise overflow the stack in the builds we test.
//
// resumeOnTrampoline(h) resumes `h`, then every coroutine that control is transferred to, and
// returns once the chain suspends without naming a successor. This layer resumes a suspended
// coroutine from outside any coroutine only through it. Nested calls are allowed.
void resumeOnTrampoline(std::coroutine_handle<> handle) noexcept;
// Called from await_suspend or final_suspend, after which the caller must return at once:
// `handle` runs next on this thread. A null handle means nothing runs next.
void transferTo(std::coroutine_handle<> handle) noexcept;

// Carries the detached task (see spawn) a coroutine runs in, from each awaiting coroutine to the
// Task it starts, so an awaitable deep in a chain can tie the resumption it hands to a queue, a
// timer or a pool to the root that owns the whole chain.
struct RootLink {
    TaskRoot* root = nullptr;
};

template <typename Promise>
TaskRoot* rootOf(std::coroutine_handle<Promise> handle) noexcept {
    if constexpr (std::is_base_of_v<RootLink, Promise>) {
        return handle.promise().root;
    } else {
        return nullptr;
    }
}

class TaskPromiseBase : public RootLink {
public:
    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        template <typename Promise>
        void await_suspend(std::coroutine_handle<Promise> handle) const noexcept {
            transferTo(handle.promise().continuation);
        }
        void await_resume() const noexcept {}
    };

    std::suspend_always initial_suspend() const noexcept { return {}; }
    FinalAwaiter final_suspend() const noexcept { return {}; }
    void unhandled_exception() noexcept { exception = std::current_exception(); }

    std::coroutine_handle<> continuation;
    std::exception_ptr exception;
    bool started = false;
};

template <typename T>
class TaskPromise final : public TaskPromiseBase {
public:
    Task<T> get_return_object() noexcept;

    template <typename U = T>
        requires std::is_constructible_v<T, U&&>
    void return_value(U&& value) {
        value_.emplace(std::forward<U>(value));
    }

    T takeResult() {
        if (exception) std::rethrow_exception(exception);
        return std::move(*value_);
    }

private:
    std::optional<T> value_;
};

template <>
class TaskPromise<void> final : public TaskPromiseBase {
public:
    Task<void> get_return_object() noexcept;
    void return_void() const noexcept {}
    void takeResult() const {
        if (exception) std::rethrow_exception(exception);
    }
};

template <typename T>
class TaskAwaiter {
public:
    explicit TaskAwaiter(std::coroutine_handle<TaskPromise<T>> handle) noexcept : handle_(handle) {}

    bool await_ready() const {
        if (!handle_) throw std::logic_error("co_await on an empty Task");
        if (handle_.promise().started) throw std::logic_error("a Task is awaited at most once");
        return false;
    }

    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> awaiting) const noexcept {
        auto& promise = handle_.promise();
        promise.started = true;
        promise.continuation = awaiting;
        promise.root = rootOf(awaiting);
        transferTo(handle_);
    }

    T await_resume() const { return handle_.promise().takeResult(); }

private:
    std::coroutine_handle<TaskPromise<T>> handle_;
};

} // namespace detail

// A lazily started coroutine that produces a T or throws.
//
// Nothing runs until the Task is awaited: `co_await task` starts it on the awaiting thread and
// resumes the awaiting coroutine when it completes, with its value or by rethrowing its exception.
// A Task is awaited at most once. It owns its coroutine frame and destroys it in its destructor,
// whether the coroutine never started, finished, or (when the chain that awaits it is torn down)
// is suspended; a Task that never started is destroyed without running any of its body. Move-only.
//
// Tasks run where they are resumed: on the main queue, where `spawn` starts them and where the
// queue's and Background's awaitables resume them. Cancellation is a std::stop_token parameter.
//
// The project builds with clang. GCC 12 miscompiles a temporary aggregate or lambda closure with a
// non-trivial destructor created in a statement containing co_await, as in
// `co_await save(Record{id, name})`: it destroys a copy it never constructed.
template <typename T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;

    Task() noexcept = default;
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (handle_) handle_.destroy();
    }

    // False for a default-constructed or moved-from Task.
    bool valid() const noexcept { return static_cast<bool>(handle_); }

    detail::TaskAwaiter<T> operator co_await() const noexcept { return detail::TaskAwaiter<T>(handle_); }

private:
    friend promise_type;
    explicit Task(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}

    std::coroutine_handle<promise_type> handle_;
};

namespace detail {

template <typename T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}

inline Task<void> TaskPromise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

} // namespace detail

} // namespace Platform
