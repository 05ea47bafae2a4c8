#pragma once

// Shared by the tests of this folder: bounded polling of outside processes, and the check that a
// test runs in the desktop session of run-under-xvfb.sh with accessibility on.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "Platform/AtspiAccessibility.hpp"

namespace DesktopSession {

// Polls an outside process's state every `interval`; bounded so that a broken session fails
// instead of hanging.
template <typename Condition>
bool eventually(Condition condition, double seconds = 15,
                std::chrono::milliseconds interval = std::chrono::milliseconds(25)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(interval);
    }
    return condition();
}

// Fails the test unless it runs in the session and the accessibility bus trusts it; a window
// that goes away mid-write no longer ends the test with SIGPIPE.
inline void enter(Platform::AtspiAccessibility& accessibility, std::chrono::milliseconds interval) {
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_NE(std::getenv("TARVO_AX_SESSION"), nullptr)
        << "these tests need the desktop session of Tests/AXIntegrationTests/run-under-xvfb.sh (CTest uses it)";
    accessibility.requestTrust();
    ASSERT_TRUE(eventually([&] { return accessibility.isProcessTrusted(); }, 10, interval))
        << "the AT-SPI accessibility bus is not reachable or accessibility stays disabled";
}

} // namespace DesktopSession
