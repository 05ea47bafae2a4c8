#include "HostTestSupport.hpp"

#include "ObserverResilience/BenchJSON.hpp"
#include "ObserverResilience/ObserverControlMailbox.hpp"

namespace HostTesting {
namespace {

using ObserverResilience::ObserverAck;
using ObserverResilience::ObserverAckOutcome;
using ObserverResilience::ObserverCommand;
using PurgeOutcome = ObserverHostPipeline::HourlyMemory::PurgeOutcome;

class HostCommandTest : public HostTest {
protected:
    std::vector<ObserverAck> acknowledgements() const {
        std::vector<ObserverAck> result;
        for (const auto& name : namesIn(control() / "acks"))
            result.push_back(ObserverResilience::BenchJSON::decode<ObserverAck>(readFile(control() / "acks" / name)));
        return result;
    }

    // The journal stops taking files while the folder is elsewhere.
    void takeJournalAway() { fs::rename(observations(), observations().string() + ".away"); }
    void bringJournalBack() { fs::rename(observations().string() + ".away", observations()); }

    // Posts a clear whose effect then waits at the meeting import's disconnection, and a pause
    // meanwhile; their outcomes land in `cleared` and `paused`. Returns the gate that lets the
    // clear go on.
    std::shared_ptr<MainQueueLatch> pauseDuringAHeldClear(const std::shared_ptr<ObserverHost>& host) {
        auto gate = script.hold("meetings.disconnect");
        Platform::spawn(queue, [this, &host](std::stop_token) -> Platform::Task<void> {
            cleared = co_await host->requestClear();
        });
        queue.runUntilIdle();
        Platform::spawn(queue, [this, &host](std::stop_token) -> Platform::Task<void> {
            paused = co_await host->requestPause();
        });
        queue.runUntilIdle();
        return gate;
    }

