#include "HourlyRunnerHarness.hpp"
#include "UnderstandingEngine/HourlyMemoryReport.hpp"
#include "UnderstandingEngine/UnderstandingCost.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

using namespace HourlyRunnerHarness;

namespace {

using RunnerCase = HourlyMemoryRunnerError::Case;

class RunnerProcessTest : public RunnerTest {
public:
    void startStopped() {
        makeRunner(false);
        runner->start();
    }
    // One pass, waited for.
    void pass() {
        auto handle = launch(runner->runDue());
        drive();
        ASSERT_TRUE(handle.isDone());
    }
    void retryOnly(double hourStart) {
        auto handle = launch(runner->retryOnly(hourAt(hourStart)));
        drive();
        ASSERT_TRUE(handle.isDone());
        ASSERT_FALSE(handle.exception());
    }
    std::optional<HourlyMemoryRunnerAudit> receipt(const HourlyMemoryInput& input) {
        return runner->latestAudit(input.hourStart, fingerprint(input));
    }
    std::size_t entries(const char* folder) {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(root / "audit" / folder)) {
            if (entry.path().filename() != ".memory.lock") ++count;
        }
        return count;
    }
    // Each pass ends with a snapshot that has no running hour after one that had.
    std::size_t passesEnded() const {
        std::size_t count = 0;
        for (std::size_t i = 1; i < published.size(); ++i) {
            if (published[i - 1].runningHour && !published[i].runningHour) ++count;
        }
        return count;
    }
};

TEST_F(RunnerProcessTest, AFreshRunIsAuditedStoredAndAcknowledged) {
    startStopped();
    runner->markCommitted({hourAt(ten + 1800)});
    pass();
    const auto snapshot = runner->snapshot();
    ASSERT_TRUE(snapshot.lastAudit);
    const auto& audit = *snapshot.lastAudit;
    EXPECT_EQ(audit.state, AuditState::accepted);
    EXPECT_EQ(audit.hourStart, hourAt(ten));
    EXPECT_EQ(audit.inputDigest, fingerprint(hour()));
    EXPECT_EQ(audit.generationID, generation);
    EXPECT_EQ(audit.attempts.size(), 1u);
    EXPECT_EQ(audit.attempts[0].state, HourlyMemoryAttemptAudit::State::accepted);
    EXPECT_EQ(receipt(hour()), audit);
    EXPECT_EQ(snapshot.noticeCode, std::nullopt);
    EXPECT_EQ(Access::generation(*runner), generation);
    EXPECT_FALSE(Access::dirty(*runner).contains(ten));
    EXPECT_EQ(active(ten)->state, HourlyMemoryState::current);
    EXPECT_EQ(client->calls, 1);
    EXPECT_EQ(lastLimits.maximumCostUSD, 4.5);
    EXPECT_TRUE(lastLimits.allowRepair);
    EXPECT_EQ(lastLimits.maximumRepairCostUSD, 2.25);
    EXPECT_EQ(lastLimits.maximumInputBytes, 4'194'304);
    EXPECT_EQ(lastLimits.maximumClientOutputTokens, 4000);

    // Current for this input: nothing is run, written or published for the hour, and a manual
    // retry waiting for it is used up.
    const auto runs = entries("runs");
    const auto revision = runner->snapshot().revision;
    retryOnly(ten);
    EXPECT_EQ(runner->snapshot().revision, revision + 2); // the pass's own start and end
    EXPECT_EQ(entries("runs"), runs);
    EXPECT_EQ(analyses, 1);
    EXPECT_TRUE(Access::manualRetries(*runner).empty());
    EXPECT_EQ(runner->snapshot().lastAudit, audit);
}

TEST_F(RunnerProcessTest, AnEmptyHourGetsItsReportWithoutAModel) {
    startStopped();
    retryOnly(ten - H);
    EXPECT_EQ(runner->snapshot().lastAudit->state, AuditState::localEmpty);
    EXPECT_TRUE(runner->snapshot().lastAudit->attempts.empty());
    EXPECT_EQ(clientsMade, 0);
    EXPECT_EQ(active(ten - H)->report->schemaVersion, 1);
}

