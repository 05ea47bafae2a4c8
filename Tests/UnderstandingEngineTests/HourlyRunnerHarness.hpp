#pragma once

// A runner over a real store and audit journal in a temporary folder, driven in virtual time on
// a manual queue. The providers and the analysis are fakes the test scripts; the background runs
// jobs at once, or keeps them until the test runs them (`deferJobs`).

#include <coroutine>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "HourlyExampleHour.hpp"
#include "Platform/Background.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Error.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "UnderstandingEngine/HourlyMemoryRunner.hpp"
#include "UnderstandingEngine/HourlyMemoryStore.hpp"
#include "UnderstandingEngine/HourlyMemoryVersionedModelInput.hpp"
#include "UnderstandingEngine/PreparedUnderstandingPrompt.hpp"
#include "UnderstandingEngine/UnderstandingModelClient.hpp"

namespace UnderstandingEngine {

// Reads the runner's private bookkeeping for the tests.
struct HourlyMemoryRunnerTestAccess {
    static std::set<double>& dirty(HourlyMemoryRunner& runner) { return runner.dirty_; }
    static std::unordered_map<double, std::uint64_t>& revisions(HourlyMemoryRunner& runner) { return runner.hourRevisions_; }
    static std::set<double>& manualRetries(HourlyMemoryRunner& runner) { return runner.manualRetries_; }
    static std::optional<double>& runningHour(HourlyMemoryRunner& runner) { return runner.runningHour_; }
    static std::optional<double>& cursor(HourlyMemoryRunner& runner) { return runner.cursor_; }
    static bool& backlogFinished(HourlyMemoryRunner& runner) { return runner.backlogFinished_; }
    static bool hasWork(const HourlyMemoryRunner& runner) { return runner.work_.has_value(); }
    static bool hasTimer(const HourlyMemoryRunner& runner) { return runner.timer_.has_value(); }
    static std::optional<Platform::UUID> generation(const HourlyMemoryRunner& runner) { return runner.generation_; }
    static std::optional<double> pausedTarget(const HourlyMemoryRunner& runner) { return runner.pausedTarget_; }
};

} // namespace UnderstandingEngine

namespace HourlyRunnerHarness {

using namespace HourlyExample;
namespace fs = std::filesystem;
using Access = UnderstandingEngine::HourlyMemoryRunnerTestAccess;
using AuditState = HourlyMemoryRunnerAudit::State;

constexpr double H = 3600;
// 10:00 UTC on the example day, the hour the example input describes.
constexpr double ten = HourlyExample::hourStart;
inline Platform::Date hourAt(double seconds) { return Platform::Date::fromSecondsSince1970(seconds); }

// Keeps coroutines waiting until the test opens it; they resume through the queue.
class Gate {
public:
    struct Awaiter {
        Gate& gate;
        bool await_ready() const noexcept { return !gate.closed; }
        template <typename Promise>
        void await_suspend(std::coroutine_handle<Promise> handle) {
            gate.waiting_.push_back(Platform::detail::makeResumption(handle));
        }
        void await_resume() const noexcept {}
    };
    Awaiter pass() { return Awaiter{*this}; }
    void open(Platform::MainQueue& queue) {
        closed = false;
        for (auto& waiter : std::exchange(waiting_, {})) queue.post(Platform::detail::resumer(std::move(waiter)));
    }
    std::size_t waiting() const { return waiting_.size(); }
    bool closed = false;

private:
    std::vector<Platform::detail::ResumptionRef> waiting_;
};

class StepBackground final : public Platform::Background {
public:
    using Background::Background;
    ~StepBackground() override { jobs_.clear(); }
    bool deferJobs = false;
    bool runOne() {
        if (jobs_.empty()) return false;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        job();
        return true;
    }
    std::size_t pending() const { return jobs_.size(); }

protected:
    void execute(std::function<void()> job) override {
        if (deferJobs) {
            jobs_.push_back(std::move(job));
        } else {
            job();
        }
    }

private:
    std::deque<std::function<void()>> jobs_;
};

class FakeClient final : public UnderstandingModelClient {
public:
    std::string model() const override { return name; }
    std::int64_t maximumOutputTokens() const override { return 4000; }
    UnderstandingModelResponse generate(const PreparedUnderstandingPrompt&, std::stop_token) override {
        ++calls;
        return {.data = "{}", .model = name};
    }
    std::string name = "fake-model";
    int calls = 0;
};

// A valid report of an hour with events (the example hour, or a change of it).
inline HourlyMemoryReport reportOf(const HourlyMemoryInput& input) {
    const auto fingerprint = input.prepare(HourlyMemoryLimits::maximumArchiveBytes).fingerprint;
    HourlyMemoryReport report{.schemaVersion = input.correctionContext ? 3 : 2,
                              .intervalStart = input.hourStart,
                              .intervalEnd = input.hourEnd,
                              .inputDigest = fingerprint,
                              .coverage = HourlyMemoryCoverage(input)};
    const HourlyMemoryCitation field{.eventID = input.events[0].id,
                                     .snapshotRecordID = input.events[0].snapshotRecordID,
                                     .snapshotKey = input.snapshots[0].key,
                                     .blockIndex = 1};
    report.chronicle.push_back({.id = "c1", .kind = HourlyMemoryClaimKind::editing, .text = "Wrote a mail",
                                .citations = {field}});
    for (auto& human : HourlyMemoryVersionedModelInput::humanClaims(input)) report.chronicle.push_back(std::move(human));
    return report;
}

// The example hour with one text changed: another fingerprint for the same hour.
inline HourlyMemoryInput changedHour() {
    auto input = hour();
    input.texts[3].text = "Messages";
    sealKeys(input);
    return input;
}

inline HourlyMemoryInput emptyHour(double start) {
    HourlyMemoryInput input;
    input.version = std::string(HourlyMemoryInput::contractVersion);
    input.hourStart = hourAt(start);
    input.hourEnd = hourAt(start + H);
    return input;
}

class RunnerTest : public ::testing::Test {
public:
    RunnerTest() : clock(hourAt(ten + H + 31)), queue(clock), background(queue) {}

