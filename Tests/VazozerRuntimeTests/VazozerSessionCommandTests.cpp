#include <gtest/gtest.h>

#include "SessionHarness.hpp"

namespace {

using namespace SessionHarness;

using VazozerSessionCommandTests = SessionTest;

TEST_F(VazozerSessionCommandTests, StartIsRelayedAndRunningFollowsOnlyTheOwnersReport) {
    makeSession();
    session->attach(owner, availableReport(false));
    complete(session->start(true));
    EXPECT_EQ(owner->resumes, 1);
    EXPECT_FALSE(session->isRunning());
    EXPECT_TRUE(session->resumeAtLaunch());
    EXPECT_EQ(defaults->boolean(VazozerSession::resumeAtLaunchKey), true);

    session->receive(availableReport(true));
    EXPECT_TRUE(session->isRunning());
    complete(session->start(true)); // already running: nothing to ask
    EXPECT_EQ(owner->resumes, 1);

    complete(session->pause());
    EXPECT_EQ(owner->pauses, 1);
    EXPECT_TRUE(session->isRunning());
    EXPECT_FALSE(session->resumeAtLaunch());
    EXPECT_EQ(defaults->boolean(VazozerSession::resumeAtLaunchKey), false);
    session->receive(availableReport(false));
    EXPECT_FALSE(session->isRunning());
}

TEST_F(VazozerSessionCommandTests, ResumeAtLaunchChangesOnlyWhenTheOwnerCarriedTheCommandOut) {
    struct Case {
        const char* name;
        VazozerCommandOutcome outcome;
        bool rememberIntent;
        bool resumeAtLaunch;
    };
    const std::vector<Case> cases{
        {"applied", VazozerCommandOutcome::applied(), true, true},
        {"already applied", VazozerCommandOutcome::alreadyApplied(), true, true},
        {"applied without intent", VazozerCommandOutcome::applied(), false, false},
        {"refused", VazozerCommandOutcome::refused("vazozer_setup_required"), true, false},
        {"unacknowledged", VazozerCommandOutcome::unacknowledged("resume ack"), true, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        defaults = std::make_shared<Platform::InMemoryUserDefaults>();
        owner = std::make_shared<FakeOwner>(queue);
        owner->resumeOutcome = testCase.outcome;
        makeSession();
        session->attach(owner, availableReport(false));
        complete(session->start(testCase.rememberIntent));
        EXPECT_EQ(session->resumeAtLaunch(), testCase.resumeAtLaunch);
        EXPECT_EQ(defaults->boolean(VazozerSession::resumeAtLaunchKey).has_value(), testCase.resumeAtLaunch);
    }
}

TEST_F(VazozerSessionCommandTests, StartIsRefusedLocallyBeforeReachingTheOwner) {
    // Without permission: status and diagnostic only.
    trusted = false;
    makeSession();
    session->attach(owner, availableReport(false));
    complete(session->start(true));
    EXPECT_EQ(owner->resumes, 0);
    EXPECT_FALSE(session->lastError());
    EXPECT_EQ(session->lastStatus(), VazozerStatus::unavailable);
    ASSERT_EQ(session->diagnostics().size(), 1u);
    EXPECT_EQ(session->diagnostics()[0].code, "accessibility_denied");
    EXPECT_EQ(session->diagnostics()[0].message,
              "Allow Accessibility before starting. Screen recording is not required.");

    // The permission check runs again at each start.
    trusted = true;
    complete(session->start(true));
    EXPECT_EQ(owner->resumes, 1);
    EXPECT_TRUE(session->permissionGranted());
}

TEST_F(VazozerSessionCommandTests, WithoutAUsableOwnerStartAndClearShowTheAvailability) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string text;
    };
    const std::vector<Case> cases{
        {"never attached", [] {}, "No capture owner is attached to this session."},
        {"refused", [this] { session->attach(owner, VazozerOwnerReport::refused("Another instance owns capture.")); },
         "Another instance owns capture."},
        {"marked unavailable",
         [this] {
             session->attach(owner, availableReport(false));
             session->markOwnerUnavailable(VazozerOwnerReport::unavailable("The owner stopped."));
         },
         "The owner stopped."},
        {"released while reported available",
         [this] {
             session->attach(owner, availableReport(false));
             owner.reset();
         },
         "The owner is attached."},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        owner = std::make_shared<FakeOwner>(queue);
        const std::weak_ptr<FakeOwner> watched = owner;
        makeSession();
        testCase.arrange();

        complete(session->start(true));
        EXPECT_EQ(session->lastError(), testCase.text);
        session->historyClearDidFail("other");
        EXPECT_FALSE(complete(session->clearHistory()));
        EXPECT_EQ(session->lastError(), testCase.text);
        complete(session->pause());
        if (auto alive = watched.lock()) {
            EXPECT_EQ(alive->resumes + alive->clears + alive->pauses, 0);
        }
        EXPECT_FALSE(session->isRunning());
        tick(1);
        EXPECT_EQ(reader->reads(), 0u);
    }
}

