// An owner interrupted at every point of a command's cycle, then started again on the same folder:
// no command is decided or applied twice and no acknowledgement is lost.

#include <gtest/gtest.h>

#include <map>

#include "ObserverOwnerTestSupport.hpp"
#include "ObserverResilience/BenchJSON.hpp"
#include "ObserverResilience/ObserverOwnerJournal.hpp"
#include "ObserverResilience/ObserverOwnerRuntime.hpp"

namespace {

using namespace ObserverOwnerTesting;
using Kind = ObserverCommandKind;
using Outcome = ObserverAckOutcome;
using Phase = ObserverOwnerPhase;

enum class Fault {
    hook,    // the hook throws at `phase`
    purge,   // the purge throws
    publish, // the status publication before the acknowledgement throws
};

struct CrashCase {
    const char* name;
    Kind kind;
    Fault fault;
    Phase phase;
    Outcome outcome; // of the command's one acknowledgement, once the next owner has run
    std::optional<std::string> reason;
    bool reemittedAtStart;
    bool stillPending;
    int effectRuns; // purges or store mutations, over both runs
};

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

class ObserverOwnerCrashPointTest : public testing::TestWithParam<CrashCase> {
protected:
    std::unique_ptr<ObserverOwnerRuntime> start(ObserverOwnerHooks hooks = {}) {
        const auto adapter = GetParam().kind == Kind::mutation ? store : nullptr;
        return startOwner(folder, clock, effects, adapter, std::move(hooks));
    }
    ObserverCommand post(Kind kind) {
        clock.advance(1);
        if (kind != Kind::mutation) return postCommand(folder, clock, kind);
        return postCommand(folder, clock, kind, store->revision.epoch, store->revision.storeID);
    }
    int effectRuns() const { return GetParam().kind == Kind::mutation ? store->applyCalls : effects->purgeCalls; }

    // Every command file has exactly one acknowledgement, whose file is the persisted entry.
    void expectEveryCommandAcknowledgedOnce(const ObserverOwnerDurableState& state) {
        std::map<Platform::UUID, int> entries;
        for (const auto& ack : state.appliedCommands) entries[ack.commandID] += 1;
        for (const auto& name : folder.names("commands")) {
            const auto command = BenchJSON::decode<ObserverCommand>(contentOf(folder / "commands" / name));
            SCOPED_TRACE(std::string(toString(command.kind)));
            EXPECT_EQ(entries[command.id], 1);
            const auto entry = state.appliedCommand(command.id);
            ASSERT_TRUE(entry);
            EXPECT_EQ(contentOf(folder.ackPath(command.id)), BenchJSON::encode(*entry));
        }
        EXPECT_EQ(entries.size(), folder.names("commands").size());
        EXPECT_EQ(folder.names("acks").size(), folder.names("commands").size());
    }

    std::map<std::string, std::string> acknowledgementFiles() const {
        std::map<std::string, std::string> files;
        for (const auto& name : folder.names("acks")) files[name] = contentOf(folder / "acks" / name);
        return files;
    }

    ControlFolder folder;
    Platform::ManualClock clock;
    std::shared_ptr<FakeEffects> effects = std::make_shared<FakeEffects>();
    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
};

TEST_P(ObserverOwnerCrashPointTest, RestartDecidesNothingTwiceAndLosesNoAcknowledgement) {
    const CrashCase& c = GetParam();
    ObserverCommand command;
    {
        std::optional<Platform::UUID> target;
        ObserverOwnerHooks hooks;
        hooks.onPhase = [&](Phase phase, const ObserverCommand& current) {
            if (c.fault == Fault::hook && phase == c.phase && target == current.id) throw InjectedFault();
        };
        const auto crashing = start(hooks);
        post(Kind::resume);
        crashing->pollCommands();
        ASSERT_EQ(crashing->state(), ObserverOwnerState::capturing);

        command = post(c.kind);
        target = command.id;
        effects->failPurge = c.fault == Fault::purge;
        effects->failIndexGeneration = c.fault == Fault::publish;
        EXPECT_THROW(crashing->pollCommands(), InjectedFault);
        EXPECT_TRUE(crashing->isPoisoned());
        effects->failPurge = false;
        effects->failIndexGeneration = false;
    }

    clock.advance(1);
    auto owner = start();
    const auto& report = owner->bootstrap();
    const bool reemitted =
        std::find(report.reemittedAcks.begin(), report.reemittedAcks.end(), command.id) != report.reemittedAcks.end();
    EXPECT_EQ(reemitted, c.reemittedAtStart);
    EXPECT_EQ(owner->state(), ObserverOwnerState::paused);
    EXPECT_FALSE(owner->pollCommands());

    const auto state = owner->durableState();
    const auto ack = state.appliedCommand(command.id);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->outcome, c.outcome);
    EXPECT_EQ(ack->reason, c.reason);
    EXPECT_EQ(state.pendingEffect.has_value() && state.pendingEffect->commandID == command.id, c.stillPending);
    EXPECT_EQ(effectRuns(), c.effectRuns);
    expectEveryCommandAcknowledgedOnce(state);