    void SetUp() override {
        root = fs::temp_directory_path() / ("hourly-runner-" + Platform::UUID::random().uuidString());
        storeFile = root / "hourly-memory" / "store.sqlite";
        store = std::make_shared<HourlyMemoryStore>(storeFile, HourlyMemoryLimits::maximumArchiveBytes);
        inputs[ten] = hour();
    }
    void TearDown() override {
        if (runner) {
            runner->stop();
            drive();
        }
        runner.reset();
        drive();
        store.reset();
        fs::remove_all(root);
    }

    HourlyMemoryRunnerConfiguration configuration(bool automatic) {
        auto value = HourlyMemoryRunnerConfiguration::application();
        value.automaticScheduling = automatic;
        return value;
    }

    std::shared_ptr<HourlyMemoryRunner> make(HourlyMemoryRunnerConfiguration value) {
        HourlyMemoryRunner::Collaborators collaborators{
            .background = background,
            .store = store,
            .auditDirectory = root / "audit",
            .inputProvider = [this](Platform::Date hourStart) { return provide(this, hourStart); },
            .backlogProvider = [this](Platform::Date start, std::int64_t limit) { return page(this, start, limit); },
            .makeClient =
                [this]() -> std::shared_ptr<UnderstandingModelClient> {
                ++clientsMade;
                if (clientError) std::rethrow_exception(clientError);
                return client;
            },
            .analyze = [this](const HourlyMemoryInput& input, UnderstandingModelClient& modelClient,
                              const HourlyMemoryRunner::AnalysisLimits& limits, const HourlyMemoryAuditCallback& onAudit,
                              std::stop_token stop) { return analyze(input, modelClient, limits, onAudit, stop); },
            .clock = [this] { return clock.now(); },
        };
        if (useService) collaborators.analyze = nullptr;
        return HourlyMemoryRunner::make(std::move(collaborators), value,
                                        [this](const HourlyMemoryRunnerSnapshot& snapshot) { published.push_back(snapshot); });
    }

    void makeRunner(bool automatic = false) { runner = make(configuration(automatic)); }

    // Runs the queue and the background until both are idle, without moving the clock.
    void drive() {
        for (;;) {
            queue.runUntilIdle();
            if (!background.runOne()) break;
        }
        queue.runUntilIdle();
    }
    void advance(double seconds) {
        queue.advance(seconds);
        drive();
    }

    Platform::TaskHandle launch(Platform::Task<void> task) { return Platform::spawn(queue, std::move(task)); }
    static std::optional<HourlyMemoryRunnerError::Case> runnerError(const Platform::TaskHandle& handle) {
        if (!handle.isDone() || !handle.exception()) return std::nullopt;
        try {
            std::rethrow_exception(handle.exception());
        } catch (const HourlyMemoryRunnerError& error) {
            return error.kind();
        } catch (...) {
            return std::nullopt;
        }
    }

