#include "Platform/Task.hpp"

namespace Platform::detail {

namespace {

struct Trampoline {
    std::coroutine_handle<> next;
};

thread_local Trampoline* currentTrampoline = nullptr;

} // namespace

void resumeOnTrampoline(std::coroutine_handle<> handle) noexcept {
    Trampoline trampoline;
    Trampoline* const outer = std::exchange(currentTrampoline, &trampoline);
    while (handle) {
        handle.resume();
        handle = std::exchange(trampoline.next, {});
    }
    currentTrampoline = outer;
}

void transferTo(std::coroutine_handle<> handle) noexcept {
    if (!handle) return;
    // The slot is free whenever the coroutine calling us was resumed by a trampoline loop; if it
    // was not (or the slot is taken), run a loop right here: correct, at the cost of one level of
    // stack.
    if (currentTrampoline != nullptr && !currentTrampoline->next) {
        currentTrampoline->next = handle;
        return;
    }
    resumeOnTrampoline(handle);
}

} // namespace Platform::detail