    // A further start changes none of it.
    const auto files = acknowledgementFiles();
    owner.reset();
    clock.advance(1);
    owner = start();
    EXPECT_TRUE(owner->bootstrap().reemittedAcks.empty());
    EXPECT_FALSE(owner->pollCommands());
    EXPECT_EQ(owner->durableState().appliedCommands, state.appliedCommands);
    EXPECT_EQ(owner->pendingEffect(), state.pendingEffect);
    EXPECT_EQ(acknowledgementFiles(), files);
    EXPECT_EQ(effectRuns(), c.effectRuns);
}

constexpr auto before = Phase::beforeStatePersist;
constexpr auto after = Phase::afterStatePersist;
constexpr auto effect = Phase::afterEffect;
constexpr auto ack = Phase::beforeAck;
const std::optional<std::string> none;
const std::optional<std::string> lateIssue = "issued_before_restart";
const std::optional<std::string> unknown = "effect_outcome_unknown";

INSTANTIATE_TEST_SUITE_P(
    Phases, ObserverOwnerCrashPointTest,
    testing::Values(
        // name, command, fault, phase, outcome, reason, re-emitted at start, still pending, effect runs
        CrashCase{"pause_before_persist", Kind::pause, Fault::hook, before, Outcome::refused, lateIssue, false, false, 0},
        CrashCase{"pause_after_persist", Kind::pause, Fault::hook, after, Outcome::applied, none, true, false, 0},
        CrashCase{"pause_publish", Kind::pause, Fault::publish, before, Outcome::applied, none, true, false, 0},
        CrashCase{"pause_before_ack", Kind::pause, Fault::hook, ack, Outcome::applied, none, true, false, 0},
        CrashCase{"stop_after_persist", Kind::stop, Fault::hook, after, Outcome::applied, none, true, false, 0},
        CrashCase{"stop_before_ack", Kind::stop, Fault::hook, ack, Outcome::applied, none, true, false, 0},
        CrashCase{"clear_before_persist", Kind::clear, Fault::hook, before, Outcome::refused, lateIssue, false, false, 0},
        CrashCase{"clear_after_persist", Kind::clear, Fault::hook, after, Outcome::interrupted, unknown, false, true, 0},
        CrashCase{"clear_purge_fails", Kind::clear, Fault::purge, before, Outcome::interrupted, unknown, false, true, 1},
        CrashCase{"clear_after_effect", Kind::clear, Fault::hook, effect, Outcome::interrupted, unknown, false, true, 1},
        CrashCase{"clear_publish", Kind::clear, Fault::publish, before, Outcome::applied, none, true, false, 1},
        CrashCase{"clear_before_ack", Kind::clear, Fault::hook, ack, Outcome::applied, none, true, false, 1},
        CrashCase{"mutation_before_persist", Kind::mutation, Fault::hook, before, Outcome::refused, lateIssue, false,
                  false, 0},
        CrashCase{"mutation_after_persist", Kind::mutation, Fault::hook, after, Outcome::interrupted, unknown, false,
                  true, 0},
        // The store kept a receipt of the mutation: the next start settles it as applied.
        CrashCase{"mutation_after_effect", Kind::mutation, Fault::hook, effect, Outcome::applied,
                  "resolved_command_receipt", true, false, 1},
        CrashCase{"mutation_before_ack", Kind::mutation, Fault::hook, ack, Outcome::applied, none, true, false, 1}),
    [](const testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

// A purge whose outcome is unknown keeps capture off across restarts until a clear completes.
TEST(ObserverOwnerCrashPoint, UnfinishedPurgeKeepsCaptureOffUntilAClearCompletes) {
    ControlFolder folder;
    Platform::ManualClock clock;
    auto effects = std::make_shared<FakeEffects>();
    {
        auto owner = startOwner(folder, clock, effects);
        clock.advance(1);
        const auto clear = postCommand(folder, clock, ObserverCommandKind::clear);
        ASSERT_EQ(owner->dequeueCommand(), clear);
        ASSERT_TRUE(owner->beginCommand(clear).ticket()); // the process ends during the effect
    }
    clock.advance(1);
    auto owner = startOwner(folder, clock, effects);
    ASSERT_TRUE(owner->pendingEffect());
    clock.advance(1);
    const auto resume = postCommand(folder, clock, ObserverCommandKind::resume);
    owner->pollCommands();
    EXPECT_EQ(owner->durableState().appliedCommand(resume.id)->reason, "pending_effect_clear");
    EXPECT_EQ(owner->admitUnit(Platform::UUID::random()), std::nullopt);

    clock.advance(1);
    postCommand(folder, clock, ObserverCommandKind::clear);
    clock.advance(1);
    const auto again = postCommand(folder, clock, ObserverCommandKind::resume);
    owner->pollCommands();
    EXPECT_EQ(effects->purgeCalls, 1);
    EXPECT_EQ(owner->pendingEffect(), std::nullopt);
    EXPECT_EQ(owner->durableState().appliedCommand(again.id)->outcome, ObserverAckOutcome::applied);
    EXPECT_TRUE(owner->admitUnit(Platform::UUID::random()));
}

} // namespace
