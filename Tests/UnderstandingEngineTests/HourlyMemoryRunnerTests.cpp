#include <cmath>
#include <limits>

#include "HourlyRunnerHarness.hpp"

using namespace HourlyRunnerHarness;

namespace {

using RunnerCase = HourlyMemoryRunnerError::Case;

TEST_F(RunnerTest, ANewRunnerIsStoppedAndSilentAndABadConfigurationCreatesNothing) {
    auto bad = configuration(true);
    bad.pageSize = 257;
    try {
        (void)make(bad);
        ADD_FAILURE() << "accepted";
    } catch (const HourlyMemoryRunnerError& error) {
        EXPECT_EQ(error.kind(), RunnerCase::invalidConfiguration);
    }
    EXPECT_FALSE(fs::exists(root / "audit"));

    makeRunner(true);
    drive();
    const auto snapshot = runner->snapshot();
    EXPECT_EQ(snapshot.revision, 0u);
    EXPECT_FALSE(snapshot.isActive);
    EXPECT_TRUE(published.empty());
    EXPECT_TRUE(inputReads.empty());
    EXPECT_EQ(runner->latestAudit(hourAt(ten), fingerprint(hour())), std::nullopt);
}

TEST_F(RunnerTest, StartAndStopPublishEveryChangeOnce) {
    makeRunner(false);
    runner->start();
    EXPECT_EQ(runner->snapshot().revision, 1u);
    EXPECT_TRUE(runner->snapshot().isActive);
    runner->start(); // already running: no change, nothing published
    EXPECT_EQ(published.size(), 1u);
    drive();
    EXPECT_TRUE(inputReads.empty()); // without automatic scheduling nothing runs by itself

    runner->stop();
    runner->stop(); // a stopped runner still moves to a new epoch and publishes
    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(published.back().revision, 3u);
    EXPECT_FALSE(published.back().isActive);
}

// The first pass runs at start; the next is due 30 s after the next boundary and takes the hour
// that has just closed.
TEST_F(RunnerTest, PassesRunAtStartAndThirtySecondsAfterEachBoundary) {
    makeRunner(true);
    runner->start();
    drive();
    EXPECT_EQ(runningHours(), std::vector<double>{ten});
    ASSERT_TRUE(runner->snapshot().lastAudit);
    EXPECT_EQ(runner->snapshot().lastAudit->state, AuditState::accepted);
    EXPECT_EQ(active(ten)->state, HourlyMemoryState::current);
    EXPECT_EQ(pageRequests, (std::vector<std::pair<double, std::int64_t>>{{ten, 24}}));
    EXPECT_EQ(runner->snapshot().vuvoRunAt, hourAt(ten + 2 * H + 30));
    EXPECT_FALSE(runner->snapshot().runningHour);

    advance(3598);
    EXPECT_EQ(runningHours().size(), 1u);
    advance(1);
    EXPECT_EQ(runningHours(), (std::vector<double>{ten, ten + H}));
    const auto audit = *runner->snapshot().lastAudit;
    EXPECT_EQ(audit.state, AuditState::localEmpty);
    EXPECT_EQ(audit.freshnessSeconds(), 30);
    EXPECT_EQ(clientsMade, 1); // the empty hour needed no client
    EXPECT_EQ(runner->snapshot().vuvoRunAt, hourAt(ten + 3 * H + 30));
}

// While backlog remains, passes follow each other a second apart, each within its hour budget,
// newest hour first.
TEST_F(RunnerTest, CatchUpWalksTheBacklogOncePageByPageNewestFirst) {
    pages = [](double start) {
        std::vector<double> older;
        for (double h = start - H; h >= ten - 5 * H && older.size() < 3; h -= H) older.push_back(h);
        return older;
    };
    auto value = configuration(true);
    value.maximumHoursPerPass = 2;
    runner = make(value);
    runner->start();
    drive();
    EXPECT_EQ(runningHours(), (std::vector<double>{ten, ten - H}));
    EXPECT_EQ(runner->snapshot().vuvoRunAt, clock.now().addingSeconds(1));

    advance(1); // latest closed hour is current (not charged), then two backlog hours
    EXPECT_EQ(runningHours(), (std::vector<double>{ten, ten - H, ten, ten - 2 * H, ten - 3 * H}));
    advance(1);
    advance(1);
    EXPECT_EQ(runningHours(),
              (std::vector<double>{ten, ten - H, ten, ten - 2 * H, ten - 3 * H, ten, ten - 4 * H, ten - 5 * H, ten}));
    std::vector<double> starts;
    for (const auto& request : pageRequests) starts.push_back(request.first);
    EXPECT_EQ(starts, (std::vector<double>{ten, ten - 3 * H, ten - 5 * H}));
    EXPECT_TRUE(Access::backlogFinished(*runner));
    // Caught up: back to the hourly due time, and the provider is not asked again.
    EXPECT_EQ(runner->snapshot().vuvoRunAt, hourAt(ten + 2 * H + 30));
    advance(3600);
    EXPECT_EQ(pageRequests.size(), 3u);
}

// The wait is measured on the clock that counts through a suspend: a computer that slept past
// the due time runs the pass soon after it wakes, not an hour of awake time later.
TEST_F(RunnerTest, ASuspendThatOutlastsTheWaitRunsThePassOnWaking) {
    makeRunner(true);
    runner->start();
    drive();
    ASSERT_EQ(runner->snapshot().vuvoRunAt, hourAt(ten + 2 * H + 30));

    clock.suspend(2 * H); // wall clock 13:00:31, the queue's monotonic timers did not move
    drive();
    EXPECT_EQ(runningHours(), std::vector<double>{ten});
    advance(HourlyMemoryRunner::suspendCheckSeconds);
    EXPECT_EQ(runningHours(), (std::vector<double>{ten, ten + 2 * H}));
}

TEST_F(RunnerTest, AWallClockJumpDoesNotChangeAWaitAlreadyBegun) {
    makeRunner(true);
    runner->start();
    drive();
    clock.setNow(clock.now().addingSeconds(-1800)); // back half an hour: 10:30:31
    advance(3598);
    EXPECT_EQ(runningHours(), std::vector<double>{ten});
    advance(1); // the wait kept its length: the pass runs at 11:30:30 by the new wall clock
    EXPECT_EQ(runningHours(), (std::vector<double>{ten, ten}));
    // The next due time comes from the new wall-clock time: 12:00:30, half an hour away.
    EXPECT_EQ(runner->snapshot().vuvoRunAt, hourAt(ten + 2 * H + 30));
    advance(1799);
    EXPECT_EQ(runningHours().size(), 2u);
    advance(1);
    EXPECT_EQ(runningHours(), (std::vector<double>{ten, ten, ten + H}));
}

TEST_F(RunnerTest, StopEndsTheTimerDuringItsSleep) {
    makeRunner(true);
    runner->start();
    drive();
    EXPECT_TRUE(runner->snapshot().vuvoRunAt);
    runner->stop();
    EXPECT_FALSE(runner->snapshot().vuvoRunAt);
    advance(2 * H);
    EXPECT_EQ(runningHours(), std::vector<double>{ten});
    EXPECT_EQ(queue.pendingTimerCount(), 0u);
}

TEST_F(RunnerTest, CommitsMarkTheirHourAndTheNeighbourWithinAMinute) {
    makeRunner(false);
    const struct {
        double offset;
        std::set<double> hours;
    } rows[] = {
        {59, {ten - H, ten}},
        {60, {ten - H, ten}},
        {61, {ten}},
        {3539, {ten}},
        {3540, {ten, ten + H}},
        {std::numeric_limits<double>::quiet_NaN(), {}},
        {std::numeric_limits<double>::infinity(), {}},
    };
    for (const auto& row : rows) {
        Access::dirty(*runner).clear();
        Access::revisions(*runner).clear();
        runner->markCommitted({hourAt(ten + row.offset)});
        EXPECT_EQ(Access::dirty(*runner), row.hours) << row.offset;
    }
    Access::dirty(*runner).clear();
    Access::revisions(*runner).clear();
    runner->markCommitted({hourAt(ten + 600), hourAt(ten + 1200)});
    runner->markCommitted({hourAt(ten + 1800)});
    EXPECT_EQ(Access::revisions(*runner).at(ten), 3u);
    EXPECT_TRUE(published.empty());
}

TEST_F(RunnerTest, TheDirtySetKeepsTheLatest4096HoursAndTheRunningOne) {
    makeRunner(false);
    const double oldest = ten - 5000 * H;
    Access::runningHour(*runner) = oldest;
    Access::cursor(*runner) = ten - 10 * H;
    Access::backlogFinished(*runner) = true;
    std::vector<Platform::Date> commits;
    for (int i = 0; i < 4097; ++i) commits.push_back(hourAt(oldest + i * H + 1800));
    runner->markCommitted(commits);

    const auto& dirty = Access::dirty(*runner);
    EXPECT_EQ(dirty.size(), 4097u); // 4,096 latest plus the running hour
    EXPECT_TRUE(dirty.contains(oldest));
    EXPECT_TRUE(dirty.contains(oldest + H));
    EXPECT_EQ(Access::revisions(*runner).size(), 4097u);
    EXPECT_FALSE(Access::cursor(*runner));
    EXPECT_FALSE(Access::backlogFinished(*runner));

    Access::runningHour(*runner).reset();
    runner->markCommitted({hourAt(oldest + 4097 * H + 1800)});
    EXPECT_EQ(Access::dirty(*runner).size(), 4096u);
    EXPECT_FALSE(Access::dirty(*runner).contains(oldest));
    EXPECT_FALSE(Access::dirty(*runner).contains(oldest + H));
    EXPECT_FALSE(Access::revisions(*runner).contains(oldest));
    EXPECT_EQ(Access::revisions(*runner).size(), 4096u);
}

TEST_F(RunnerTest, ACommitToAClosedHourStartsAPassAtOnce) {
    makeRunner(true);
    runner->start();
    drive();
    const auto reads = inputReads.size();

    runner->markCommitted({hourAt(ten + H + 20 * 60)}); // the hour in progress only
    drive();
    EXPECT_EQ(inputReads.size(), reads);

    runner->markCommitted({hourAt(ten + 1800)});
    drive();
    EXPECT_GT(inputReads.size(), reads);
    EXPECT_FALSE(Access::dirty(*runner).contains(ten)); // read again, still current, acknowledged
    EXPECT_TRUE(Access::dirty(*runner).contains(ten + H));
}

// Latest closed hour first, then retries, then changed hours, each newest first, then backlog.
TEST_F(RunnerTest, TheChooserTakesRetriesThenChangedHoursThenTheBacklog) {
    clock.setNow(hourAt(ten + 3 * H + 31)); // latest closed: 12:00
    pages = [](double start) { return start == ten + 2 * H ? std::vector<double>{ten - 3 * H} : std::vector<double>{}; };
    makeRunner(false);
    runner->start();
    Access::manualRetries(*runner) = {ten - H, ten + H, ten + 3 * H};
    Access::dirty(*runner) = {ten - 2 * H, ten, ten + 3 * H};
    launch(runner->runDue());
    drive();
    // 13:00 (still open) waits, whether asked for again or changed.
    EXPECT_EQ(runningHours(), (std::vector<double>{ten + 2 * H, ten + H, ten - H, ten, ten - 2 * H, ten - 3 * H}));
    EXPECT_TRUE(Access::manualRetries(*runner).contains(ten + 3 * H));
    EXPECT_TRUE(Access::dirty(*runner).contains(ten + 3 * H));
}

TEST_F(RunnerTest, PagesThatBreakTheRulesEndThePassAndAreAskedForAgain) {
    const auto hours = [](std::initializer_list<double> offsets) {
        std::vector<double> values;
        for (const double offset : offsets) values.push_back(ten + offset);
        return values;
    };
    std::vector<double> tooLong;
    for (int i = 1; i <= 25; ++i) tooLong.push_back(ten - i * H);
    const struct {
        const char* name;
        std::vector<double> page;
    } rows[] = {
        {"25 entries", tooLong},
        {"contains start", hours({0, -H})},
        {"ascending", hours({-2 * H, -H})},
        {"duplicate", hours({-H, -H})},
        {"off the hour", hours({-H / 2})},
        {"not finite", {std::numeric_limits<double>::quiet_NaN()}},
    };
    for (const auto& row : rows) {
        makeRunner(false);
        runner->start();
        pageRequests.clear();
        pages = [&](double) { return row.page; };
        launch(runner->runDue());
        drive();
        EXPECT_EQ(runner->snapshot().noticeCode, "runner_unavailable") << row.name;
        EXPECT_FALSE(Access::cursor(*runner)) << row.name;
        pages = {};
        launch(runner->runDue());
        drive();
        ASSERT_EQ(pageRequests.size(), 2u) << row.name;
        EXPECT_EQ(pageRequests[1].first, ten) << row.name;
        EXPECT_EQ(runner->snapshot().noticeCode, std::nullopt) << row.name;
        runner->stop();
        drive();
        runner.reset();
    }
}

TEST_F(RunnerTest, APageOfHoursAlreadySeenFetchesTheNextPageInTheSameCall) {
    makeRunner(false);
    runner->start();
    Access::dirty(*runner) = {ten - H};
    pages = [](double start) {
        if (start == ten) return std::vector<double>{ten - H};
        if (start == ten - H) return std::vector<double>{ten - 2 * H};
        return std::vector<double>{};
    };
    launch(runner->runDue());
    drive();
    EXPECT_EQ(runningHours(), (std::vector<double>{ten, ten - H, ten - 2 * H}));
}

TEST_F(RunnerTest, RetryHoursMustBeClosedHourStarts) {
    clock.setNow(hourAt(ten + H + 20));
    makeRunner(false);
    runner->start();
    auto early = launch(runner->retry(hourAt(ten)));
    drive();
    EXPECT_EQ(runnerError(early), RunnerCase::invalidHour);
    for (const double bad : {ten + 1800, std::numeric_limits<double>::quiet_NaN()}) {
        auto handle = launch(runner->retryOnly(hourAt(bad)));
        drive();
        EXPECT_EQ(runnerError(handle), RunnerCase::invalidHour) << bad;
    }
    EXPECT_TRUE(Access::manualRetries(*runner).empty());

    clock.setNow(hourAt(ten + H + 31));
    auto accepted = launch(runner->retry(hourAt(ten)));
    drive();
    EXPECT_TRUE(accepted.isDone());
    EXPECT_FALSE(accepted.exception());
    EXPECT_EQ(runner->snapshot().lastAudit->state, AuditState::accepted);
}

TEST_F(RunnerTest, RetriesNeedARunningRunner) {
    makeRunner(false);
    auto retry = launch(runner->retry(hourAt(ten)));
    auto only = launch(runner->retryOnly(hourAt(ten)));
    drive();
    EXPECT_EQ(runnerError(retry), RunnerCase::inactive);
    EXPECT_EQ(runnerError(only), RunnerCase::inactive);
    launch(runner->runDue()); // nothing to join or start
    drive();
    EXPECT_TRUE(inputReads.empty());
}

} // namespace
