// Reads of a real window over AT-SPI. They need a desktop session with the accessibility bus and
// the integration tests' window program; without them each benchmark reports why and skips:
//
//   cmake --build build/<test build> --target AXTestWindow
//   TARVO_AX_TEST_WINDOW=build/<test build>/Tests/AXIntegrationTests/AXTestWindow \
//     Tests/AXIntegrationTests/run-under-xvfb.sh build/release/Benchmarks/AXVazozerBenchmarks \
//     --benchmark_filter=Atspi

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "AXVazozer/AXReader.hpp"
#include "Platform/AtspiAccessibility.hpp"
#include "Platform/Clock.hpp"
#include "Platform/LinuxWorkspace.hpp"
#include "Platform/LoopMainQueue.hpp"
#include "VazozerCore/ReadResult.hpp"
#include "VazozerCore/VazozerPolicy.hpp"

extern char** environ;

namespace {

namespace AX = Platform::AX;

// The window program in the front of a session of its own; `error` says what is missing.
struct Session {
    Platform::AtspiAccessibility accessibility;
    Platform::LinuxWorkspace workspace;
    pid_t window = 0;
    std::string error;

    Session() {
        const char* program = std::getenv("TARVO_AX_TEST_WINDOW");
        if (program == nullptr || std::getenv("DISPLAY") == nullptr) {
            error = "set TARVO_AX_TEST_WINDOW and run under Tests/AXIntegrationTests/run-under-xvfb.sh";
            return;
        }
        accessibility.requestTrust();
        if (!accessibility.isProcessTrusted()) {
            error = "the AT-SPI accessibility bus is not reachable";
            return;
        }
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
        environment.emplace_back("QT_QPA_PLATFORM=xcb");
        environment.emplace_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> arguments{program, "A label of the benchmark window",
                                           "Several lines\nof notes\nto read\nover the bus", "benchmark-secret",
                                           "A control text"};
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawn(&window, program, nullptr, nullptr, argv.data(), envp.data()) != 0) {
            window = 0;
            error = "cannot start the window program";
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto front = workspace.frontmostApplication();
            if (front && front->processID == window) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        error = "the window never came to the front";
    }

    ~Session() {
        if (window <= 0) return;
        ::kill(window, SIGKILL);
        ::waitpid(window, nullptr, 0);
    }
};

// The shared session, or none when it is missing something (the benchmark is then skipped).
Session* session(benchmark::State& state) {
    static Session shared;
    if (shared.error.empty()) return &shared;
    state.SkipWithError(shared.error.c_str());
    return nullptr;
}

// One whole read of the window by the reader: probes, walk, text and every check after it.
void BM_AtspiReaderReadsQtWindow(benchmark::State& state) {
    auto* desktop = session(state);
    if (desktop == nullptr) return;
    Platform::SystemClock clock;
    Platform::LoopMainQueue queue(clock);
    AXVazozer::AXReader reader(desktop->accessibility, desktop->workspace, queue, clock);
    VazozerCore::VazozerPolicy policy;
    policy.maxNodes = 500;
    policy.maxDepth = 32;
    policy.maxCharacters = 20000;
    policy.maxDuration = 1.2;
    for (auto _ : state) {
        const auto result = reader.read(policy, desktop->window, std::stop_token{});
        if (result.status != VazozerCore::VazozerStatus::captured) {
            state.SkipWithError("the read was not captured");
            return;
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_AtspiReaderReadsQtWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

// One batched request for the walk's element attributes of the focused window.
void BM_AtspiElementBatch(benchmark::State& state) {
    auto* desktop = session(state);
    if (desktop == nullptr) return;
    const auto focused = desktop->accessibility.copyAttributeValue(
        desktop->accessibility.applicationElement(desktop->window), "AXFocusedWindow");
    if (!focused.value || !std::holds_alternative<AX::Element>(*focused.value)) {
        state.SkipWithError("no focused window");
        return;
    }
    const auto window = std::get<AX::Element>(*focused.value);
    const std::string_view names[] = {"AXRole", "AXSubrole", "AXHidden", "AXChildren", "AXVisibleChildren",
                                      "AXPosition", "AXSize"};
    for (auto _ : state) benchmark::DoNotOptimize(desktop->accessibility.copyAttributeValues(window, names));
}
BENCHMARK(BM_AtspiElementBatch)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The workspace's frontmost-application query, asked four times per read.
void BM_AtspiFrontmostApplication(benchmark::State& state) {
    auto* desktop = session(state);
    if (desktop == nullptr) return;
    for (auto _ : state) benchmark::DoNotOptimize(desktop->workspace.frontmostApplication());
}
BENCHMARK(BM_AtspiFrontmostApplication)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
