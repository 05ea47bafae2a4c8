#include "ObserverResilience/ObserverOwnerStateMachine.hpp"

namespace ObserverResilience {

namespace {

// Counters wrap instead of failing; the signed revision wraps through its unsigned form.
std::uint64_t next(std::uint64_t value) { return value + 1; }
std::int64_t next(std::int64_t value) { return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) + 1); }

} // namespace

void ObserverOwnerStateMachine::bootstrapPause() {
    state = ObserverOwnerState::paused;
    epoch = next(epoch);
}

ObserverOwnerStateMachine::Decision ObserverOwnerStateMachine::apply(const ObserverCommand& command,
                                                                     std::optional<std::int64_t> currentRevision) {
    const std::uint64_t before = epoch;
    const auto unchanged = [before](ObserverAckOutcome outcome, std::optional<std::string> reason = std::nullopt) {
        return Decision{outcome, before, before, Effect::none, std::move(reason)};
    };
    const auto advance = [this, before](ObserverOwnerState after, Effect effect) {
        state = after;
        epoch = next(before);
        return Decision{ObserverAckOutcome::applied, before, epoch, effect, std::nullopt};
    };

    if (command.contractVersion != ObserverControlContract::version)
        return unchanged(ObserverAckOutcome::unsupportedVersion, "contract_version");
    if (state == ObserverOwnerState::stopped && command.kind != ObserverCommandKind::status)
        return unchanged(ObserverAckOutcome::ownerStopped);

    switch (command.kind) {
    case ObserverCommandKind::status: return unchanged(ObserverAckOutcome::applied);
    case ObserverCommandKind::pause:
        if (state == ObserverOwnerState::paused) return unchanged(ObserverAckOutcome::alreadyApplied);
        return advance(ObserverOwnerState::paused, Effect::none);
    case ObserverCommandKind::resume:
        if (state == ObserverOwnerState::capturing) return unchanged(ObserverAckOutcome::alreadyApplied);
        return advance(ObserverOwnerState::capturing, Effect::none);
    case ObserverCommandKind::stop: return advance(ObserverOwnerState::stopped, Effect::stop);
    case ObserverCommandKind::clear: return advance(ObserverOwnerState::paused, Effect::purge);
    case ObserverCommandKind::mutation: break;
    }

    if (!command.expectedRevision) return unchanged(ObserverAckOutcome::refused, "missing_expected_revision");
    const std::int64_t expected = *command.expectedRevision;
    const std::int64_t current = currentRevision.value_or(revision);
    if (expected != current)
        return unchanged(ObserverAckOutcome::staleRevision,
                         "expected_" + std::to_string(expected) + "_current_" + std::to_string(current));
    // With a current store revision the store keeps its own counter; otherwise the machine's counts.
    if (!currentRevision) revision = next(expected);
    return advance(state, Effect::mutation);
}

} // namespace ObserverResilience