    std::optional<VazozerCommandOutcome> cleared;
    std::optional<VazozerCommandOutcome> paused;
};

TEST_F(HostCommandTest, PauseResumeAndClearAreAcknowledgedOwnerCommands) {
    const auto host = capturingHost();
    readOnce(host);
    readOnce(host);
    ASSERT_EQ(recordNames(observations()).size(), 2u);

    EXPECT_EQ(complete(host->requestPause()), VazozerCommandOutcome::applied());
    EXPECT_FALSE(host->session()->isRunning());
    EXPECT_FALSE(host->report().capturing);
    // The pause left its boundary in the journal.
    EXPECT_EQ(host->boundaryWrites(), 1);
    const auto boundary = host->session()->records().front();
    EXPECT_EQ(boundary.status, VazozerStatus::unavailable);
    EXPECT_EQ(readFile(observations() / (boundary.id.uuidString() + ".json")),
              VazozerCore::VazozerJournal::encode(boundary));

    EXPECT_EQ(complete(host->requestResume()), VazozerCommandOutcome::applied());
    EXPECT_TRUE(host->session()->isRunning());

    fs::create_directories(observations() / ".velnor-meetings");
    fs::create_directories(observations() / ".local-activity");
    EXPECT_EQ(complete(host->requestClear()), VazozerCommandOutcome::applied());
    EXPECT_EQ(recordNames(observations()), std::set<std::string>{});
    EXPECT_EQ(namesIn(observations()), std::set<std::string>{".velnor-meetings"});
    EXPECT_TRUE(host->session()->records().empty());
    EXPECT_EQ(host->session()->historyRevision(), 1u);
    EXPECT_TRUE(fs::exists(control() / "owner-state.json"));

    const auto acks = acknowledgements();
    ASSERT_EQ(acks.size(), 4u);
    for (const auto& ack : acks) EXPECT_EQ(ack.outcome, ObserverAckOutcome::applied) << toString(ack.kind);
}

TEST_F(HostCommandTest, APauseWhoseBoundaryCannotBeJournaledKeepsItInTheMarkerUntilAResumeWritesIt) {
    const auto host = capturingHost();
    takeJournalAway();

    EXPECT_EQ(complete(host->requestPause()), VazozerCommandOutcome::interrupted("pause_boundary_unpersisted"));
    EXPECT_FALSE(host->session()->isRunning());
    EXPECT_TRUE(host->report().boundaryPending);
    ASSERT_TRUE(host->pendingBoundary());
    const VazozerRecord boundary = *host->pendingBoundary();
    EXPECT_EQ(readFile(markerFile()), VazozerCore::VazozerJournal::encode(boundary));

    // Still failing: the marker is written again and the resume refused.
    EXPECT_EQ(complete(host->requestResume()), VazozerCommandOutcome::refused("pause_boundary_unpersisted"));
    EXPECT_EQ(readFile(markerFile()), VazozerCore::VazozerJournal::encode(boundary));
    EXPECT_FALSE(host->session()->isRunning());

    bringJournalBack();
    EXPECT_EQ(complete(host->requestResume()), VazozerCommandOutcome::applied());
    EXPECT_TRUE(host->session()->isRunning());
    EXPECT_FALSE(fs::exists(markerFile()));
    EXPECT_FALSE(host->report().boundaryPending);
    EXPECT_EQ(host->boundaryWrites(), 1);
    EXPECT_EQ(readFile(observations() / (boundary.id.uuidString() + ".json")),
              VazozerCore::VazozerJournal::encode(boundary));
}

TEST_F(HostCommandTest, ABoundaryAlreadyInTheJournalCountsAsWritten) {
    fs::create_directories(control());
    const VazozerRecord boundary{.id = Platform::UUID::random(),
                                 .timestamp = Platform::Date::fromMillisecondsSince1970(1'704'067'100'000),
                                 .status = VazozerStatus::unavailable};
    writeFile(markerFile(), VazozerCore::VazozerJournal::encode(boundary));
    VazozerCore::VazozerJournal(observations()).append(boundary);

    const auto host = makeHost();
    EXPECT_EQ(complete(host->requestResume()), VazozerCommandOutcome::applied());
    EXPECT_FALSE(fs::exists(markerFile()));
    EXPECT_EQ(host->boundaryWrites(), 0);
    EXPECT_EQ(host->pendingBoundary(), std::nullopt);
}

TEST_F(HostCommandTest, ABoundaryThatReachesNeitherJournalNorMarkerPoisonsTheHost) {
    const auto host = capturingHost();
    takeJournalAway();
    fs::create_directories(markerFile() / "occupied");

    EXPECT_EQ(complete(host->requestPause()),
              VazozerCommandOutcome::unacknowledged("the owner stopped before this command"));

    EXPECT_TRUE(host->isPoisoned());
    ASSERT_TRUE(host->failure());
    EXPECT_TRUE(host->failure()->starts_with("The owner was interrupted in the middle of a command: "));
    EXPECT_TRUE(host->failure()->ends_with(" Restart the application."));
    EXPECT_EQ(host->report().availability.kind(), VazozerRuntime::VazozerOwnerReport::Availability::Case::unavailable);
    EXPECT_EQ(host->report().availability.reason(), *host->failure());
    EXPECT_FALSE(host->session()->isRunning());
    const auto files = commandFiles();
    EXPECT_EQ(complete(host->requestResume()), VazozerCommandOutcome::unacknowledged(*host->failure()));
    EXPECT_EQ(commandFiles(), files);
    EXPECT_EQ(host->admitObservation(Platform::UUID::random()), std::nullopt);
}

TEST_F(HostCommandTest, AResumeThatCanKeepThePendingBoundaryNowhereAnymorePoisonsTheHost) {
    const auto host = capturingHost();
    takeJournalAway();
    ASSERT_EQ(complete(host->requestPause()), VazozerCommandOutcome::interrupted("pause_boundary_unpersisted"));
    ASSERT_TRUE(host->pendingBoundary());
    fs::remove(markerFile());
    fs::create_directories(markerFile() / "occupied");

    EXPECT_EQ(complete(host->requestResume()),
              VazozerCommandOutcome::unacknowledged("the owner stopped before this command"));
    EXPECT_TRUE(host->isPoisoned());
    EXPECT_FALSE(host->session()->isRunning());
    EXPECT_FALSE(host->report().capturing);
    EXPECT_EQ(host->report().availability.reason(), *host->failure());
}

TEST_F(HostCommandTest, ACommandNeverAcknowledgedGivesUpAfterTheAcknowledgementTimeout) {
    const auto host = makeHost(configuration(), scriptedPipeline());
    // The pause is posted while a clear holds the pass, and its file vanishes before the pass
    // reaches it: nothing will ever acknowledge it.
    const auto gate = pauseDuringAHeldClear(host);
    std::size_t removed = 0;
    for (const auto& name : namesIn(control() / "commands")) {
        const fs::path file = control() / "commands" / name;
        if (ObserverResilience::BenchJSON::decode<ObserverCommand>(readFile(file)).kind != Kind::pause) continue;
        removed += fs::remove(file) ? 1 : 0;
    }
    ASSERT_EQ(removed, 1u);

    gate->open();
    queue.runUntilIdle();
    EXPECT_EQ(cleared, VazozerCommandOutcome::applied());
    queue.advance(9.9);
    EXPECT_FALSE(paused);
    queue.advance(0.2);
    EXPECT_EQ(paused, VazozerCommandOutcome::unacknowledged("acknowledgement timeout exceeded"));
    EXPECT_FALSE(host->isPoisoned());
}

struct GuardCase {
    const char* name;
    std::optional<bool> consent;
    bool trusted;
    bool invalidExclusions;
    Kind kind;
    VazozerCommandOutcome expected;
};

TEST_F(HostCommandTest, TheHostGuardRefusesWhatItCannotAllow) {
    const GuardCase cases[] = {
        {"no consent", false, true, false, Kind::resume, VazozerCommandOutcome::refused("vazozer_setup_required")},
        {"no consent, no trust", false, false, false, Kind::resume,
         VazozerCommandOutcome::refused("vazozer_setup_required")},
        {"consent, no trust", true, false, false, Kind::resume, VazozerCommandOutcome::refused("accessibility_denied")},
        {"invalid exclusions", std::nullopt, true, true, Kind::resume,
         VazozerCommandOutcome::refused("invalid_exclusions")},
        {"all set", true, true, false, Kind::resume, VazozerCommandOutcome::applied()},
        {"mutation", std::nullopt, true, false, Kind::mutation,
         VazozerCommandOutcome::refused("mutation_adapter_unwired")},
        {"status", std::nullopt, false, false, Kind::status, VazozerCommandOutcome::applied()},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto settings = configuration();
        if (testCase.consent) settings.vazozerAuthorizationCheck = [consent = *testCase.consent] { return consent; };
        trusted = testCase.trusted;
        const auto host = makeHost(settings);
        if (testCase.invalidExclusions) complete(host->session()->updateExclusions({}, {"not a domain!"}));

        EXPECT_EQ(complete(host->post(testCase.kind)), testCase.expected);
        releaseHosts();
    }
}

TEST_F(HostCommandTest, AClearRunsTheEffectStepsInOrderAndAppliesWhenThePurgeIsDone) {
    const auto host = capturingHost(configuration(), scriptedPipeline());
    script.log.clear();

    EXPECT_EQ(complete(host->requestClear()), VazozerCommandOutcome::applied());
    EXPECT_EQ(script.calls(),
              (std::vector<std::string>{"questions.purge", "meetings.disconnect", "corrections.closeAdmission",
                                        "activity.retireSignalling", "hourly.purge", "activity.wake"}));
    EXPECT_FALSE(meetings->isClearing);
    // The admission closed by the effect opens again with the report.
    EXPECT_FALSE(corrections->isAdmissionClosed);
    EXPECT_EQ(host->session()->historyRevision(), 1u);
    EXPECT_EQ(host->lastEffectFailure(), std::nullopt);
}

struct ClearFailureCase {
    const char* name;
    std::string failing;
    PurgeOutcome purge;
    std::optional<std::string> hourlyError;
    VazozerCommandOutcome expected;
    std::string lastError;
    std::string lastEffectFailure;
    std::optional<std::string> pendingEffect;
};

TEST_F(HostCommandTest, AFailedClearReportsWhereItStopped) {
    const ClearFailureCase cases[] = {
        {"questions",
         "questions.purge",
         {},
         std::nullopt,
         VazozerCommandOutcome::refused("questions_purge_failed"),
         "The saved questions could not be erased. The source history was kept.",
         "questions_purge_failed",
         std::nullopt},
        {"meeting import",
         "meetings.disconnect",
         {},
         std::nullopt,
         VazozerCommandOutcome::refused("velnor_sync_disconnect_failed"),
         "",
         "velnor_sync_disconnect_failed",
         std::nullopt},
        {"purge refused",
         "",
         {PurgeOutcome::Case::refused, "busy"},
         std::nullopt,
         VazozerCommandOutcome::refused("purge_refused_busy"),
         "The clear was refused before any deletion; the sources are kept.",
         "busy",
         std::nullopt},
        {"purge refused with text",
         "",
         {PurgeOutcome::Case::refused, "busy"},
         "Chronicles are running.",
         VazozerCommandOutcome::refused("purge_refused_busy"),
         "Chronicles are running.",
         "busy",
         std::nullopt},
        {"purge incomplete",
         "",
         {PurgeOutcome::Case::incomplete, "half"},
         std::nullopt,
         VazozerCommandOutcome::interrupted("effect_outcome_unknown"),
         "The clear remained incomplete; a new explicit clear can resolve it.",
         "half",
         "clear"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fs::remove_all(support());
        script.failing.clear();
        const auto host = makeHost(configuration(), scriptedPipeline());
        script.log.clear();
        if (!testCase.failing.empty()) script.failing.insert(testCase.failing);
        hourly->purgeOutcome = testCase.purge;
        hourly->errorText = testCase.hourlyError;

        EXPECT_EQ(complete(host->requestClear()), testCase.expected);
        EXPECT_EQ(host->lastEffectFailure(), testCase.lastEffectFailure);
        EXPECT_EQ(host->report().lastFailure, testCase.lastEffectFailure);
        EXPECT_EQ(host->report().pendingEffect, testCase.pendingEffect);
        if (!testCase.lastError.empty()) EXPECT_EQ(host->session()->lastError(), testCase.lastError);
        EXPECT_FALSE(meetings->isClearing);
        EXPECT_EQ(host->session()->historyRevision(), 0u);
        if (testCase.failing == "questions.purge") {
            EXPECT_EQ(script.calls(), std::vector<std::string>{"questions.purge"});
        }
        releaseHosts();
    }
}

TEST_F(HostCommandTest, ACompletedClearLiftsAnUnrecoverableBoundary) {
    fs::create_directories(control());
    writeFile(markerFile(), "garbage");
    const auto host = makeHost();
    ASSERT_TRUE(host->boundaryUnrecoverable());

    EXPECT_EQ(complete(host->requestClear()), VazozerCommandOutcome::applied());
    EXPECT_FALSE(host->boundaryUnrecoverable());
    EXPECT_FALSE(fs::exists(markerFile()));
    EXPECT_EQ(complete(host->requestResume()), VazozerCommandOutcome::applied());
}

TEST_F(HostCommandTest, ThePollTakesUpACommandPostedByAnotherProcessWithinHalfASecond) {
    auto settings = configuration();
    settings.pollInterval = 0.5;
    const auto host = capturingHost(settings);

    ObserverResilience::ObserverControlMailbox other(control(), clock);
    const auto command = ObserverCommand::make(Platform::UUID::random(), Kind::pause, clock.now(), std::nullopt,
                                               std::nullopt, std::nullopt);
    other.post(command);

    queue.advance(0.25);
    EXPECT_EQ(other.acknowledgement(command.id), std::nullopt);
    EXPECT_TRUE(host->session()->isRunning());

    queue.advance(0.25);
    const auto acknowledgement = other.acknowledgement(command.id);
    ASSERT_TRUE(acknowledgement);
    EXPECT_EQ(acknowledgement->outcome, ObserverAckOutcome::applied);
    EXPECT_FALSE(host->session()->isRunning());
    EXPECT_FALSE(host->report().capturing);
}

TEST_F(HostCommandTest, CommandsPostedTogetherShareOneProcessingPass) {
    const auto host = makeHost(configuration(), scriptedPipeline());
    // The clear's effect waits inside the pass; a pause posted meanwhile waits for the same pass.
    const auto gate = pauseDuringAHeldClear(host);
    EXPECT_FALSE(cleared);
    EXPECT_FALSE(paused);

    gate->open();
    queue.runUntilIdle();
    EXPECT_EQ(cleared, VazozerCommandOutcome::applied());
    EXPECT_EQ(paused, VazozerCommandOutcome::alreadyApplied());
    EXPECT_EQ(acknowledgements().size(), 2u);
}

} // namespace
} // namespace HostTesting
