#include "HostTestSupport.hpp"

#include <algorithm>

namespace HostTesting {
namespace {

using TarvoVuvoApp::ShutdownOutcome;
using TarvoVuvoApp::ShutdownPhase;

class HostShutdownTest : public HostTest {
protected:
    // Starts stop() as a task of its own; `stopped` becomes true when it returns.
    void beginStop(const std::shared_ptr<ObserverHost>& host) {
        Platform::spawn(queue, [this, host](std::stop_token) -> Platform::Task<void> {
            co_await host->stop();
            stopReturned = true;
        });
        queue.runUntilIdle();
    }

    bool stopReturned = false;
};

const std::vector<std::string> firstPass = {
    "meetings.close@hostStopEntered/pending",
    "editorial.close@editorial/pending",
    "writing.close@writing/pending",
    "corrections.closeAdmission@corrections/pending",
    "questions.closeAdmission@questions/pending",
    "memory.closeAdmission@memory/pending",
    "activity.retire@activityIndex/pending",
    "hourly.retire@hourly/pending",
};
const std::vector<std::string> secondPass = {
    "meetings.close@stopAcknowledged/acknowledged",
    "editorial.close@editorial/acknowledged",
    "writing.close@writing/acknowledged",
    "corrections.closeAdmission@corrections/acknowledged",
    "questions.closeAdmission@questions/acknowledged",
    "memory.closeAdmission@memory/acknowledged",
    "activity.retire@activityIndex/acknowledged",
    "hourly.retire@hourly/acknowledged",
};

TEST_F(HostShutdownTest, AStopTracesItselfAndClosesTheWritersTwiceInTheirOrder) {
    const auto host = capturingHost(configuration(), scriptedPipeline());
    script.log.clear();

    complete(host->stop());

    std::vector<std::string> expected = firstPass;
    expected.insert(expected.end(), secondPass.begin(), secondPass.end());
    EXPECT_EQ(script.log, expected);
    EXPECT_TRUE(host->isStopped());
    EXPECT_TRUE(host->report().stopped);
    EXPECT_FALSE(host->session()->isRunning());
    EXPECT_TRUE(host->shutdownCompleted());
    EXPECT_EQ(host->shutdownOutcome(), ShutdownOutcome::completed);
    // Capture ended with a boundary, as for a pause.
    EXPECT_EQ(host->boundaryWrites(), 1);

    const auto last = diagnosticOnDisk();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->schemaVersion, 1);
    EXPECT_EQ(last->phase, ShutdownPhase::stopCompleted);
    EXPECT_EQ(last->outcome, ShutdownOutcome::completed);
    EXPECT_TRUE(last->completed);
    EXPECT_EQ(last->updatedAt, clock.now());
    EXPECT_EQ(last->abandonedPhase, std::nullopt);
}

TEST_F(HostShutdownTest, TheTerminationHandlingFramesTheTraceFromRequestToReply) {
    const auto host = makeHost();
    host->beginShutdownTrace();
    host->recordShutdown(ShutdownPhase::terminationRequested, false);
    EXPECT_EQ(diagnosticOnDisk()->phase, ShutdownPhase::terminationRequested);
    EXPECT_EQ(diagnosticOnDisk()->outcome, ShutdownOutcome::pending);

    complete(host->stop());
    host->recordShutdown(ShutdownPhase::replyToAppKit, host->shutdownCompleted());

    EXPECT_EQ(readFile(diagnosticFile()),
              R"({"schemaVersion":1,"phase":"replyToAppKit","updatedAt":1704067200000,"outcome":"completed",)"
              R"("completed":true})");
}

TEST_F(HostShutdownTest, AStoppedHostNeitherTracesNorPostsAgain) {
    const auto host = makeHost();
    complete(host->stop());
    fs::remove(diagnosticFile());
    const auto files = commandFiles();

    complete(host->stop());
    EXPECT_FALSE(fs::exists(diagnosticFile()));
    EXPECT_EQ(complete(host->requestResume()), VazozerCommandOutcome::unacknowledged("owner stopped"));
    EXPECT_EQ(commandFiles(), files);
    EXPECT_EQ(host->admitObservation(Platform::UUID::random()), std::nullopt);
}

TEST_F(HostShutdownTest, AStopTheOwnerDoesNotAcknowledgeStillClosesEveryWriter) {
    auto settings = configuration();
    settings.hooks.onPhase = [](ObserverResilience::ObserverOwnerPhase,
                                const ObserverResilience::ObserverCommand& command) {
        if (command.kind == Kind::stop) throw std::runtime_error("owner state lost");
    };
    const auto host = makeHost(settings, scriptedPipeline());
    script.log.clear();

    complete(host->stop());

    EXPECT_FALSE(host->isStopped());
    EXPECT_TRUE(host->isPoisoned());
    EXPECT_FALSE(host->shutdownCompleted());
    EXPECT_EQ(host->shutdownOutcome(), ShutdownOutcome::notAcknowledged);
    const auto last = diagnosticOnDisk();
    EXPECT_EQ(last->phase, ShutdownPhase::hourly);
    EXPECT_EQ(last->outcome, ShutdownOutcome::notAcknowledged);
    EXPECT_FALSE(last->completed);
    const auto calls = script.calls();
    EXPECT_GE(std::count(calls.begin(), calls.end(), "hourly.retire"), 2);
}

TEST_F(HostShutdownTest, AFailedDiagnosticWriteNeitherStopsTheShutdownNorGoesUnreported) {
    fs::create_directories(diagnosticFile() / "occupied");
    const auto host = makeHost();

    complete(host->stop());

    EXPECT_TRUE(host->isStopped());
    EXPECT_TRUE(host->shutdownCompleted());
    EXPECT_EQ(host->shutdownDiagnosticError(), "shutdown_diagnostic_write_failed");
    EXPECT_EQ(host->lastEffectFailure(), "shutdown_diagnostic_write_failed");
    EXPECT_EQ(host->report().lastFailure, "shutdown_diagnostic_write_failed");
}

struct DeadlineCase {
    const char* name;
    std::string held;
    bool clearInFlight;
    ShutdownPhase abandonedIn;
};

TEST_F(HostShutdownTest, AWriterThatNeverFinishesIsAbandonedAtTheOverallDeadline) {
    const DeadlineCase cases[] = {
        {"meeting history", "meetings.close", false, ShutdownPhase::hostStopEntered},
        {"editorial", "editorial.close", false, ShutdownPhase::editorial},
        {"writing", "writing.close", false, ShutdownPhase::writing},
        {"hourly", "hourly.retire", false, ShutdownPhase::hourly},
        {"a clear holding the owner", "meetings.disconnect", true, ShutdownPhase::hostStopEntered},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fs::remove_all(support());
        script.log.clear();
        script.gates.clear();
        stopReturned = false;
        const auto host = makeHost(configuration(), scriptedPipeline());
        const auto gate = script.hold(testCase.held);
        if (testCase.clearInFlight) {
            Platform::spawn(queue, [host](std::stop_token) -> Platform::Task<void> { co_await host->requestClear(); });
        }
        queue.runUntilIdle();

        beginStop(host);
        queue.advance(14.9);
        EXPECT_FALSE(stopReturned);
        queue.advance(0.1);
        EXPECT_TRUE(stopReturned);

        auto last = diagnosticOnDisk();
        ASSERT_TRUE(last);
        EXPECT_EQ(last->phase, ShutdownPhase::deadlineExceeded);
        EXPECT_EQ(last->outcome, ShutdownOutcome::abandoned);
        EXPECT_EQ(last->abandonedPhase, testCase.abandonedIn);
        EXPECT_FALSE(host->shutdownCompleted());

        host->recordShutdown(ShutdownPhase::replyToAppKit, host->shutdownCompleted());
        const std::string reply = readFile(diagnosticFile());
        last = diagnosticOnDisk();
        EXPECT_EQ(last->phase, ShutdownPhase::replyToAppKit);
        EXPECT_EQ(last->outcome, ShutdownOutcome::abandoned);
        EXPECT_EQ(last->abandonedPhase, testCase.abandonedIn);

        // A later quit returns at once; the writer that finishes late changes the record no more.
        stopReturned = false;
        host->beginShutdownTrace();
        beginStop(host);
        EXPECT_TRUE(stopReturned);
        gate->open();
        queue.advance(20);
        EXPECT_EQ(readFile(diagnosticFile()), reply);
        releaseHosts();
    }
}

} // namespace
} // namespace HostTesting