// The hourly service itself behind the runner: an hour of boundaries only is answered locally, and
// a model without prices is refused before any request.
TEST_F(RunnerProcessTest, TheHourlyServiceRunsBehindTheAuditedClient) {
    useService = true;
    auto boundaries = emptyHour(ten);
    boundaries.events = {{.id = id(7), .timestamp = at(100), .status = VazozerStatus::excluded,
                          .change = HourlyMemoryEvent::Change::boundary}};
    inputs[ten] = boundaries;
    inputs[ten - H] = boundaries;
    inputs[ten - H].hourStart = hourAt(ten - H);
    inputs[ten - H].hourEnd = hourAt(ten);
    inputs[ten - H].events[0].timestamp = hourAt(ten - H + 100);
    client->name = "gpt-5.6-luna";
    startStopped();
    retryOnly(ten);
    const auto audit = *runner->snapshot().lastAudit;
    EXPECT_EQ(audit.state, AuditState::localEmpty);
    EXPECT_TRUE(audit.attempts.empty());
    EXPECT_EQ(clientsMade, 1);
    EXPECT_EQ(client->calls, 0);
    EXPECT_EQ(active(ten)->state, HourlyMemoryState::current);

    client->name = "unpriced-model";
    retryOnly(ten - H);
    EXPECT_EQ(runner->snapshot().lastAudit->state, AuditState::failed);
    EXPECT_EQ(runner->snapshot().lastAudit->errorCode, "runner_unavailable");
    EXPECT_EQ(client->calls, 0);
}

TEST_F(RunnerProcessTest, InputsForAnotherHourOrGenerationAreRefusedBeforeAnyTicket) {
    startStopped();
    providedHourOverride = ten + H;
    pass();
    EXPECT_EQ(runner->snapshot().noticeCode, "runner_unavailable");
    EXPECT_EQ(entries("runs"), 0u);
    EXPECT_FALSE(active(ten));
    EXPECT_FALSE(active(ten + H));
    providedHourOverride.reset();

    pass(); // adopts the provider's generation
    const auto stored = active(ten);
    generation = id(2, 0x60);
    Access::dirty(*runner).insert(ten);
    pass();
    EXPECT_EQ(runner->snapshot().noticeCode, "input_changed");
    EXPECT_EQ(active(ten), stored);
    EXPECT_EQ(analyses, 1);
}

TEST_F(RunnerProcessTest, RunFailuresEndTheAuditWithTheirCodeAndWaitForAnExplicitRetry) {
    startStopped();
    const struct {
        std::exception_ptr clientError;
        std::exception_ptr analysisError;
        const char* code;
    } rows[] = {
        {std::make_exception_ptr(UnderstandingModelError(UnderstandingModelError::Case::missingAPIKey)), nullptr,
         "model_request_failed"},
        {nullptr, std::make_exception_ptr(UnderstandingModelError::httpError(503)), "model_http_503"},
        {nullptr, std::make_exception_ptr(InvalidHourlyMemoryReport("claim_shape")), "report_claim_shape"},
        {nullptr, std::make_exception_ptr(UnderstandingBudgetError::exceeded(5, 4.5)), "hourly_processing_cost_cap"},
    };
    for (const auto& row : rows) {
        clientError = row.clientError;
        analysisError = row.analysisError;
        runner->markCommitted({hourAt(ten + 1800)});
        retryOnly(ten);
        const auto audit = *runner->snapshot().lastAudit;
        EXPECT_EQ(audit.state, AuditState::failed) << row.code;
        EXPECT_EQ(audit.errorCode, row.code);
        EXPECT_TRUE(audit.finishedAt);
        EXPECT_EQ(runner->snapshot().noticeCode, row.code);
        EXPECT_EQ(receipt(hour()), audit) << row.code;
        EXPECT_FALSE(Access::dirty(*runner).contains(ten)) << row.code;
        EXPECT_EQ(active(ten)->state, HourlyMemoryState::pending) << row.code;
    }
    clientError = nullptr;
    analysisError = nullptr;

    // The same input is not run again by itself: a request may have been paid for.
    const auto analysed = analyses;
    runner->markCommitted({hourAt(ten + 1800)});
    pass();
    EXPECT_EQ(runner->snapshot().noticeCode, "explicit_retry_required");
    EXPECT_EQ(analyses, analysed);
    EXPECT_FALSE(Access::dirty(*runner).contains(ten));

    auto retry = launch(runner->retry(hourAt(ten)));
    drive();
    EXPECT_TRUE(retry.isDone());
    EXPECT_EQ(runner->snapshot().lastAudit->state, AuditState::accepted);
    EXPECT_EQ(analyses, analysed + 1);
}

