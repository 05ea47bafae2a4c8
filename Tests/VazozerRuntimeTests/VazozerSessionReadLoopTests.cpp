#include <gtest/gtest.h>

#include "SessionHarness.hpp"
#include "VazozerCore/VazozerJournal.hpp"

namespace {

using namespace SessionHarness;
using Notification = Platform::Workspace::Notification;

using VazozerSessionReadLoopTests = SessionTest;

const std::string recordFailedText = "The observation could not be recorded. Capture is stopped to avoid silent losses.";

TEST_F(VazozerSessionReadLoopTests, TickerReadsAtOnceThenEveryHalfSecondUntilTheOwnerStopsCapture) {
    startCapturing();
    EXPECT_TRUE(session->isRunning());
    EXPECT_EQ(reader->reads(), 1u);

    tick(0.25);
    EXPECT_EQ(reader->reads(), 1u);
    tick(0.25);
    EXPECT_EQ(reader->reads(), 2u);
    for (int i = 0; i < 4; ++i) tick();
    EXPECT_EQ(reader->reads(), 6u);

    session->receive(availableReport(false));
    EXPECT_FALSE(session->isRunning());
    tick(5);
    EXPECT_EQ(reader->reads(), 6u);
    EXPECT_EQ(queue.pendingTimerCount(), 0u);
}

TEST_F(VazozerSessionReadLoopTests, AReadStillRunningAtATickIsNotDoubled) {
    startCapturing();
    ASSERT_EQ(reader->reads(), 1u);
    queue.advance(0.5); // the second read is admitted and waits for the pool
    ASSERT_EQ(background.pending(), 1u);
    queue.advance(0.5); // this tick finds the read in progress
    queue.advance(0.5);
    EXPECT_EQ(owner->admissions, 2);
    settle();
    EXPECT_EQ(reader->reads(), 2u);
    tick();
    EXPECT_EQ(reader->reads(), 3u);
}

TEST_F(VazozerSessionReadLoopTests, SuspendingStopsTheReadInProgressAndDropsItsResult) {
    startCapturing();
    ASSERT_EQ(reader->reads(), 1u);
    queue.advance(0.5); // the second read is admitted and waits for the pool
    ASSERT_EQ(background.pending(), 1u);
    const auto recordsBefore = session->records().size();

    session->suspendReading();
    settle();
    ASSERT_EQ(reader->reads(), 2u);
    EXPECT_FALSE(reader->stopsRequested[0]);
    EXPECT_TRUE(reader->stopsRequested[1]);
    EXPECT_EQ(session->records().size(), recordsBefore);
    EXPECT_FALSE(session->isRunning());
}

TEST_F(VazozerSessionReadLoopTests, ABurstOfDesktopEventsCostsOneRead) {
    workspace.setFrontmostApplication(Platform::RunningApplication{42, "org.example.Editor", "Editor"});
    startCapturing(true, true);
    ASSERT_EQ(reader->reads(), 1u);
    EXPECT_GT(workspace.observerCount(), 0u);

    for (int i = 0; i < 5; ++i) workspace.post(Notification::didActivateApplication);
    settle();
    EXPECT_EQ(reader->reads(), 2u);
    EXPECT_EQ(owner->admissions, 2);

    session->receive(availableReport(false));
    EXPECT_EQ(workspace.observerCount(), 0u);
    workspace.post(Notification::didWake);
    settle();
    EXPECT_EQ(reader->reads(), 2u);
}

TEST_F(VazozerSessionReadLoopTests, WithoutAutomaticSchedulingOnlyAnExclusionUpdateTriggersARead) {
    startCapturing(false);
    tick(5);
    EXPECT_TRUE(session->isRunning());
    EXPECT_EQ(reader->reads(), 0u);

    complete(session->updateExclusions({}, {"example.com"}));
    settle();
    EXPECT_EQ(reader->reads(), 1u);
    EXPECT_EQ(reader->policies[0].excludedDomains, std::set<std::string>{"example.com"});
}

TEST_F(VazozerSessionReadLoopTests, SamplingDiagnosticsReportGapsAboveOneSecondBetweenReadStarts) {
    int content = 0;
    reader->next = [&](std::size_t) { return captured("text " + std::to_string(content++)); };
    startCapturing(false);

    readAfter(0);
    readAfter(0.4);
    readAfter(1.25);
    ASSERT_EQ(owner->committed.size(), 3u);
    const std::vector<std::string> withoutGap{"source.read", "text.sample", "sampled_vazozer"};
    const std::vector<std::string> withGap{"source.read", "text.sample", "sampled_vazozer", "sampling_gap_ms"};
    EXPECT_EQ(codes(owner->committed[0].diagnostics), withoutGap);
    EXPECT_EQ(codes(owner->committed[1].diagnostics), withoutGap);
    EXPECT_EQ(codes(owner->committed[2].diagnostics), withGap);
    EXPECT_EQ(owner->committed[2].diagnostics.back().count, 1250);
    EXPECT_EQ(owner->committed[2].diagnostics.back().message, "Interval between the starts of the last two reads (ms).");
    // Published: the snapshot's diagnostics first, then the result's, then the sampling list.
    EXPECT_EQ(codes(session->diagnostics()),
              (std::vector<std::string>{"text.sample", "source.read", "sampled_vazozer", "sampling_gap_ms"}));
    EXPECT_EQ(session->diagnostics()[2].message,
              "Reads on AX events and a check every 500 ms. Changes between two reads can be missed.");

    // A new start measures no gap for its first read.
    session->receive(availableReport(false));
    session->receive(availableReport(true));
    readAfter(3);
    EXPECT_EQ(codes(owner->committed.back().diagnostics), withoutGap);
}

TEST_F(VazozerSessionReadLoopTests, RepeatedStateIsWrittenAtMostEveryFifteenSeconds) {
    startCapturing(false);

    readAfter(0);
    readAfter(5);
    readAfter(5);
    ASSERT_EQ(owner->committed.size(), 2u);
    EXPECT_EQ(owner->committed[0].status, VazozerStatus::captured);
    EXPECT_EQ(owner->committed[1].status, VazozerStatus::unchanged);
    EXPECT_EQ(owner->committed[1].referenceID, owner->committed[0].id);
    EXPECT_FALSE(owner->committed[1].snapshot);
    EXPECT_EQ(owner->discarded.size(), 1u);
    EXPECT_EQ(session->lastStatus(), VazozerStatus::unchanged);
    EXPECT_EQ(session->records().size(), 2u);
    EXPECT_EQ(session->totalObservations(), 1);
    EXPECT_EQ(successes.size(), 1u);

    readAfter(9.9); // 14.9 s after the unchanged record
    EXPECT_EQ(owner->committed.size(), 2u);
    readAfter(0.1);
    ASSERT_EQ(owner->committed.size(), 3u);
    EXPECT_EQ(owner->committed[2].status, VazozerStatus::unchanged);
    EXPECT_EQ(session->totalObservations(), 1);
}

TEST_F(VazozerSessionReadLoopTests, AlternatingContentIsWrittenAtEveryRead) {
    reader->next = [](std::size_t number) { return captured(number % 2 == 1 ? "A" : "B"); };
    startCapturing(false);
    for (int i = 0; i < 4; ++i) readAfter(0.5);

    ASSERT_EQ(owner->committed.size(), 4u);
    EXPECT_EQ(owner->committed[2].status, VazozerStatus::unchanged);
    EXPECT_EQ(owner->committed[2].referenceID, owner->committed[0].id);
    EXPECT_EQ(owner->committed[3].referenceID, owner->committed[1].id);
    EXPECT_TRUE(owner->discarded.empty());
}

TEST_F(VazozerSessionReadLoopTests, RepeatedRefusalsFollowTheSameRule) {
    reader->next = [](std::size_t) {
        return ReadResult{.status = VazozerStatus::excluded,
                          .diagnostics = {VazozerDiagnostic{"excluded.app", "Excluded.", std::nullopt}}};
    };
    startCapturing(false);
    readAfter(0);
    readAfter(1);
    readAfter(14.5);
    ASSERT_EQ(owner->committed.size(), 2u);
    EXPECT_EQ(owner->committed[1].status, VazozerStatus::excluded);
    EXPECT_EQ(owner->discarded.size(), 1u);
}

TEST_F(VazozerSessionReadLoopTests, CommittedRecordsAreListedNewestFirstAndCappedAtThreeHundred) {
    int content = 0;
    reader->next = [&](std::size_t) { return captured("text " + std::to_string(content++)); };
    startCapturing(false);
    for (int i = 0; i < 301; ++i) readAfter(0.5);

    ASSERT_EQ(owner->committed.size(), 301u);
    ASSERT_EQ(session->records().size(), 300u);
    EXPECT_EQ(session->records().front().id, owner->committed[300].id);
    EXPECT_EQ(session->records().back().id, owner->committed[1].id);
    EXPECT_EQ(session->totalObservations(), 301);
    EXPECT_EQ(successes.size(), 301u);
}

TEST_F(VazozerSessionReadLoopTests, TheOwnerReceivesTheJournalBytesOfTheCommittedRecord) {
    startCapturing(false);
    session->scheduleRead();
    settle();
    ASSERT_EQ(owner->committed.size(), 1u);
    EXPECT_EQ(owner->encodings[0], VazozerCore::VazozerJournal::encode(owner->committed[0]));
    EXPECT_EQ(owner->tickets[0].epoch, 7u);
    EXPECT_EQ(owner->pendingCommandRuns, 1);
    EXPECT_EQ(session->records()[0], owner->committed[0]);
    EXPECT_EQ(successes, std::vector<Platform::Date>{owner->committed[0].timestamp});
}

TEST_F(VazozerSessionReadLoopTests, SourcesExcludedByThePolicyAreRecordedWithoutText) {
    struct Case {
        const char* name;
        ReadResult result;
    };
    const std::vector<Case> cases{
        {"own application", ReadResult{VazozerStatus::captured, snapshotOf("secret", "sh.tarvo.vuvo"), {}}},
        {"excluded application", ReadResult{VazozerStatus::captured, snapshotOf("secret", "com.example.Vault"), {}}},
        {"excluded domain", ReadResult{VazozerStatus::captured,
                                       snapshotOf("secret", "org.example.Browser", "https://mail.example.com/inbox"),
                                       {}}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        owner = std::make_shared<FakeOwner>(queue);
        startCapturing(false);
        complete(session->updateExclusions({"com.example.Vault"}, {"example.com"}));
        reader->next = [&](std::size_t) { return testCase.result; };
        settle();

        ASSERT_EQ(owner->committed.size(), 1u);
        const auto& record = owner->committed[0];
        EXPECT_EQ(record.status, VazozerStatus::excluded);
        EXPECT_FALSE(record.snapshot);
        EXPECT_EQ(codes(record.diagnostics), (std::vector<std::string>{"policy_recheck", "sampled_vazozer"}));
        EXPECT_EQ(record.diagnostics[0].message, "The source is excluded by the current policy.");
        EXPECT_EQ(session->lastStatus(), VazozerStatus::excluded);
        EXPECT_EQ(owner->encodings[0].find("secret"), std::string::npos);
    }
}

TEST_F(VazozerSessionReadLoopTests, ASnapshotOutsideACapturedResultIsDropped) {
    reader->next = [](std::size_t) {
        return ReadResult{VazozerStatus::error, snapshotOf("stray"), {VazozerDiagnostic{"ax.failed", "F.", {}}}};
    };
    startCapturing(false);
    session->scheduleRead();
    settle();
    ASSERT_EQ(owner->committed.size(), 1u);
    EXPECT_EQ(owner->committed[0].status, VazozerStatus::error);
    EXPECT_FALSE(owner->committed[0].snapshot);
    EXPECT_EQ(codes(session->diagnostics()), (std::vector<std::string>{"ax.failed", "sampled_vazozer"}));
}

TEST_F(VazozerSessionReadLoopTests, AnExclusionUpdateDuringTheReadDropsIt) {
    startCapturing(false);
    session->scheduleRead();
    queue.runUntilIdle();
    ASSERT_EQ(background.pending(), 1u);

    complete(session->updateExclusions({}, {"example.org"}));
    settle();
    EXPECT_EQ(owner->discarded.size(), 1u);
    EXPECT_TRUE(owner->committed.empty());
    EXPECT_TRUE(session->records().empty());
    EXPECT_EQ(session->lastStatus(), VazozerStatus::unavailable);
    EXPECT_TRUE(session->diagnostics().empty());

    // The update's own trigger found the read busy; the next read uses the new lists.
    EXPECT_EQ(reader->reads(), 1u);
    readAfter(0.5);
    ASSERT_EQ(reader->reads(), 2u);
    EXPECT_EQ(reader->policies[1].excludedDomains, std::set<std::string>{"example.org"});
    EXPECT_EQ(owner->committed.size(), 1u);
}

TEST_F(VazozerSessionReadLoopTests, AChangeWhileTheOwnerProcessesItsCommandsDropsTheRecord) {
    struct Case {
        const char* name;
        std::function<Platform::Task<void>()> meanwhile;
        bool permissionAfter;
    };
    const std::vector<Case> cases{
        {"exclusions updated", [this] { return session->updateExclusions({"com.example.Other"}, {}); }, true},
        {"permission withdrawn",
         [this]() -> Platform::Task<void> {
             trusted = false;
             co_return;
         },
         false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        trusted = true;
        owner = std::make_shared<FakeOwner>(queue);
        owner->duringPendingCommands = testCase.meanwhile;
        startCapturing(false);
        session->scheduleRead();
        settle();

        EXPECT_EQ(owner->pendingCommandRuns, 1);
        EXPECT_TRUE(owner->committed.empty());
        EXPECT_EQ(owner->discarded.size(), 1u);
        EXPECT_TRUE(session->records().empty());
        EXPECT_EQ(session->permissionGranted(), testCase.permissionAfter);
        EXPECT_FALSE(session->lastError());
    }
}

TEST_F(VazozerSessionReadLoopTests, PermissionLostDuringTheReadStopsCaptureAndAsksForAPause) {
    startCapturing();
    ASSERT_EQ(owner->committed.size(), 1u);
    queue.advance(0.5);
    ASSERT_EQ(background.pending(), 1u);
    trusted = false;
    settle();

    EXPECT_FALSE(session->isRunning());
    EXPECT_FALSE(session->permissionGranted());
    EXPECT_EQ(owner->discarded.size(), 1u);
    EXPECT_EQ(owner->committed.size(), 1u);
    EXPECT_EQ(owner->pauses, 1);
    EXPECT_EQ(session->lastStatus(), VazozerStatus::unavailable);
    ASSERT_EQ(session->diagnostics().size(), 1u);
    EXPECT_EQ(session->diagnostics()[0].code, "accessibility_denied");
    EXPECT_EQ(session->diagnostics()[0].message, "The Accessibility permission is missing or was revoked.");
    tick(2);
    EXPECT_EQ(reader->reads(), 2u);
}

TEST_F(VazozerSessionReadLoopTests, CaptureReportedWithoutPermissionEndsAtTheFirstRead) {
    trusted = false;
    startCapturing();
    EXPECT_FALSE(session->isRunning());
    EXPECT_EQ(reader->reads(), 0u);
    EXPECT_EQ(owner->admissions, 0);
    EXPECT_EQ(owner->pauses, 1);
    EXPECT_EQ(session->lastStatus(), VazozerStatus::unavailable);
    EXPECT_EQ(codes(session->diagnostics()), std::vector<std::string>{"accessibility_denied"});
}

TEST_F(VazozerSessionReadLoopTests, FailedRecordsStopCaptureAndAskForOnePause) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::size_t discards;
    };
    const auto unavailable = [](std::size_t) { return ReadResult{VazozerStatus::unavailable, {}, {}}; };
    const std::vector<Case> cases{
        {"commit raises", [this] { owner->commitThrows = true; }, 0},
        {"discard of a repetition raises",
         [&, this] {
             reader->next = unavailable;
             readAfter(0); // written; the next read repeats it
             owner->discardThrows = true;
         },
         1},
        {"content that cannot be encoded", [this] { reader->next = [](std::size_t) { return captured("bad \xff"); }; },
         0},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        owner = std::make_shared<FakeOwner>(queue);
        reader = std::make_shared<FakeReader>();
        successes.clear();
        startCapturing(false);
        testCase.arrange();
        const auto recordsBefore = session->records();
        readAfter(1);

        EXPECT_FALSE(session->isRunning());
        EXPECT_EQ(session->lastStatus(), VazozerStatus::error);
        EXPECT_EQ(session->lastError(), recordFailedText);
        ASSERT_EQ(session->diagnostics().size(), 1u);
        EXPECT_EQ(session->diagnostics()[0].code, "journal_write_failed");
        EXPECT_EQ(session->diagnostics()[0].message, "The local recording failed; no success is announced.");
        EXPECT_EQ(owner->pauses, 1);
        EXPECT_EQ(owner->discarded.size(), testCase.discards);
        EXPECT_EQ(session->records(), recordsBefore);
        EXPECT_EQ(session->totalObservations(), 0);
        EXPECT_TRUE(successes.empty());
        tick(2);
        EXPECT_EQ(reader->reads(), recordsBefore.size() + 1);
    }
}

TEST_F(VazozerSessionReadLoopTests, ADeclinedCommitIsSilentAndTheNextReadIsAdmitted) {
    owner->commitAnswer = false;
    startCapturing();
    EXPECT_EQ(owner->tickets.size(), 1u);
    EXPECT_TRUE(session->records().empty());
    EXPECT_EQ(session->totalObservations(), 0);
    EXPECT_FALSE(session->lastError());
    EXPECT_EQ(session->lastStatus(), VazozerStatus::captured);
    EXPECT_TRUE(session->isRunning());
    tick();
    EXPECT_EQ(owner->admissions, 2);
    EXPECT_EQ(owner->tickets.size(), 2u);
}

TEST_F(VazozerSessionReadLoopTests, AnOwnerWithoutTicketsIsNeverRead) {
    owner->admits = false;
    int notifications = 0;
    makeSession();
    auto subscription = session->subscribe([&] { ++notifications; });
    session->attach(owner, availableReport(true));
    const int afterAttach = notifications;
    for (int i = 0; i < 4; ++i) tick();

    EXPECT_EQ(owner->admissions, 5);
    EXPECT_EQ(reader->reads(), 0u);
    EXPECT_EQ(notifications, afterAttach);
    EXPECT_EQ(session->lastStatus(), VazozerStatus::unavailable);
    EXPECT_TRUE(session->diagnostics().empty());
    EXPECT_FALSE(session->lastError());
}

TEST_F(VazozerSessionReadLoopTests, AnAdmissionErrorStopsCaptureWithoutAPause) {
    owner->admitError = "journal locked";
    startCapturing();
    EXPECT_FALSE(session->isRunning());
    EXPECT_EQ(session->lastStatus(), VazozerStatus::error);
    EXPECT_EQ(session->lastError(), "The capture owner is unavailable: journal locked");
    EXPECT_EQ(owner->pauses, 0);
    EXPECT_EQ(reader->reads(), 0u);
    tick(2);
    EXPECT_EQ(owner->admissions, 1);
}

TEST_F(VazozerSessionReadLoopTests, AnOwnerReleasedDuringTheReadGetsNothingAndStopsReads) {
    startCapturing();
    queue.advance(0.5);
    ASSERT_EQ(background.pending(), 1u);
    std::weak_ptr<FakeOwner> released = owner;
    owner.reset();
    ASSERT_TRUE(released.expired());
    settle();

    EXPECT_EQ(session->records().size(), 1u);
    tick(2);
    EXPECT_EQ(reader->reads(), 2u);
}

TEST_F(VazozerSessionReadLoopTests, TheFirstReadAfterABoundaryOrARestartIsAlwaysWritten) {
    startCapturing(false);
    readAfter(0);
    readAfter(1); // unchanged, written
    const auto boundary = session->makePauseBoundary();
    session->boundaryDidPersist(boundary);
    readAfter(1); // unchanged with the same reference, but the boundary reset the repetition rule
    ASSERT_EQ(owner->committed.size(), 3u);
    EXPECT_EQ(owner->committed[2].status, VazozerStatus::unchanged);
    EXPECT_EQ(session->records().size(), 4u);
    EXPECT_EQ(session->records()[1], boundary);

    session->historyClearDidFail("Deletion failed.");
    session->receive(availableReport(false));
    session->receive(availableReport(true));
    EXPECT_FALSE(session->lastError());
    readAfter(1);
    EXPECT_EQ(owner->committed.size(), 4u);
}

} // namespace
