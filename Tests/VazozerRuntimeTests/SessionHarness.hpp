#pragma once

// A session over fakes, driven in virtual time: a manual queue and clock, a background whose jobs
// (reads and record encodings) run only when the test says so, a scripted reader and a scripted
// owner.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Background.hpp"
#include "Platform/Clock.hpp"
#include "Platform/FakeAccessibility.hpp"
#include "Platform/FakeWorkspace.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "Platform/UserDefaults.hpp"
#include "VazozerCore/VazozerReading.hpp"
#include "VazozerRuntime/VazozerSession.hpp"
#include "VazozerRuntime/VazozerStorageControl.hpp"

namespace SessionHarness {

using VazozerCore::ReadResult;
using VazozerCore::VazozerDiagnostic;
using VazozerCore::VazozerPolicy;
using VazozerCore::VazozerRecord;
using VazozerCore::VazozerSnapshot;
using VazozerCore::VazozerStatus;
using VazozerRuntime::VazozerCommandOutcome;
using VazozerRuntime::VazozerObservationTicket;
using VazozerRuntime::VazozerOwnerReport;
using VazozerRuntime::VazozerSession;

// Keeps pool jobs until the test runs them, on the test thread (which is the queue's thread).
class DeferredBackground final : public Platform::Background {
public:
    using Background::Background;
    ~DeferredBackground() override { jobs_.clear(); }