TEST_F(RunnerProcessTest, AStoredReportForTheSameInputIsReusedAfterAGenerationSwitch) {
    startStopped();
    pass();
    const auto generations = {id(2, 0x60), id(3, 0x60)};
    auto next = generations.begin();

    generation = *next++;
    auto switched = launch(runner->replaceGeneration(generation));
    drive();
    ASSERT_TRUE(switched.isDone());
    ASSERT_FALSE(switched.exception());
    EXPECT_EQ(runner->snapshot().lastAudit, std::nullopt);
    pass();
    const auto audit = *runner->snapshot().lastAudit;
    EXPECT_EQ(audit.state, AuditState::reused);
    EXPECT_TRUE(audit.finishedAt);
    EXPECT_TRUE(audit.attempts.empty());
    EXPECT_EQ(audit.generationID, generation);
    EXPECT_EQ(analyses, 1);
    EXPECT_EQ(active(ten)->state, HourlyMemoryState::current);
    EXPECT_EQ(active(ten)->indexGenerationID, generation);

    // A manual retry runs the analysis even when a stored report could be reused.
    generation = *next++;
    launch(runner->replaceGeneration(generation));
    drive();
    retryOnly(ten);
    EXPECT_EQ(runner->snapshot().lastAudit->state, AuditState::accepted);
    EXPECT_EQ(analyses, 2);
}