TEST_F(VazozerSessionCommandTests, OutcomeTextsFollowTheCommandAndTheReason) {
    struct Case {
        VazozerCommandOutcome outcome;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases{
        {VazozerCommandOutcome::refused("pause_boundary_unpersisted"),
         "The pause boundary could not be recorded. Resume waits for it to be recorded so that paused time is not "
         "counted."},
        {VazozerCommandOutcome::refused("pause_boundary_unrecoverable"),
         "The pause boundary kept before the restart is unreadable. Resume stays refused; clear the history to start "
         "again without counting paused time."},
        {VazozerCommandOutcome::refused("accessibility_denied"), "Allow Accessibility before starting."},
        {VazozerCommandOutcome::refused("vazozer_setup_required"),
         "Open Tarvo to confirm your profile, choose local capture, and activate this computer."},
        {VazozerCommandOutcome::refused("invalid_exclusions"), "Fix and save the exclusions before resuming."},
        {VazozerCommandOutcome::refused("pending_effect:purge"),
         "A clear remained incomplete. Run the history clear again to resolve it before resuming."},
        {VazozerCommandOutcome::refused("purge_refused_locked"),
         "The clear was refused before any deletion; the sources are kept."},
        {VazozerCommandOutcome::refused("issued_before_restart"),
         "The owner restarted; read its state again before trying again."},
        {VazozerCommandOutcome::refused("issued_before_restart_2"),
         "The clear command was refused by the owner (issued_before_restart_2)."},
        {VazozerCommandOutcome::refused("mutation_adapter_unwired"),
         "The clear command was refused by the owner (mutation_adapter_unwired)."},
        {VazozerCommandOutcome::refused(), "The clear command was refused by the owner."},
        {VazozerCommandOutcome::interrupted(),
         "The clear was interrupted: the outcome of its effect is unknown. A new explicit clear can resolve this "
         "state."},
        {VazozerCommandOutcome::interrupted("pause_boundary_unpersisted"), std::nullopt},
        {VazozerCommandOutcome::unacknowledged("clear ack after 5 s"),
         "No acknowledgement from the owner for the clear command (clear ack after 5 s). It is not considered "
         "applied."},
        {VazozerCommandOutcome::alreadyApplied(), std::nullopt},
    };
    makeSession();
    session->attach(owner, availableReport(false));
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.text.value_or("no message"));
        owner->clearOutcome = testCase.outcome;
        session->historyDidClear(); // clears lastError
        EXPECT_FALSE(complete(session->clearHistory()));
        EXPECT_EQ(session->lastError(), testCase.text);
    }
}