    std::size_t pending() const { return jobs_.size(); }
    bool runOne() {
        if (jobs_.empty()) return false;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        job();
        return true;
    }

protected:
    void execute(std::function<void()> job) override { jobs_.push_back(std::move(job)); }

private:
    std::deque<std::function<void()>> jobs_;
};

inline VazozerSnapshot snapshotOf(const std::string& text, const std::string& bundleID = "org.example.Editor",
                                  std::optional<std::string> documentURL = std::nullopt) {
    VazozerSnapshot snapshot;
    snapshot.startedAt = Platform::Date::fromSecondsSince1970(1'704'067'200);
    snapshot.finishedAt = snapshot.startedAt.addingSeconds(0.05);
    snapshot.source = VazozerCore::VazozerSource{
        .processID = 42,
        .bundleID = bundleID,
        .appName = "Editor",
        .windowID = "w1",
        .windowTitle = "Notes",
        .documentURL = std::move(documentURL),
        .documentTitle = std::nullopt,
    };
    snapshot.blocks.push_back(VazozerCore::TextBlock{.id = "b0", .text = text, .role = "AXStaticText",
                                                     .attribute = "AXValue"});
    snapshot.diagnostics.push_back(VazozerDiagnostic{"text.sample", "Snapshot note.", std::nullopt});
    snapshot.nodesVisited = 3;
    snapshot.isComplete = true;
    return snapshot;
}

inline ReadResult captured(const std::string& text) {
    return ReadResult{.status = VazozerStatus::captured, .snapshot = snapshotOf(text),
                      .diagnostics = {VazozerDiagnostic{"source.read", "Result note.", std::nullopt}}};
}

inline std::vector<std::string> codes(const std::vector<VazozerDiagnostic>& diagnostics) {
    std::vector<std::string> result;
    for (const auto& diagnostic : diagnostics) result.push_back(diagnostic.code);
    return result;
}

// Answers `next` (captured "A" by default) and remembers the policy of each read.
class FakeReader final : public VazozerCore::VazozerReading {
public:
    ReadResult read(const VazozerPolicy& policy, std::stop_token stop) override {
        std::lock_guard lock(mutex);
        policies.push_back(policy);
        stopsRequested.push_back(stop.stop_requested());
        return next ? next(policies.size()) : captured("A");
    }

    std::size_t reads() const {
        std::lock_guard lock(mutex);
        return policies.size();
    }

    mutable std::mutex mutex;
    std::function<ReadResult(std::size_t readNumber)> next;
    std::vector<VazozerPolicy> policies;
    std::vector<bool> stopsRequested; // per read, as the reader saw its token
};

class FakeOwner final : public VazozerRuntime::VazozerStorageControl {
public:
    explicit FakeOwner(Platform::MainQueue& queue) : queue_(queue) {}

    std::optional<VazozerObservationTicket> admitObservation(const Platform::UUID& id) override {
        ++admissions;
        if (admitError) throw std::runtime_error(*admitError);
        if (!admits) return std::nullopt;
        return VazozerObservationTicket{.id = id, .epoch = 7};
    }

    Platform::Task<void> processPendingCommands() override {
        ++pendingCommandRuns;
        if (duringPendingCommands) co_await duringPendingCommands();
    }

    bool commitObservation(const VazozerObservationTicket& ticket, const VazozerRecord& record,
                           const std::string& encoded) override {
        tickets.push_back(ticket);
        if (commitThrows) throw std::runtime_error("disk full");
        if (!commitAnswer) return false;
        committed.push_back(record);
        encodings.push_back(encoded);
        stored[record.id] = record;
        return true;
    }

    void discardObservation(const VazozerObservationTicket& ticket) override {
        discarded.push_back(ticket);
        if (discardThrows) throw std::runtime_error("discard failed");
    }

    VazozerRecord readRecord(const Platform::UUID& id) override {
        const auto found = stored.find(id);
        if (found == stored.end()) throw std::runtime_error("no such record");
        return found->second;
    }

    Platform::Task<VazozerCommandOutcome> requestResume() override { return command(resumes, resumeOutcome); }
    Platform::Task<VazozerCommandOutcome> requestPause() override { return command(pauses, pauseOutcome); }
    Platform::Task<VazozerCommandOutcome> requestClear() override { return command(clears, clearOutcome); }

    // Scripts.
    bool admits = true;
    std::optional<std::string> admitError;
    bool commitAnswer = true;
    bool commitThrows = false;
    bool discardThrows = false;
    bool commandsThrow = false;
    double commandDelay = 0; // virtual seconds before a command answers
    // Main-queue work that runs while the owner processes its mailbox.
    std::function<Platform::Task<void>()> duringPendingCommands;
    VazozerCommandOutcome resumeOutcome = VazozerCommandOutcome::applied();
    VazozerCommandOutcome pauseOutcome = VazozerCommandOutcome::applied();
    VazozerCommandOutcome clearOutcome = VazozerCommandOutcome::applied();

    // Observed.
    int admissions = 0;
    int pendingCommandRuns = 0;
    int resumes = 0;
    int pauses = 0;
    int clears = 0;
    std::vector<VazozerObservationTicket> tickets;
    std::vector<VazozerObservationTicket> discarded;
    std::vector<VazozerRecord> committed;
    std::vector<std::string> encodings;
    std::map<Platform::UUID, VazozerRecord> stored;

private:
    Platform::Task<VazozerCommandOutcome> command(int& counter, VazozerCommandOutcome outcome) {
        ++counter;
        if (commandDelay > 0) co_await queue_.sleep(commandDelay, std::stop_token());
        if (commandsThrow) throw std::runtime_error("owner crashed");
        co_return outcome;
    }

    Platform::MainQueue& queue_;
};

inline VazozerOwnerReport availableReport(bool capturing) {
    VazozerOwnerReport report;
    report.availability = VazozerOwnerReport::Availability::available();
    report.capturing = capturing;
    return report;
}

class SessionTest : public ::testing::Test {
protected:
    ~SessionTest() override {
        session.reset();
        queue.runUntilIdle();
    }

    std::shared_ptr<VazozerSession> makeSession(bool automaticScheduling = true, bool withDesktop = false) {
        VazozerSession::Environment environment{.queue = queue, .background = background};
        if (withDesktop) {
            environment.accessibility = &accessibility;
            environment.workspace = &workspace;
        }
        environment.bundleIdentifier = "sh.tarvo.vuvo";
        session = VazozerSession::create(
            std::move(environment),
            VazozerSession::Configuration{
                .reader = reader,
                .storageURL = "/tmp/tarvo-capture",
                .defaults = defaults,
                .automaticScheduling = automaticScheduling,
                .now = {},
                .permissionCheck = [this] { return trusted; },
                .onSuccessfulVazozer = [this](Platform::Date date) { successes.push_back(date); },
            });
        return session;
    }

    // A session whose owner lets it capture; with automatic scheduling, the first read has run.
    void startCapturing(bool automaticScheduling = true, bool withDesktop = false) {
        makeSession(automaticScheduling, withDesktop);
        session->attach(owner, availableReport(true));
        settle();
    }

    // Runs the queue and the background alternately until neither has anything ready.
    void settle() {
        for (;;) {
            queue.runUntilIdle();
            if (!background.runOne()) break;
        }
    }

    void tick(double seconds = 0.5) {
        queue.advance(seconds);
        settle();
    }

    // One read on demand (automatic scheduling off), `seconds` after the previous step.
    void readAfter(double seconds) {
        queue.advance(seconds);
        session->scheduleRead();
        settle();
    }

    template <typename T>
    T complete(Platform::Task<T> task) {
        return Platform::runToCompletion(queue, std::move(task));
    }

    Platform::ManualClock clock;
    Platform::FakeAccessibility accessibility{&clock};
    Platform::FakeWorkspace workspace;
    Platform::ManualMainQueue queue{clock};
    DeferredBackground background{queue};
    std::shared_ptr<Platform::InMemoryUserDefaults> defaults = std::make_shared<Platform::InMemoryUserDefaults>();
    std::shared_ptr<FakeReader> reader = std::make_shared<FakeReader>();
    std::shared_ptr<FakeOwner> owner = std::make_shared<FakeOwner>(queue);
    bool trusted = true;
    std::vector<Platform::Date> successes;
    std::shared_ptr<VazozerSession> session;
};

} // namespace SessionHarness
