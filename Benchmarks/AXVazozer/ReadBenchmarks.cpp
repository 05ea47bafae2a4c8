#include <benchmark/benchmark.h>

#include <stop_token>
#include <string>

#include "AXVazozer/AXReader.hpp"
#include "Platform/Clock.hpp"
#include "Platform/FakeAccessibility.hpp"
#include "Platform/FakeWorkspace.hpp"
#include "Platform/LoopMainQueue.hpp"
#include "VazozerCore/VazozerPolicy.hpp"

namespace {

namespace AX = Platform::AX;

void place(Platform::FakeAccessibility& ax, const AX::Element& element, AX::Rect rect) {
    ax.setAttribute(element, "AXPosition", AX::Point{rect.x, rect.y});
    ax.setAttribute(element, "AXSize", AX::Size{rect.width, rect.height});
}

// A whole read of a window of 8,001 elements: 80 groups of 99 lines each. The main-queue hops go
// through a real loop thread; accessibility requests are answered in memory, so this measures the
// reader's own work (probes, walk, text collection, checks).
void BM_ReadEightThousandNodeWindow(benchmark::State& state) {
    Platform::SystemClock clock;
    Platform::LoopMainQueue queue(clock);
    Platform::FakeAccessibility ax;
    Platform::FakeWorkspace workspace;
    workspace.setCurrentProcessID(7);
    workspace.setFrontmostApplication(Platform::RunningApplication{42, std::string("org.example.Editor"), std::string("Editor")});
    const auto application = ax.addApplication(42);
    const auto window = ax.makeElement("AXWindow");
    ax.setAttribute(window, "AXTitle", std::string("Notes"));
    place(ax, window, {0, 0, 1200, 900});
    ax.setAttribute(application, "AXFocusedWindow", window);
    for (int group = 0; group < 80; ++group) {
        const auto box = ax.addChild(window, "AXGroup");
        place(ax, box, {0, group * 11.0, 1200, 11});
        for (int line = 0; line < 99; ++line) {
            const auto text = ax.addChild(box, "AXStaticText");
            ax.setAttribute(text, "AXValue", "Line " + std::to_string(line) + " of paragraph " + std::to_string(group));
            place(ax, text, {10, group * 11.0 + line * 0.1, 600, 10});
        }
    }

    VazozerCore::VazozerPolicy policy;
    policy.ownBundleID = "sh.tarvo.vuvo";
    policy.maxNodes = 10000;
    policy.maxDepth = 40;
    policy.maxCharacters = 1'000'000;
    policy.maxDuration = 60;

    AXVazozer::AXReader reader(ax, workspace, queue, clock);
    std::stop_source stop;
    std::size_t blocks = 0;
    for (auto _ : state) {
        const auto result = reader.read(policy, stop.get_token());
        if (!result.snapshot || result.snapshot->nodesVisited != 8001) state.SkipWithError("the read did not visit the whole window");
        blocks = result.snapshot ? result.snapshot->blocks.size() : 0;
        benchmark::DoNotOptimize(result);
    }
    state.counters["blocks"] = static_cast<double>(blocks);
    state.counters["nodes/s"] = benchmark::Counter(8001.0, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_ReadEightThousandNodeWindow)->Unit(benchmark::kMillisecond);

} // namespace
