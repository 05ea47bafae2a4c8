#include "ObserverResilience/ObserverOwnerStateMachine.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace ObserverResilience;
using Effect = ObserverOwnerStateMachine::Effect;
using Decision = ObserverOwnerStateMachine::Decision;
using Kind = ObserverCommandKind;
using Outcome = ObserverAckOutcome;
using State = ObserverOwnerState;

constexpr auto capturing = State::capturing;
constexpr auto paused = State::paused;
constexpr auto stopped = State::stopped;
constexpr std::uint64_t maxEpoch = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t maxRevision = std::numeric_limits<std::int64_t>::max();

ObserverCommand command(Kind kind, std::optional<std::int64_t> expectedRevision = std::nullopt,
                        std::int64_t contractVersion = 2) {
    ObserverCommand result;
    result.contractVersion = contractVersion;
    result.kind = kind;
    result.expectedRevision = expectedRevision;
    return result;
}

struct Case {
    const char* name;
    ObserverOwnerStateMachine before;
    ObserverCommand command;
    std::optional<std::int64_t> currentRevision;
    Decision decision;
    ObserverOwnerStateMachine after;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ObserverOwnerStateMachineTable : public testing::TestWithParam<Case> {};

TEST_P(ObserverOwnerStateMachineTable, Decides) {
    const Case& c = GetParam();
    auto machine = c.before;
    const Decision decision = machine.apply(c.command, c.currentRevision);
    EXPECT_EQ(decision.outcome, c.decision.outcome);
    EXPECT_EQ(decision.epochBefore, c.decision.epochBefore);
    EXPECT_EQ(decision.epochAfter, c.decision.epochAfter);
    EXPECT_EQ(decision.effect, c.decision.effect);
    EXPECT_EQ(decision.reason, c.decision.reason);
    EXPECT_EQ(machine, c.after) << "epoch " << machine.epoch << " revision " << machine.revision;
}

// Columns: machine before (epoch, revision, state); command; current store revision; decision
// (outcome, epoch before, epoch after, effect, reason); machine after.
INSTANTIATE_TEST_SUITE_P(
    Commands, ObserverOwnerStateMachineTable,
    testing::Values(
        Case{"resume_fresh", {}, command(Kind::resume), {}, {Outcome::applied, 0, 1, Effect::none, {}}, {1, 0, capturing}},
        Case{"resume_capturing", {4, 0, capturing}, command(Kind::resume), {},
             {Outcome::alreadyApplied, 4, 4, Effect::none, {}}, {4, 0, capturing}},
        Case{"pause_capturing", {4, 0, capturing}, command(Kind::pause), {}, {Outcome::applied, 4, 5, Effect::none, {}},
             {5, 0, paused}},
        Case{"pause_paused", {4, 0, paused}, command(Kind::pause), {}, {Outcome::alreadyApplied, 4, 4, Effect::none, {}},
             {4, 0, paused}},
        Case{"stop_paused", {4, 2, paused}, command(Kind::stop), {}, {Outcome::applied, 4, 5, Effect::stop, {}},
             {5, 2, stopped}},
        Case{"stop_capturing", {4, 2, capturing}, command(Kind::stop), {}, {Outcome::applied, 4, 5, Effect::stop, {}},
             {5, 2, stopped}},
        Case{"clear_paused", {4, 2, paused}, command(Kind::clear), {}, {Outcome::applied, 4, 5, Effect::purge, {}},
             {5, 2, paused}},
        Case{"clear_capturing", {4, 2, capturing}, command(Kind::clear), {}, {Outcome::applied, 4, 5, Effect::purge, {}},
             {5, 2, paused}},
        Case{"status_capturing", {4, 2, capturing}, command(Kind::status), 9, {Outcome::applied, 4, 4, Effect::none, {}},
             {4, 2, capturing}},
        Case{"status_stopped", {4, 2, stopped}, command(Kind::status), {}, {Outcome::applied, 4, 4, Effect::none, {}},
             {4, 2, stopped}},
        Case{"pause_stopped", {4, 2, stopped}, command(Kind::pause), {}, {Outcome::ownerStopped, 4, 4, Effect::none, {}},
             {4, 2, stopped}},
        Case{"resume_stopped", {4, 2, stopped}, command(Kind::resume), {},
             {Outcome::ownerStopped, 4, 4, Effect::none, {}}, {4, 2, stopped}},
        Case{"stop_stopped", {4, 2, stopped}, command(Kind::stop), {}, {Outcome::ownerStopped, 4, 4, Effect::none, {}},
             {4, 2, stopped}},
        Case{"clear_stopped", {4, 2, stopped}, command(Kind::clear), {}, {Outcome::ownerStopped, 4, 4, Effect::none, {}},
             {4, 2, stopped}},
        Case{"mutation_stopped", {4, 2, stopped}, command(Kind::mutation, 2), {},
             {Outcome::ownerStopped, 4, 4, Effect::none, {}}, {4, 2, stopped}},
        Case{"version_1", {4, 2, capturing}, command(Kind::pause, {}, 1), {},
             {Outcome::unsupportedVersion, 4, 4, Effect::none, "contract_version"}, {4, 2, capturing}},
        Case{"version_3_stopped", {4, 2, stopped}, command(Kind::status, {}, 3), {},
             {Outcome::unsupportedVersion, 4, 4, Effect::none, "contract_version"}, {4, 2, stopped}},
        Case{"mutation_without_expected", {4, 5, paused}, command(Kind::mutation), {},
             {Outcome::refused, 4, 4, Effect::none, "missing_expected_revision"}, {4, 5, paused}},
        Case{"mutation_own_revision", {4, 5, paused}, command(Kind::mutation, 5), {},
             {Outcome::applied, 4, 5, Effect::mutation, {}}, {5, 6, paused}},
        Case{"mutation_own_revision_stale", {5, 6, paused}, command(Kind::mutation, 5), {},
             {Outcome::staleRevision, 5, 5, Effect::none, "expected_5_current_6"}, {5, 6, paused}},
        Case{"mutation_store_revision", {4, 1, capturing}, command(Kind::mutation, 5), 5,
             {Outcome::applied, 4, 5, Effect::mutation, {}}, {5, 1, capturing}},
        Case{"mutation_store_revision_stale", {4, 5, capturing}, command(Kind::mutation, 5), 4,
             {Outcome::staleRevision, 4, 4, Effect::none, "expected_5_current_4"}, {4, 5, capturing}},
        Case{"mutation_negative_expected", {4, 0, paused}, command(Kind::mutation, -1), 0,
             {Outcome::staleRevision, 4, 4, Effect::none, "expected_-1_current_0"}, {4, 0, paused}},
        Case{"epoch_wraps", {maxEpoch, 0, capturing}, command(Kind::pause), {},
             {Outcome::applied, maxEpoch, 0, Effect::none, {}}, {0, 0, paused}},
        Case{"revision_wraps", {1, maxRevision, paused}, command(Kind::mutation, maxRevision), {},
             {Outcome::applied, 1, 2, Effect::mutation, {}},
             {2, std::numeric_limits<std::int64_t>::min(), paused}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ObserverOwnerStateMachine, FreshMachineIsPausedAtZero) {
    EXPECT_EQ(ObserverOwnerStateMachine(), (ObserverOwnerStateMachine{0, 0, paused}));
}

TEST(ObserverOwnerStateMachine, BootstrapPauseLeavesEveryStatePausedOneEpochLater) {
    for (auto state : {capturing, paused, stopped}) {
        ObserverOwnerStateMachine machine{7, 3, state};
        machine.bootstrapPause();
        EXPECT_EQ(machine, (ObserverOwnerStateMachine{8, 3, paused}));
    }
}

} // namespace