TEST_F(VazozerSessionCommandTests, EachCommandNamesItselfInItsTexts) {
    owner->resumeOutcome = VazozerCommandOutcome::unacknowledged("resume ack");
    owner->pauseOutcome = VazozerCommandOutcome::interrupted("boundary");
    makeSession();
    session->attach(owner, availableReport(false));
    complete(session->start(true));
    EXPECT_EQ(session->lastError(),
              "No acknowledgement from the owner for the resume command (resume ack). It is not considered applied.");

    session->setResumeAtLaunch(true);
    session->receive(availableReport(true));
    complete(session->pause());
    EXPECT_EQ(session->lastError(),
              "The pause was interrupted: the outcome of its effect is unknown. A new explicit clear can resolve this "
              "state.");
    EXPECT_TRUE(session->resumeAtLaunch()); // an interrupted pause does not turn it off
}

TEST_F(VazozerSessionCommandTests, AppliedOutcomesLeaveTheLastErrorAndAClearAnswersTrueOnlyWhenApplied) {
    makeSession();
    session->attach(owner, availableReport(false));
    session->historyClearDidFail("Deletion failed.");
    EXPECT_TRUE(complete(session->clearHistory()));
    EXPECT_EQ(session->lastError(), "Deletion failed.");
    owner->clearOutcome = VazozerCommandOutcome::alreadyApplied();
    EXPECT_FALSE(complete(session->clearHistory()));
    EXPECT_EQ(owner->clears, 2);
}

TEST_F(VazozerSessionCommandTests, OneUserCommandAtATime) {
    owner->commandDelay = 1;
    makeSession();
    session->attach(owner, availableReport(false));
    Platform::spawn(queue, session->start(true));
    queue.runUntilIdle();
    ASSERT_EQ(owner->resumes, 1);

    EXPECT_FALSE(complete(session->clearHistory()));
    complete(session->start(true));
    EXPECT_EQ(owner->clears, 0);
    EXPECT_EQ(owner->resumes, 1);
    EXPECT_FALSE(session->lastError());

    queue.advance(1);
    EXPECT_TRUE(session->resumeAtLaunch());
    session->receive(availableReport(true));
    Platform::spawn(queue, session->pause());
    queue.runUntilIdle();
    complete(session->pause());
    EXPECT_EQ(owner->pauses, 1);
    queue.advance(1);
    owner->commandDelay = 0;
    complete(session->pause());
    EXPECT_EQ(owner->pauses, 2);
}

TEST_F(VazozerSessionCommandTests, PauseWhilePausedDoesNothing) {
    makeSession();
    session->attach(owner, availableReport(false));
    session->setResumeAtLaunch(true);
    complete(session->pause());
    EXPECT_EQ(owner->pauses, 0);
    EXPECT_FALSE(session->lastError());
    EXPECT_TRUE(session->resumeAtLaunch());
}

TEST_F(VazozerSessionCommandTests, AnOwnerThatThrowsInsteadOfAnsweringDoesNotBlockLaterCommands) {
    owner->commandsThrow = true;
    makeSession();
    session->attach(owner, availableReport(false));
    complete(session->start(true));
    EXPECT_EQ(session->lastError(),
              "The resume was interrupted: the outcome of its effect is unknown. A new explicit clear can resolve this "
              "state.");
    EXPECT_FALSE(session->resumeAtLaunch());

    owner->commandsThrow = false;
    complete(session->start(true));
    EXPECT_EQ(owner->resumes, 2);
    EXPECT_TRUE(session->resumeAtLaunch());
}

TEST_F(VazozerSessionCommandTests, APauseDoesNotCancelTheReadInProgress) {
    startCapturing(false);
    session->scheduleRead();
    queue.runUntilIdle();
    ASSERT_EQ(background.pending(), 1u);
    complete(session->pause());
    session->receive(availableReport(false));
    settle();
    // The owner, not the session, decides at commit time whether a read begun before the pause counts.
    EXPECT_EQ(owner->committed.size(), 1u);
    EXPECT_FALSE(session->isRunning());
}

} // namespace
