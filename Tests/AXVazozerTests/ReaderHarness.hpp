#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "AXVazozer/AXReader.hpp"
#include "Platform/Clock.hpp"
#include "Platform/FakeAccessibility.hpp"
#include "Platform/FakeWorkspace.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "VazozerCore/ReadResult.hpp"
#include "VazozerCore/VazozerPolicy.hpp"

namespace AXVazozerTests {

namespace AX = Platform::AX;

// A ManualMainQueue that also wakes the test thread whenever something is posted, so a read
// running on a worker thread can be served without polling.
class SignallingQueue final : public Platform::MainQueue {
public:
    explicit SignallingQueue(Platform::ManualMainQueue& queue) : queue_(queue) {}

    void post(std::function<void()> work) override {
        queue_.post(std::move(work));
        signal();
    }
    Platform::TimerHandle postAfter(double seconds, std::function<void()> work) override {
        auto handle = queue_.postAfter(seconds, std::move(work));
        signal();
        return handle;
    }
    bool isCurrent() const override { return queue_.isCurrent(); }
    const Platform::Clock& clock() const override { return queue_.clock(); }

    // Runs `work` on a worker thread and serves the queue on this thread until it returns.
    template <typename T>
    T serve(std::function<T()> work) {
        std::optional<T> result;
        std::thread worker([&] {
            auto value = work();
            std::lock_guard lock(mutex_);
            result.emplace(std::move(value));
            wake_.notify_all();
        });
        while (true) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return result.has_value() || posted_; });
                posted_ = false;
            }
            queue_.runUntilIdle();
            std::lock_guard lock(mutex_);
            if (result) break;
        }
        worker.join();
        return std::move(*result);
    }

private:
    void signal() {
        std::lock_guard lock(mutex_);
        posted_ = true;
        wake_.notify_all();
    }

    Platform::ManualMainQueue& queue_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool posted_ = false;
};

inline VazozerCore::VazozerPolicy defaultPolicy() {
    VazozerCore::VazozerPolicy policy;
    policy.ownBundleID = "sh.tarvo.vuvo";
    policy.maxNodes = 2000;
    policy.maxDepth = 40;
    policy.maxCharacters = 20000;
    policy.maxDuration = 1.2;
    return policy;
}

// An editor (process 42) in front, with an untitled 800×600 window at the origin. Tests add
// elements under `window` and read it with `read()`.
struct ReaderHarness {
    static constexpr std::int32_t processID = 42;

    Platform::ManualClock clock;
    Platform::ManualMainQueue manualQueue{clock};
    SignallingQueue queue{manualQueue};
    Platform::FakeAccessibility ax{&clock};
    Platform::FakeWorkspace workspace;
    AX::Element application;
    AX::Element window;
    std::unique_ptr<AXVazozer::AXReader> reader;
    std::stop_source stop;

    ReaderHarness() {
        workspace.setCurrentProcessID(7);
        frontmost(processID, "org.example.Editor", "Editor");
        application = ax.addApplication(processID);
        window = ax.makeElement("AXWindow");
        place(window, {0, 0, 800, 600});
        ax.setAttribute(application, "AXFocusedWindow", window);
        reader = std::make_unique<AXVazozer::AXReader>(ax, workspace, queue, clock);
    }

    void frontmost(std::int32_t id, std::optional<std::string> bundleID, std::optional<std::string> name) {
        workspace.setFrontmostApplication(Platform::RunningApplication{id, std::move(bundleID), std::move(name)});
    }

    void place(const AX::Element& element, AX::Rect rect) {
        ax.setAttribute(element, "AXPosition", AX::Point{rect.x, rect.y});
        ax.setAttribute(element, "AXSize", AX::Size{rect.width, rect.height});
    }

    AX::Element staticText(const AX::Element& parent, const std::string& value, AX::Rect rect = {10, 10, 200, 20}) {
        auto element = ax.addChild(parent, "AXStaticText");
        ax.setAttribute(element, "AXValue", value);
        place(element, rect);
        return element;
    }

    AX::Element group(const AX::Element& parent) {
        auto element = ax.addChild(parent, "AXGroup");
        place(element, {0, 0, 800, 600});
        return element;
    }

    AX::Element webArea(const AX::Element& parent, const std::string& url, const std::string& title,
                        AX::Rect rect = {0, 0, 800, 600}) {
        auto element = ax.addChild(parent, "AXWebArea");
        ax.setAttribute(element, "AXURL", AX::URLText{url});
        ax.setAttribute(element, "AXTitle", title);
        place(element, rect);
        return element;
    }

    void focus(const AX::Element& element) { ax.setAttribute(application, "AXFocusedUIElement", element); }

    VazozerCore::ReadResult read(const VazozerCore::VazozerPolicy& policy = defaultPolicy()) {
        return queue.serve<VazozerCore::ReadResult>([&] { return reader->read(policy, stop.get_token()); });
    }
};

inline std::vector<std::string> codes(const std::vector<VazozerCore::VazozerDiagnostic>& diagnostics) {
    std::vector<std::string> result;
    for (const auto& diagnostic : diagnostics) result.push_back(diagnostic.code);
    return result;
}

inline std::vector<std::string> texts(const VazozerCore::ReadResult& result) {
    std::vector<std::string> values;
    if (result.snapshot)
        for (const auto& block : result.snapshot->blocks) values.push_back(block.text);
    return values;
}

inline std::vector<std::string> ids(const VazozerCore::ReadResult& result) {
    std::vector<std::string> values;
    if (result.snapshot)
        for (const auto& block : result.snapshot->blocks) values.push_back(block.id);
    return values;
}

inline const VazozerCore::VazozerDiagnostic* find(const std::vector<VazozerCore::VazozerDiagnostic>& diagnostics,
                                                  const std::string& code) {
    for (const auto& diagnostic : diagnostics)
        if (diagnostic.code == code) return &diagnostic;
    return nullptr;
}

} // namespace AXVazozerTests
