#include "ObserverResilience/ObserverOwnerRuntime.hpp"

#include <gtest/gtest.h>

#include "ObserverOwnerTestSupport.hpp"
#include "ObserverResilience/BenchJSON.hpp"
#include "ObserverResilience/ObserverOwnerJournal.hpp"

namespace {

using namespace ObserverOwnerTesting;
using Platform::Date;
using JournalError = ObserverOwnerJournalError;
using Kind = ObserverCommandKind;
using Outcome = ObserverAckOutcome;

class ObserverOwnerCommandTest : public testing::Test {
protected:
    void SetUp() override { owner = startOwner(folder, clock, effects); }

    void restart(std::shared_ptr<ObserverRevisionAdapter> adapter = nullptr) {
        owner.reset();
        clock.advance(1);
        owner = startOwner(folder, clock, effects, std::move(adapter));
    }
    ObserverCommand post(Kind kind, std::optional<std::int64_t> expectedRevision = std::nullopt,
                         std::optional<Platform::UUID> expectedStoreID = std::nullopt) {
        clock.advance(1);
        return postCommand(folder, clock, kind, expectedRevision, expectedStoreID);
    }
    // A command of contract version 3, written as a client of that version would.
    ObserverCommand postVersion3(Kind kind) {
        clock.advance(1);
        auto command = ObserverCommand::make(Platform::UUID::random(), kind, clock.now(), std::nullopt, std::nullopt,
                                             std::nullopt);
        command.contractVersion = 3;
        writeFile(folder / "commands" / command.fileName(), BenchJSON::encode(command));
        return command;
    }
    // Dequeues the next command, which must be `command`, and decides it.
    ObserverCommandProgress decideNext(const ObserverCommand& command, const ObserverHostDecision& guard = {},
                                       const ObserverHostDecision& incompletion = {}) {
        const auto next = owner->dequeueCommand();
        EXPECT_EQ(next, command);
        return owner->beginCommand(command, guard, incompletion);
    }
    ObserverAck acknowledged(const ObserverCommand& command) {
        const auto progress = decideNext(command);
        EXPECT_TRUE(progress.acknowledgement());
        return progress.acknowledgement() ? *progress.acknowledgement() : ObserverAck{};
    }
    ObserverEffectTicket effectFor(const ObserverCommand& command) {
        const auto progress = decideNext(command);
        EXPECT_TRUE(progress.ticket());
        return progress.ticket() ? *progress.ticket() : ObserverEffectTicket{};
    }
    std::optional<ObserverAck> ackFile(const Platform::UUID& id) const {
        if (!std::filesystem::exists(folder.ackPath(id))) return std::nullopt;
        return BenchJSON::decode<ObserverAck>(contentOf(folder.ackPath(id)));
    }
    void resume() { acknowledged(post(Kind::resume)); }