    HourlyMemoryProvidedInput inputFor(double hourStart) {
        const auto found = inputs.find(hourStart);
        return {.input = found == inputs.end() ? emptyHour(hourStart) : found->second, .generationID = generation};
    }

    static Platform::Task<HourlyMemoryProvidedInput> provide(RunnerTest* self, Platform::Date hourStart) {
        self->inputReads.push_back(hourStart.secondsSince1970);
        if (self->inputGate.closed) co_await self->inputGate.pass();
        if (self->onInputRead) self->onInputRead(hourStart.secondsSince1970);
        auto provided = self->inputFor(hourStart.secondsSince1970);
        if (self->providedHourOverride) provided.input.hourStart = hourAt(*self->providedHourOverride);
        co_return provided;
    }

    static Platform::Task<std::vector<Platform::Date>> page(RunnerTest* self, Platform::Date start, std::int64_t limit) {
        self->pageRequests.emplace_back(start.secondsSince1970, limit);
        std::vector<Platform::Date> result;
        if (self->pages) {
            for (const double value : self->pages(start.secondsSince1970)) result.push_back(hourAt(value));
        }
        co_return result;
    }

    HourlyMemoryRun analyze(const HourlyMemoryInput& input, UnderstandingModelClient& modelClient,
                            const HourlyMemoryRunner::AnalysisLimits& limits, const HourlyMemoryAuditCallback& onAudit,
                            std::stop_token stop) {
        ++analyses;
        lastLimits = limits;
        std::vector<HourlyMemoryAttemptAudit> attempts{
            {.number = 1, .model = modelClient.model(), .inputBytes = 100, .reservedCostUSD = 0.01}};
        onAudit(attempts);
        (void)modelClient.generate(PreparedUnderstandingPrompt{}, stop);
        if (duringAnalysis) duringAnalysis(onAudit, modelClient);
        Platform::throwIfCancelled(stop);
        if (analysisError) std::rethrow_exception(analysisError);
        attempts[0].state = HourlyMemoryAttemptAudit::State::accepted;
        onAudit(attempts);
        return {.report = reportOf(input), .model = "fake-model", .attempts = attempts};
    }

    std::vector<double> runningHours() const {
        // Each hour a pass took, in order: a snapshot whose running hour differs from the one before.
        std::vector<double> hours;
        std::optional<Platform::Date> previous;
        for (const auto& snapshot : published) {
            if (snapshot.runningHour && snapshot.runningHour != previous) hours.push_back(snapshot.runningHour->secondsSince1970);
            previous = snapshot.runningHour;
        }
        return hours;
    }
    std::optional<HourlyMemoryRecord> active(double hourStart) {
        auto records = store->hours(hourAt(hourStart), hourAt(hourStart + H), false, 1, 0);
        if (records.empty()) return std::nullopt;
        return records.front();
    }
    static std::string fingerprint(const HourlyMemoryInput& input) {
        return input.prepare(HourlyMemoryLimits::maximumArchiveBytes).fingerprint;
    }

    Platform::ManualClock clock;
    Platform::ManualMainQueue queue;
    StepBackground background;
    fs::path root;
    fs::path storeFile;
    std::shared_ptr<HourlyMemoryStore> store;
    std::shared_ptr<HourlyMemoryRunner> runner;

    Platform::UUID generation = id(1, 0x60);
    std::map<double, HourlyMemoryInput> inputs;
    std::optional<double> providedHourOverride;
    Gate inputGate;
    std::function<void(double)> onInputRead;
    std::vector<double> inputReads;
    std::function<std::vector<double>(double start)> pages;
    std::vector<std::pair<double, std::int64_t>> pageRequests;

    // The hourly service itself instead of the scripted analysis.
    bool useService = false;
    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
    std::exception_ptr clientError;
    int clientsMade = 0;
    int analyses = 0;
    std::exception_ptr analysisError;
    std::function<void(const HourlyMemoryAuditCallback&, UnderstandingModelClient&)> duringAnalysis;
    HourlyMemoryRunner::AnalysisLimits lastLimits;

    std::vector<HourlyMemoryRunnerSnapshot> published;
};

} // namespace HourlyRunnerHarness