TEST_F(RunnerProcessTest, NoRequestIsMadeOnceAnAttemptCouldNotBeAudited) {
    startStopped();
    duringAnalysis = [](const HourlyMemoryAuditCallback& onAudit, UnderstandingModelClient& modelClient) {
        HourlyMemoryAttemptAudit huge{.number = 2, .model = "fake-model", .inputBytes = 1, .reservedCostUSD = 0.01};
        huge.rejectionCode = std::string(70'000, 'x');
        onAudit({huge});
        (void)modelClient.generate(PreparedUnderstandingPrompt{}, {});
    };
    pass();
    const auto audit = *runner->snapshot().lastAudit;
    EXPECT_EQ(audit.state, AuditState::failed);
    EXPECT_EQ(audit.errorCode, "audit_unavailable");
    EXPECT_EQ(client->calls, 1); // the request made before the failed write only
    EXPECT_EQ(active(ten)->state, HourlyMemoryState::pending);
    EXPECT_EQ(receipt(hour())->attempts.size(), 1u);
}

// The input read again before storing differs: nothing is stored, the changed input is
// registered, and the hour stays dirty for the next pass.
TEST_F(RunnerProcessTest, AnInputThatChangesDuringTheRunInvalidatesIt) {
    startStopped();
    background.deferJobs = true;
    duringAnalysis = [this](const HourlyMemoryAuditCallback&, UnderstandingModelClient&) {
        inputs[ten] = changedHour();
        runner->markCommitted({hourAt(ten + 1800)});
    };
    pass();
    const auto audit = *runner->snapshot().lastAudit;
    EXPECT_EQ(audit.state, AuditState::invalidated);
    EXPECT_EQ(audit.errorCode, "input_changed");
    EXPECT_EQ(runner->snapshot().noticeCode, "input_changed");
    EXPECT_TRUE(Access::dirty(*runner).contains(ten));
    EXPECT_EQ(active(ten)->inputDigest, fingerprint(changedHour()));
    EXPECT_EQ(active(ten)->state, HourlyMemoryState::pending);

    duringAnalysis = {};
    pass();
    EXPECT_EQ(runner->snapshot().lastAudit->state, AuditState::accepted);
    EXPECT_EQ(runner->snapshot().lastAudit->inputDigest, fingerprint(changedHour()));
    EXPECT_EQ(active(ten)->state, HourlyMemoryState::current);
    EXPECT_FALSE(Access::dirty(*runner).contains(ten));
}

// A commit during the run that leaves the input as it was: the report is stored, but the hour
// stays dirty and the next pass finds it current.
TEST_F(RunnerProcessTest, ACommitThatKeepsTheFingerprintLeavesTheHourDirtyOnce) {
    startStopped();
    background.deferJobs = true;
    duringAnalysis = [this](const HourlyMemoryAuditCallback&, UnderstandingModelClient&) {
        runner->markCommitted({hourAt(ten + 1800)});
    };
    pass();
    EXPECT_EQ(runner->snapshot().lastAudit->state, AuditState::accepted);
    EXPECT_EQ(active(ten)->state, HourlyMemoryState::current);
    EXPECT_TRUE(Access::dirty(*runner).contains(ten));

    duringAnalysis = {};
    const auto reads = inputReads.size();
    pass();
    EXPECT_EQ(inputReads.size(), reads + 1);
    EXPECT_FALSE(Access::dirty(*runner).contains(ten));
    EXPECT_EQ(analyses, 1);
}

// A commit during the run whose change shows only after the report was stored: the report stays
// for the older input, the newer one gets a pending version and is run again.
TEST_F(RunnerProcessTest, ACommitThatChangesTheInputAfterStoringInvalidatesTheRun) {
    startStopped();
    background.deferJobs = true;
    int readsAfterCommit = 0;
    duringAnalysis = [this](const HourlyMemoryAuditCallback&, UnderstandingModelClient&) {
        runner->markCommitted({hourAt(ten + 1800)});
    };
    onInputRead = [&](double hourStart) {
        if (hourStart == ten && analyses == 1 && ++readsAfterCommit == 2) inputs[ten] = changedHour();
    };
    pass();
    EXPECT_EQ(runner->snapshot().lastAudit->state, AuditState::invalidated);
    EXPECT_EQ(receipt(hour())->state, AuditState::invalidated);
    EXPECT_EQ(active(ten)->inputDigest, fingerprint(changedHour()));
    const auto history = store->hours(hourAt(ten), hourAt(ten + H), true, 10, 0);
    EXPECT_TRUE(std::any_of(history.begin(), history.end(), [&](const HourlyMemoryRecord& record) {
        return record.inputDigest == fingerprint(hour()) && record.report;
    }));
    EXPECT_TRUE(Access::dirty(*runner).contains(ten));

    onInputRead = {};
    duringAnalysis = {};
    pass();
    EXPECT_EQ(runner->snapshot().lastAudit->state, AuditState::accepted);
    EXPECT_EQ(active(ten)->inputDigest, fingerprint(changedHour()));
}

// ---- Interleavings ------------------------------------------------------------------------------

TEST_F(RunnerProcessTest, AStopDuringTheModelCallCancelsTheRunInTheJournalOnly) {
    startStopped();
    background.deferJobs = true;
    std::optional<HourlyMemoryRunnerSnapshot> atStop;
    duringAnalysis = [&](const HourlyMemoryAuditCallback&, UnderstandingModelClient&) {
        runner->stop();
        atStop = runner->snapshot();
    };
    pass();
    ASSERT_TRUE(atStop);
    EXPECT_EQ(receipt(hour())->state, AuditState::cancelled);
    EXPECT_EQ(receipt(hour())->errorCode, "cancelled");
    // The runner moved to a new epoch: the late outcome changes nothing it shows.
    EXPECT_EQ(runner->snapshot().lastAudit, atStop->lastAudit);
    EXPECT_EQ(runner->snapshot().lastAudit->state, AuditState::admitted);
    EXPECT_EQ(runner->snapshot().noticeCode, std::nullopt);
    EXPECT_FALSE(runner->snapshot().runningHour);
    EXPECT_FALSE(Access::hasWork(*runner));
    EXPECT_EQ(active(ten)->state, HourlyMemoryState::pending);

    // The request may have been billed: the hour waits for an explicit retry.
    duringAnalysis = {};
    runner->start();
    pass();
    EXPECT_EQ(runner->snapshot().noticeCode, "explicit_retry_required");
    EXPECT_EQ(analyses, 1);
}

TEST_F(RunnerProcessTest, AGenerationSwitchDuringAPassDropsItsHour) {
    startStopped();
    inputGate.closed = true;
    auto due = launch(runner->runDue());
    drive();
    ASSERT_EQ(inputGate.waiting(), 1u);

    const auto next = id(2, 0x60);
    auto switched = launch(runner->replaceGeneration(next));
    drive();
    ASSERT_TRUE(switched.isDone());
    EXPECT_FALSE(switched.exception());
    EXPECT_FALSE(due.isDone());

    generation = next;
    inputGate.open(queue);
    drive();
    EXPECT_TRUE(due.isDone());
    EXPECT_EQ(entries("runs"), 0u);
    EXPECT_EQ(analyses, 0);
    EXPECT_EQ(runner->snapshot().noticeCode, std::nullopt);
    EXPECT_FALSE(Access::hasWork(*runner));
    EXPECT_EQ(Access::generation(*runner), next);

    pass();
    EXPECT_EQ(runner->snapshot().lastAudit->generationID, next);
    EXPECT_EQ(runner->snapshot().lastAudit->state, AuditState::accepted);
}

TEST_F(RunnerProcessTest, RetriesWhileAPassRunsJoinItOrAreRefused) {
    startStopped();
    inputGate.closed = true;
    auto due = launch(runner->runDue());
    drive();
    auto only = launch(runner->retryOnly(hourAt(ten - H)));
    auto retry = launch(runner->retry(hourAt(ten - 2 * H)));
    drive();
    EXPECT_EQ(runnerError(only), RunnerCase::inactive);
    EXPECT_FALSE(retry.isDone());

    inputGate.open(queue);
    drive();
    EXPECT_TRUE(retry.isDone());
    EXPECT_FALSE(retry.exception());
    // The running pass took the retried hour; no second pass was started for it.
    EXPECT_EQ(runningHours(), (std::vector<double>{ten, ten - 2 * H}));
    EXPECT_EQ(passesEnded(), 1u);
}

TEST_F(RunnerProcessTest, QuiesceWaitsForThePassToEnd) {
    startStopped();
    inputGate.closed = true;
    launch(runner->runDue());
    drive();
    auto quiesced = launch(runner->quiesce());
    drive();
    EXPECT_FALSE(quiesced.isDone());
    inputGate.open(queue);
    drive();
    EXPECT_TRUE(quiesced.isDone());
    EXPECT_FALSE(Access::hasWork(*runner));
    EXPECT_EQ(entries("runs"), 0u);
}

TEST_F(RunnerProcessTest, ARetryWhilePausedRunsOneHourAndEndsStopped) {
    makeRunner(true);
    analysisError = std::make_exception_ptr(UnderstandingModelError::httpError(500));
    inputGate.closed = true;
    auto paused = launch(runner->retryOnlyWhilePaused(hourAt(ten)));
    drive();
    ASSERT_EQ(inputGate.waiting(), 1u);

    EXPECT_FALSE(runner->snapshot().isActive);
    EXPECT_THROW(runner->start(), HourlyMemoryRunnerError);
    auto retry = launch(runner->retry(hourAt(ten - H)));
    auto again = launch(runner->retryOnlyWhilePaused(hourAt(ten - H)));
    launch(runner->runDue());
    drive();
    EXPECT_EQ(runnerError(retry), RunnerCase::inactive);
    EXPECT_EQ(runnerError(again), RunnerCase::inactive);
    EXPECT_EQ(inputReads.size(), 1u);
    EXPECT_FALSE(Access::hasTimer(*runner));

    inputGate.open(queue);
    drive();
    EXPECT_TRUE(paused.isDone());
    EXPECT_FALSE(paused.exception());
    EXPECT_EQ(runner->snapshot().lastAudit->state, AuditState::failed);
    EXPECT_FALSE(Access::pausedTarget(*runner));
    EXPECT_TRUE(Access::manualRetries(*runner).empty());
    for (const auto& snapshot : published) EXPECT_FALSE(snapshot.isActive);
    advance(2 * H); // stopped: no timer runs
    EXPECT_EQ(inputReads.size(), 1u);
}

// ---- Clearing and generation switches ---------------------------------------------------------

TEST_F(RunnerProcessTest, ClearingErasesTheStoreAndTheAuditsOfItsHours) {
    startStopped();
    pass();
    ASSERT_TRUE(receipt(hour()));
    auto cleared = launch(runner->clear());
    drive();
    ASSERT_TRUE(cleared.isDone());
    ASSERT_FALSE(cleared.exception());
    EXPECT_FALSE(active(ten));
    EXPECT_EQ(receipt(hour()), std::nullopt);
    EXPECT_EQ(entries("runs"), 0u);
    EXPECT_EQ(entries("receipts"), 0u);
    const auto snapshot = runner->snapshot();
    EXPECT_FALSE(snapshot.isActive);
    EXPECT_EQ(snapshot.lastAudit, std::nullopt);
    EXPECT_EQ(snapshot.noticeCode, std::nullopt);

    // The erased sources stay erased: the store refuses the hour before anything is paid for.
    runner->start();
    pass();
    EXPECT_EQ(runner->snapshot().noticeCode, "store_unavailable");
    EXPECT_EQ(runner->snapshot().lastAudit, std::nullopt);
    EXPECT_EQ(analyses, 1);
}

// A purge that lands while a run is still in the model call: the run, cut short, writes nothing
// of its hour back into the emptied journal.
TEST_F(RunnerProcessTest, ARunCutShortByAPurgeDoesNotWriteItsHourBack) {
    startStopped();
    background.deferJobs = true;
    Platform::TaskHandle cleared;
    duringAnalysis = [&](const HourlyMemoryAuditCallback&, UnderstandingModelClient&) {
        cleared = launch(runner->clear());
        queue.runUntilIdle();
        while (background.runOne()) {
        }
    };
    pass();
    ASSERT_TRUE(cleared.isDone());
    EXPECT_FALSE(cleared.exception());
    EXPECT_EQ(receipt(hour()), std::nullopt);
    EXPECT_EQ(entries("runs"), 0u);
    EXPECT_EQ(entries("receipts"), 0u);
    EXPECT_FALSE(active(ten));
}

TEST_F(RunnerProcessTest, AFailedClearBlocksUntilAClearSucceeds) {
    startStopped();
    pass();
    fs::rename(root / "hourly-memory", root / "moved");
    auto cleared = launch(runner->clear());
    drive();
    EXPECT_TRUE(cleared.exception());
    EXPECT_EQ(runner->snapshot().noticeCode, "clear_failed");
    EXPECT_TRUE(receipt(hour())); // the journal goes only with the store
    try {
        runner->start();
        ADD_FAILURE() << "started";
    } catch (const HourlyMemoryRunnerError& error) {
        EXPECT_EQ(error.kind(), RunnerCase::clearing);
    }
    auto switched = launch(runner->replaceGeneration(id(2, 0x60)));
    auto paused = launch(runner->retryOnlyWhilePaused(hourAt(ten)));
    drive();
    EXPECT_EQ(runnerError(switched), RunnerCase::clearing);
    EXPECT_EQ(runnerError(paused), RunnerCase::inactive);

    fs::rename(root / "moved", root / "hourly-memory");
    auto again = launch(runner->clear());
    drive();
    EXPECT_FALSE(again.exception());
    EXPECT_EQ(runner->snapshot().noticeCode, std::nullopt);
    EXPECT_EQ(receipt(hour()), std::nullopt);
    EXPECT_NO_THROW(runner->start());
}

// A store error during a switch stops the runner, but a later switch may try again: the history
// is not lost to one passing failure.
TEST_F(RunnerProcessTest, AFailedGenerationSwitchCanBeTriedAgain) {
    makeRunner(true);
    runner->start();
    drive();
    const auto first = generation;
    const auto next = id(2, 0x60);
    fs::rename(root / "hourly-memory", root / "moved");
    auto failed = launch(runner->replaceGeneration(next));
    drive();
    EXPECT_TRUE(failed.exception());
    EXPECT_EQ(runner->snapshot().noticeCode, "generation_failed");
    EXPECT_FALSE(runner->snapshot().isActive);
    EXPECT_EQ(Access::generation(*runner), first);
    EXPECT_THROW(runner->start(), HourlyMemoryRunnerError);

    fs::rename(root / "moved", root / "hourly-memory");
    auto retried = launch(runner->replaceGeneration(next));
    drive();
    EXPECT_TRUE(retried.isDone());
    EXPECT_FALSE(retried.exception());
    EXPECT_EQ(Access::generation(*runner), next);
    EXPECT_EQ(runner->snapshot().noticeCode, std::nullopt);
    EXPECT_TRUE(active(ten)); // the history is still there
    generation = next;
    runner->start();
    drive();
    EXPECT_EQ(runner->snapshot().lastAudit->state, AuditState::reused);
}

TEST_F(RunnerProcessTest, SwitchingToTheCurrentGenerationChangesNothing) {
    startStopped();
    pass();
    const auto revision = runner->snapshot().revision;
    auto same = launch(runner->replaceGeneration(generation));
    drive();
    EXPECT_FALSE(same.exception());
    EXPECT_EQ(runner->snapshot().revision, revision);
    EXPECT_TRUE(runner->snapshot().lastAudit);
}

} // namespace