    ControlFolder folder;
    Platform::ManualClock clock;
    std::shared_ptr<FakeEffects> effects = std::make_shared<FakeEffects>();
    std::unique_ptr<ObserverOwnerRuntime> owner;
};

TEST_F(ObserverOwnerCommandTest, EmptyFolderHasNothingToDo) {
    EXPECT_EQ(owner->dequeueCommand(), std::nullopt);
    EXPECT_FALSE(owner->pollCommands());
}

TEST_F(ObserverOwnerCommandTest, CommandsAreTakenInIssueOrderWhateverOrderTheyWereWritten) {
    clock.advance(1);
    const auto early = ObserverCommand::make(uuid("FFFFFFFF-0000-4000-8000-000000000001"), Kind::status, clock.now(),
                                             std::nullopt, std::nullopt, std::nullopt);
    clock.advance(1);
    const auto late = ObserverCommand::make(uuid("00000000-0000-4000-8000-000000000002"), Kind::pause, clock.now(),
                                            std::nullopt, std::nullopt, std::nullopt);
    writeFile(folder / "commands" / late.fileName(), BenchJSON::encode(late));
    writeFile(folder / "commands" / early.fileName(), BenchJSON::encode(early));
    EXPECT_EQ(owner->dequeueCommand(), early);
    EXPECT_EQ(owner->dequeueCommand(), late);
    EXPECT_EQ(owner->dequeueCommand(), std::nullopt);
}

TEST_F(ObserverOwnerCommandTest, TheDecisionIsPersistedAndAcknowledgedWithTheSameBytes) {
    resume();
    const auto pause = post(Kind::pause);
    const auto ack = acknowledged(pause);
    EXPECT_EQ(ack.outcome, Outcome::applied);
    EXPECT_EQ(ack.epochBefore, 2u);
    EXPECT_EQ(ack.epochAfter, 3u);
    EXPECT_EQ(ack.state, ObserverOwnerState::paused);
    EXPECT_EQ(ack.appliedAt, clock.now());
    EXPECT_EQ(ack.ownerID, owner->ownerID());
    EXPECT_EQ(ack.incarnation, 1u);
    EXPECT_EQ(ack.revision, 0);
    EXPECT_EQ(ack.reason, std::nullopt);
    EXPECT_EQ(contentOf(folder.ackPath(pause.id)), BenchJSON::encode(ack));
    const auto stored = folder.storedState();
    EXPECT_EQ(stored.appliedCommand(pause.id), ack);
    EXPECT_EQ(stored.epoch, 3u);
    EXPECT_EQ(folder.status().lastCommandID, pause.id);
    EXPECT_EQ(folder.status().epoch, 3u);
}

TEST_F(ObserverOwnerCommandTest, MalformedCommandFilesAreSkippedWithoutAcknowledgementForGood) {
    clock.advance(1);
    writeFile(folder / "commands" / "0000000000000001-garbage.json", "not json");
    auto unknownKind = Platform::JSON::parse(BenchJSON::encode(ObserverCommand::make(
        Platform::UUID::random(), Kind::pause, clock.now(), std::nullopt, std::nullopt, std::nullopt)));
    unknownKind["kind"] = "Pause";
    writeFile(folder / "commands" / "0000000000000002-unknown.json", BenchJSON::write(unknownKind));
    writeFile(folder / "commands" / "0000000000000003-ignored.txt", "not a command");
    const auto query = post(Kind::status);

    EXPECT_EQ(owner->dequeueCommand(), query);
    EXPECT_EQ(owner->dequeueCommand(), std::nullopt);
    restart();
    EXPECT_EQ(owner->dequeueCommand(), query); // never acknowledged: handed out again
    EXPECT_EQ(owner->dequeueCommand(), std::nullopt);
    EXPECT_TRUE(folder.names("acks").empty());
}

TEST_F(ObserverOwnerCommandTest, AcknowledgedCommandsAreSkippedAndLostFilesRewritten) {
    const auto query = post(Kind::status);
    const auto ack = acknowledged(query);
    const auto bytes = contentOf(folder.ackPath(query.id));

    // A second file carrying an acknowledged id, its acknowledgement file lost meanwhile.
    std::filesystem::remove(folder.ackPath(query.id));
    clock.advance(1);
    auto copy = query;
    copy.issuedAt = clock.now();
    writeFile(folder / "commands" / copy.fileName(), BenchJSON::encode(copy));
    EXPECT_EQ(owner->dequeueCommand(), std::nullopt);
    EXPECT_EQ(contentOf(folder.ackPath(query.id)), bytes);

    // A damaged acknowledgement file still marks the command as answered.
    const auto pause = post(Kind::pause);
    writeFile(folder.ackPath(pause.id), "damaged");
    EXPECT_EQ(owner->dequeueCommand(), std::nullopt);
    EXPECT_EQ(owner->durableState().appliedCommands.size(), 1u);
}

TEST_F(ObserverOwnerCommandTest, CommandsIssuedBeforeTheOwnerStartedAreRefusedButStatusIsAnswered) {
    const auto pause = postCommand(folder, clock, Kind::pause);
    clock.advance(0.5);
    const auto query = postCommand(folder, clock, Kind::status);
    restart();
    const auto epoch = owner->epoch();
    const auto refused = acknowledged(pause);
    EXPECT_EQ(refused.outcome, Outcome::refused);
    EXPECT_EQ(refused.reason, "issued_before_restart");
    EXPECT_EQ(refused.epochBefore, epoch);
    EXPECT_EQ(refused.epochAfter, epoch);
    EXPECT_EQ(acknowledged(query).outcome, Outcome::applied);
}

TEST_F(ObserverOwnerCommandTest, OtherContractVersionsAreRefusedBeforeTheHostGuard) {
    const auto command = postVersion3(Kind::resume);
    int guardCalls = 0;
    const ObserverHostDecision guard = [&](const ObserverCommand&) {
        ++guardCalls;
        return std::optional<std::string>("guarded");
    };
    EXPECT_EQ(owner->refusal(command, guard), (ObserverCommandRefusal{Outcome::unsupportedVersion, "contract_version"}));
    const auto ack = *decideNext(command, guard).acknowledgement();
    EXPECT_EQ(ack.outcome, Outcome::unsupportedVersion);
    EXPECT_EQ(ack.reason, "contract_version");
    EXPECT_EQ(guardCalls, 0);
}

// Each state offers a different wrong answer: the state machine's (alreadyApplied, ownerStopped)
// or the pending-effect rule's; the version rule must come before all of them.
TEST_F(ObserverOwnerCommandTest, OtherContractVersionsAreRefusedInEveryState) {
    const auto expectUnsupported = [&](const char* state, const ObserverCommand& command) {
        SCOPED_TRACE(state);
        const auto epoch = owner->epoch();
        const auto ownerState = owner->state();
        if (!owner->isStopped()) {
            EXPECT_EQ(owner->dequeueCommand(), command);
        }
        const auto ack = *owner->beginCommand(command).acknowledgement();
        EXPECT_EQ(ack.outcome, Outcome::unsupportedVersion);
        EXPECT_EQ(ack.reason, "contract_version");
        EXPECT_EQ(ack.epochBefore, epoch);
        EXPECT_EQ(ack.epochAfter, epoch);
        EXPECT_EQ(owner->state(), ownerState);
    };

    expectUnsupported("paused", postVersion3(Kind::pause));
    resume();
    expectUnsupported("capturing", postVersion3(Kind::resume));
    const auto clear = post(Kind::clear);
    owner->finishEffect(effectFor(clear), ObserverEffectOutcome::unknown());
    expectUnsupported("purge pending", postVersion3(Kind::resume));
    acknowledged(post(Kind::stop));
    expectUnsupported("stopped", postVersion3(Kind::pause));
}

TEST_F(ObserverOwnerCommandTest, HostGuardRefusesWithItsReason) {
    const ObserverHostDecision guard = [](const ObserverCommand& command) -> std::optional<std::string> {
        if (command.kind == Kind::resume) return "accessibility_denied";
        return std::nullopt;
    };
    const auto command = post(Kind::resume);
    EXPECT_EQ(owner->refusal(command, guard), (ObserverCommandRefusal{Outcome::refused, "accessibility_denied"}));
    EXPECT_EQ(owner->lastCommandID(), std::nullopt); // a preview changes nothing
    const auto ack = *decideNext(command, guard).acknowledgement();
    EXPECT_EQ(ack.outcome, Outcome::refused);
    EXPECT_EQ(ack.reason, "accessibility_denied");
    EXPECT_EQ(owner->state(), ObserverOwnerState::paused);
}

TEST_F(ObserverOwnerCommandTest, ClearRunsAsAnEffectAcknowledgedOnlyWhenFinished) {
    resume();
    const auto statusBefore = folder.read("status.json");
    const auto epoch = owner->epoch();
    const auto clear = post(Kind::clear);
    const Date decidedAt = clock.now();
    const auto ticket = effectFor(clear);
    EXPECT_EQ(ticket, (ObserverEffectTicket{clear.id, Kind::clear, epoch + 1, 1, std::nullopt}));
    EXPECT_EQ(owner->effectInFlight(), ticket);
    EXPECT_EQ(owner->pendingEffect()->commandID, clear.id);
    EXPECT_EQ(owner->state(), ObserverOwnerState::paused);
    EXPECT_EQ(folder.read("status.json"), statusBefore);
    EXPECT_FALSE(ackFile(clear.id));
    EXPECT_EQ(folder.storedState().pendingEffect, owner->pendingEffect());

    // Meanwhile nothing else is taken or begun, and nothing is admitted.
    const auto pause = post(Kind::pause);
    EXPECT_EQ(owner->dequeueCommand(), std::nullopt);
    EXPECT_EQ(errorOf<JournalError>([&] { owner->beginCommand(pause); }), JournalError::effectMismatch());
    EXPECT_EQ(owner->admitUnit(Platform::UUID::random()), std::nullopt);

    auto wrong = ticket;
    wrong.epoch += 1;
    EXPECT_EQ(errorOf<JournalError>([&] { owner->finishEffect(wrong, ObserverEffectOutcome::applied(std::nullopt)); }),
              JournalError::effectMismatch());
    EXPECT_FALSE(owner->isPoisoned());

    clock.advance(3);
    const auto ack = owner->finishEffect(ticket, ObserverEffectOutcome::applied(std::nullopt));
    EXPECT_EQ(ack.outcome, Outcome::applied);
    EXPECT_EQ(ack.appliedAt, decidedAt);
    EXPECT_EQ(ack.epochAfter, epoch + 1);
    EXPECT_EQ(ackFile(clear.id), ack);
    EXPECT_EQ(owner->pendingEffect(), std::nullopt);
    EXPECT_EQ(owner->effectInFlight(), std::nullopt);
    EXPECT_EQ(owner->purges(), 1);
    EXPECT_EQ(folder.status().purges, 1);
    EXPECT_EQ(folder.status().pendingEffect, std::nullopt);
    EXPECT_EQ(owner->dequeueCommand(), pause);
}

TEST_F(ObserverOwnerCommandTest, HowAClearEndsDecidesItsAcknowledgementAndWhetherItStaysPending) {
    struct Case {
        const char* name;
        ObserverEffectOutcome outcome;
        Outcome acknowledged;
        std::optional<std::string> reason;
        bool stillPending;
        std::int64_t purges;
    };
    const Case cases[] = {
        {"applied", ObserverEffectOutcome::applied(std::nullopt), Outcome::applied, std::nullopt, false, 1},
        {"not_applied", ObserverEffectOutcome::notApplied("questions_purge_failed", std::nullopt), Outcome::refused,
         "questions_purge_failed", false, 0},
        {"unknown", ObserverEffectOutcome::unknown(), Outcome::interrupted, "effect_outcome_unknown", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        resume();
        const auto clear = post(Kind::clear);
        const auto ack = owner->finishEffect(effectFor(clear), c.outcome);
        EXPECT_EQ(ack.outcome, c.acknowledged);
        EXPECT_EQ(ack.reason, c.reason);
        EXPECT_EQ(ackFile(clear.id), ack);
        EXPECT_EQ(owner->pendingEffect().has_value(), c.stillPending);
        EXPECT_EQ(owner->purges(), c.purges);

        // While an effect is pending nothing is admitted and resume is refused; pause goes on.
        const auto resumeCommand = post(Kind::resume);
        const auto resumed = acknowledged(resumeCommand);
        if (c.stillPending) {
            EXPECT_EQ(resumed.outcome, Outcome::refused);
            EXPECT_EQ(resumed.reason, "pending_effect_clear");
            EXPECT_EQ(owner->admitUnit(Platform::UUID::random()), std::nullopt);
            EXPECT_EQ(acknowledged(post(Kind::pause)).outcome, Outcome::alreadyApplied);
            // Only a clear that completes lifts it.
            const auto next = post(Kind::clear);
            owner->finishEffect(effectFor(next), ObserverEffectOutcome::applied(std::nullopt));
            EXPECT_EQ(owner->pendingEffect(), std::nullopt);
            EXPECT_EQ(acknowledged(post(Kind::resume)).outcome, Outcome::applied);
        } else {
            EXPECT_EQ(resumed.outcome, Outcome::applied);
        }
    }
}

TEST_F(ObserverOwnerCommandTest, StopEndsCommandIntakeAndRefusesTheObservationInFlight) {
    resume();
    const auto observation = uuid("0B5E0000-0000-4000-8000-000000000001");
    const auto admission = owner->admitUnit(observation);
    ASSERT_TRUE(admission);
    const auto stop = post(Kind::stop);
    const auto later = post(Kind::status);
    const auto ack = acknowledged(stop);
    EXPECT_EQ(ack.outcome, Outcome::applied);
    EXPECT_EQ(ack.state, ObserverOwnerState::stopped);
    EXPECT_TRUE(owner->isStopped());
    EXPECT_EQ(owner->lateResultsRefused(), 1);
    EXPECT_EQ(owner->lastRefusedObservationID(), observation);
    EXPECT_EQ(owner->inFlightObservationID(), std::nullopt);
    EXPECT_EQ(folder.status().state, ObserverOwnerState::stopped);
    EXPECT_EQ(folder.status().lateResultsRefused, 1);
    EXPECT_EQ(owner->dequeueCommand(), std::nullopt);
    EXPECT_TRUE(owner->pollCommands());
    EXPECT_FALSE(ackFile(later.id));
    // A command handed over directly is still decided.
    EXPECT_EQ(owner->beginCommand(later).acknowledgement()->outcome, Outcome::applied);
}

TEST_F(ObserverOwnerCommandTest, HostIncompletionMarksTheAcknowledgementButTheDecisionStands) {
    resume();
    const auto epoch = owner->epoch();
    const ObserverHostDecision incompletion = [](const ObserverCommand&) {
        return std::optional<std::string>("pause_boundary_unpersisted");
    };
    const auto pause = post(Kind::pause);
    const auto ack = *decideNext(pause, {}, incompletion).acknowledgement();
    EXPECT_EQ(ack.outcome, Outcome::interrupted);
    EXPECT_EQ(ack.reason, "pause_boundary_unpersisted");
    EXPECT_EQ(ack.epochAfter, epoch + 1);
    EXPECT_EQ(owner->state(), ObserverOwnerState::paused);
    EXPECT_EQ(owner->epoch(), epoch + 1);

    // An incompletion is not asked about effects.
    const auto clear = post(Kind::clear);
    EXPECT_TRUE(decideNext(clear, {}, incompletion).ticket());
}

TEST_F(ObserverOwnerCommandTest, MutationRefusalRules) {
    const auto storeID = FakeStore().revision.storeID;
    const auto otherStore = uuid("0DDD0000-0000-4000-8000-000000000001");
    struct Case {
        const char* name;
        bool withAdapter;
        bool recordedRevision; // a store revision in the stored state
        std::optional<Platform::UUID> expectedStoreID;
        bool guardRefuses;
        Outcome outcome;
        std::string reason;
    };
    const Case cases[] = {
        {"no_adapter_with_revision", false, true, storeID, false, Outcome::refused, "canonical_adapter_unavailable"},
        {"guard_first", false, true, storeID, true, Outcome::refused, "mutation_adapter_unwired"},
        {"missing_store", true, false, std::nullopt, false, Outcome::refused, "missing_expected_store"},
        {"other_store", true, false, otherStore, false, Outcome::staleRevision, "store_mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControlFolder scratch;
        if (c.recordedRevision) {
            auto state = ObserverOwnerDurableState::fresh(Platform::UUID::random(), Date{1000});
            state.incarnation = 1;
            state.storeRevision = HourlyMemoryCorrectionRevision{storeID, 0};
            scratch.storeState(state);
        }
        const auto adapter = c.withAdapter ? std::make_shared<FakeStore>() : nullptr;
        auto runtime = startOwner(scratch, clock, effects, adapter);
        clock.advance(1);
        const auto mutation = postCommand(scratch, clock, Kind::mutation, 0, c.expectedStoreID);
        const ObserverHostDecision guard = [&](const ObserverCommand&) -> std::optional<std::string> {
            if (c.guardRefuses) return "mutation_adapter_unwired";
            return std::nullopt;
        };
        EXPECT_EQ(runtime->refusal(mutation, guard), (ObserverCommandRefusal{c.outcome, c.reason}));
        ASSERT_EQ(runtime->dequeueCommand(), mutation);
        const auto ack = *runtime->beginCommand(mutation, guard).acknowledgement();
        EXPECT_EQ(ack.outcome, c.outcome);
        EXPECT_EQ(ack.reason, c.reason);
        EXPECT_EQ(ack.epochAfter, ack.epochBefore);
        if (adapter) {
            EXPECT_EQ(adapter->applyCalls, 0);
        }
    }
}

TEST_F(ObserverOwnerCommandTest, OwnLoopAppliesMutationsThroughTheStore) {
    auto store = std::make_shared<FakeStore>(4);
    restart(store);
    const auto applied = post(Kind::mutation, 4, store->revision.storeID);
    EXPECT_FALSE(owner->pollCommands());
    auto ack = *ackFile(applied.id);
    EXPECT_EQ(ack.outcome, Outcome::applied);
    EXPECT_EQ(ack.revision, 5);
    EXPECT_EQ(ack.storeID, store->revision.storeID);
    EXPECT_EQ(owner->storeRevision(), store->revision);
    EXPECT_EQ(owner->revision(), 5);

    // The store moves between the decision and the mutation.
    store->moveBeforeApply = true;
    const auto stale = post(Kind::mutation, 5, store->revision.storeID);
    owner->pollCommands();
    ack = *ackFile(stale.id);
    EXPECT_EQ(ack.outcome, Outcome::staleRevision);
    EXPECT_EQ(ack.reason, "canonical_revision_changed");
    EXPECT_EQ(ack.revision, 6);
    EXPECT_EQ(owner->storeRevision(), store->revision);
    EXPECT_EQ(owner->pendingEffect(), std::nullopt);

    // An expected revision the store is not at is stale at the decision.
    store->moveBeforeApply = false;
    const auto old = post(Kind::mutation, 2, store->revision.storeID);
    owner->pollCommands();
    EXPECT_EQ(ackFile(old.id)->reason, "expected_2_current_6");
    EXPECT_EQ(store->applyCalls, 2);
}

TEST_F(ObserverOwnerCommandTest, MutationThatDidNotAdvanceTheStoreIsCorruptAndStaysPending) {
    auto store = std::make_shared<FakeStore>(4);
    store->advanceBy = 0;
    restart(store);
    const auto mutation = post(Kind::mutation, 4, store->revision.storeID);
    EXPECT_EQ(errorOf<JournalError>([&] { owner->pollCommands(); }), JournalError::corruptState());
    EXPECT_TRUE(owner->isPoisoned());
    EXPECT_EQ(errorOf<JournalError>([&] { owner->dequeueCommand(); }), JournalError::poisoned());
    EXPECT_EQ(errorOf<JournalError>([&] { owner->publish(); }), JournalError::poisoned());
    EXPECT_EQ(folder.storedState().pendingEffect->commandID, mutation.id);
    EXPECT_FALSE(ackFile(mutation.id));
}

// Without a store the machine applies a mutation against its own revision; the own loop must not
// be poisoned by it nor leave it pending.
TEST_F(ObserverOwnerCommandTest, OwnLoopWithoutAStoreEndsAMutationAsNotApplied) {
    const auto mutation = post(Kind::mutation, 0);
    EXPECT_FALSE(owner->pollCommands());
    EXPECT_FALSE(owner->isPoisoned());
    const auto ack = *ackFile(mutation.id);
    EXPECT_EQ(ack.outcome, Outcome::staleRevision);
    EXPECT_EQ(ack.reason, "canonical_adapter_unavailable");
    EXPECT_EQ(owner->pendingEffect(), std::nullopt);
    EXPECT_EQ(acknowledged(post(Kind::resume)).outcome, Outcome::applied);
}

TEST_F(ObserverOwnerCommandTest, OwnLoopPurgesThroughTheEffects) {
    resume();
    const auto clear = post(Kind::clear);
    const auto query = post(Kind::status);
    EXPECT_FALSE(owner->pollCommands());
    EXPECT_EQ(effects->purgeCalls, 1);
    EXPECT_EQ(ackFile(clear.id)->outcome, Outcome::applied);
    EXPECT_EQ(ackFile(query.id)->outcome, Outcome::applied);
    EXPECT_EQ(owner->purges(), 1);
}

TEST_F(ObserverOwnerCommandTest, AFailedHookAfterThePersistLeavesTheDecisionForTheNextStart) {
    owner.reset();
    std::optional<Platform::UUID> target;
    ObserverOwnerHooks hooks;
    hooks.onPhase = [&](ObserverOwnerPhase phase, const ObserverCommand& command) {
        if (phase == ObserverOwnerPhase::afterStatePersist && target == command.id) throw InjectedFault();
    };
    owner = startOwner(folder, clock, effects, nullptr, hooks);
    const auto query = post(Kind::status);
    target = query.id;
    EXPECT_THROW(owner->pollCommands(), InjectedFault);
    EXPECT_TRUE(owner->isPoisoned());
    EXPECT_EQ(errorOf<JournalError>([&] { owner->admitUnit(Platform::UUID::random()); }), JournalError::poisoned());
    EXPECT_TRUE(folder.storedState().appliedCommand(query.id));
    EXPECT_FALSE(ackFile(query.id));
    restart();
    EXPECT_EQ(owner->bootstrap().reemittedAcks, std::vector<Platform::UUID>{query.id});
    EXPECT_TRUE(ackFile(query.id));
}

} // namespace
