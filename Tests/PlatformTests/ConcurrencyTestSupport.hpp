#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

namespace PlatformTests {

// Only a guard against a hang; nothing waits this long when the code works.
inline constexpr auto failureTimeout = std::chrono::seconds(20);

// The future's value; a test that would otherwise hang fails and aborts instead.
template <typename T>
T waitFor(std::future<T> future) {
    if (future.wait_for(failureTimeout) != std::future_status::ready) {
        ADD_FAILURE() << "timed out";
        std::abort();
    }
    return future.get();
}

// Counts its own destruction: captured by a closure or held in a frame, it tells whether that was
// destroyed, and how often.
struct Probe {
    explicit Probe(int& destroyed) : destroyed(&destroyed) {}
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    ~Probe() { ++*destroyed; }
    int* destroyed;
};

} // namespace PlatformTests
