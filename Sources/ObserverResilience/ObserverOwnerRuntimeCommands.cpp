// The command side of the owner runtime: dequeue in issue order, decide once, persist, then run
// the effect and acknowledge.

#include <limits>

#include "ObserverResilience/BenchJSON.hpp"
#include "ObserverResilience/ObserverOwnerRuntime.hpp"
#include "ObserverResilience/PrivateAtomicDirectory.hpp"
#include "Platform/JSON.hpp"

namespace ObserverResilience {

namespace {

constexpr std::int64_t unlimitedBytes = std::numeric_limits<std::int64_t>::max();
constexpr std::size_t unlimitedEntries = std::numeric_limits<std::size_t>::max();

using Effect = ObserverOwnerStateMachine::Effect;

template <class Operation>
auto poisoningOnFailure(bool& poisoned, Operation&& operation) -> decltype(operation()) {
    try {
        return operation();
    } catch (...) {
        poisoned = true;
        throw;
    }
}

// The entry `state` records for `command`: its store revision, else the machine's own revision.
ObserverAck appliedEntry(const ObserverOwnerDurableState& state, const Platform::UUID& ownerID,
                         const ObserverCommand& command, ObserverAckOutcome outcome,
                         const ObserverOwnerStateMachine::Decision& decision, Platform::Date appliedAt,
                         std::optional<std::string> reason) {
    return {ObserverControlContract::version,
            command.id,
            command.kind,
            outcome,
            ownerID,
            decision.epochBefore,
            decision.epochAfter,
            state.storeRevision ? state.storeRevision->epoch : state.revision,
            state.storeRevision ? std::optional(state.storeRevision->storeID) : std::nullopt,
            state.state,
            state.incarnation,
            appliedAt,
            std::move(reason)};
}

} // namespace

std::optional<ObserverCommand> ObserverOwnerRuntime::dequeueCommand() {
    if (poisoned_) throw ObserverOwnerJournalError::poisoned();
    if (isStopped_ || activeEffect_) return std::nullopt;

    for (const auto& name : commands_->list(".json", unlimitedEntries, unlimitedEntries)) {
        if (processedCommandNames_.contains(name)) continue;
        // A file that vanished is not remembered; one that cannot be read fails every dequeue
        // until it can.
        const auto bytes = commands_->read(name, unlimitedBytes, false);
        if (!bytes) continue;
        ObserverCommand command;
        try {
            command = BenchJSON::decode<ObserverCommand>(*bytes);
        } catch (const Platform::JSON::DecodingError&) {
            processedCommandNames_.insert(name); // malformed: never acknowledged, never looked at again
            continue;
        }
        const auto acknowledgementName = ObserverControlContract::acknowledgementFileName(command.id);
        if (acknowledgements_->read(acknowledgementName, unlimitedBytes, false)) {
            processedCommandNames_.insert(name);
            continue;
        }
        if (const auto acknowledgement = durable_.appliedCommand(command.id)) {
            writeAcknowledgement(*acknowledgement);
            processedCommandNames_.insert(name);
            continue;
        }
        processedCommandNames_.insert(name);
        return command;
    }
    return std::nullopt;
}

std::optional<ObserverCommandRefusal> ObserverOwnerRuntime::refusal(const ObserverCommand& command,
                                                                    const ObserverHostDecision& hostGuard) {
    if (poisoned_) throw ObserverOwnerJournalError::poisoned();
    std::optional<HourlyMemoryCorrectionRevision> storeRevision = durable_.storeRevision;
    if (command.kind == ObserverCommandKind::mutation && adapter_) storeRevision = adapter_->canonicalRevision();
    return admissionRefusal(command, hostGuard, storeRevision);
}

std::optional<ObserverCommandRefusal>
ObserverOwnerRuntime::admissionRefusal(const ObserverCommand& command, const ObserverHostDecision& hostGuard,
                                       const std::optional<HourlyMemoryCorrectionRevision>& storeRevision) const {
    const auto& pending = durable_.pendingEffect;
    if (pending && pending->commandID == command.id)
        return ObserverCommandRefusal{ObserverAckOutcome::interrupted, "effect_outcome_unknown"};
    if (command.contractVersion != ObserverControlContract::version)
        return ObserverCommandRefusal{ObserverAckOutcome::unsupportedVersion, "contract_version"};
    if (command.kind != ObserverCommandKind::status) {
        if (command.issuedAt < durable_.bootstrapAt)
            return ObserverCommandRefusal{ObserverAckOutcome::refused, "issued_before_restart"};
        if (hostGuard)
            if (auto reason = hostGuard(command)) return ObserverCommandRefusal{ObserverAckOutcome::refused, *reason};
    }
    if (pending) {
        if (command.kind == ObserverCommandKind::resume || command.kind == ObserverCommandKind::mutation)
            return ObserverCommandRefusal{ObserverAckOutcome::refused,
                                          "pending_effect_" + std::string(toString(pending->kind))};
        return std::nullopt;
    }
    if (command.kind == ObserverCommandKind::mutation) {
        if (!adapter_ && storeRevision)
            return ObserverCommandRefusal{ObserverAckOutcome::refused, "canonical_adapter_unavailable"};
        if (adapter_ && !command.expectedStoreID)
            return ObserverCommandRefusal{ObserverAckOutcome::refused, "missing_expected_store"};
        if (storeRevision && machine_.state != ObserverOwnerState::stopped &&
            (!command.expectedStoreID || *command.expectedStoreID != storeRevision->storeID))
            return ObserverCommandRefusal{ObserverAckOutcome::staleRevision, "store_mismatch"};
    }
    return std::nullopt;
}

ObserverCommandProgress ObserverOwnerRuntime::beginCommand(const ObserverCommand& command,
                                                           const ObserverHostDecision& hostGuard,
                                                           const ObserverHostDecision& hostIncompletion) {
    if (poisoned_) throw ObserverOwnerJournalError::poisoned();
    if (activeEffect_) throw ObserverOwnerJournalError::effectMismatch();
    return poisoningOnFailure(poisoned_, [&] { return begin(command, hostGuard, hostIncompletion); });
}

ObserverCommandProgress ObserverOwnerRuntime::begin(const ObserverCommand& command,
                                                    const ObserverHostDecision& hostGuard,
                                                    const ObserverHostDecision& hostIncompletion) {
    const Platform::Date now = clock_.now();
    ObserverOwnerStateMachine machine = machine_;
    if (command.kind == ObserverCommandKind::mutation && adapter_)
        durable_.storeRevision = adapter_->canonicalRevision();

    ObserverOwnerStateMachine::Decision decision;
    if (auto refused = admissionRefusal(command, hostGuard, durable_.storeRevision)) {
        decision = {refused->outcome, durable_.epoch, durable_.epoch, Effect::none, std::move(refused->reason)};
    } else {
        std::optional<std::int64_t> currentRevision;
        if (durable_.storeRevision) currentRevision = durable_.storeRevision->epoch;
        decision = machine.apply(command, currentRevision);
        // The host may have failed to finish its side of a decision the machine applied; the
        // decision stands, the acknowledgement says so.
        if (decision.outcome == ObserverAckOutcome::applied &&
            (decision.effect == Effect::none || decision.effect == Effect::stop) && hostIncompletion) {
            if (auto reason = hostIncompletion(command)) {
                decision.outcome = ObserverAckOutcome::interrupted;
                decision.reason = std::move(reason);
            }
        }
    }

    lastCommandID_ = command.id;
    hooks_.onPhase(ObserverOwnerPhase::beforeStatePersist, command);

    ObserverOwnerDurableState next = durable_;
    next.state = machine.state;
    next.epoch = machine.epoch;
    next.revision = machine.revision;
    next.updatedAt = now;

    if (decision.effect == Effect::none || decision.effect == Effect::stop) {
        if (decision.effect == Effect::stop && inFlightObservationID_) {
            lateResultsRefused_ += 1;
            lastRefusedObservationID_ = inFlightObservationID_;
            inFlightObservationID_.reset();
        }
        next.appliedCommands.push_back(
            appliedEntry(next, ownerID_, command, decision.outcome, decision, now, decision.reason));
        journal_->persist(next);
        durable_ = std::move(next);
        machine_ = machine;
        hooks_.onPhase(ObserverOwnerPhase::afterStatePersist, command);
        return ObserverCommandProgress::acknowledged(acknowledge(command, decision.effect));
    }

    // Purge or mutation: the effect is recorded as pending before the holder may start it.
    next.pendingEffect =
        ObserverPendingEffect{command.id, command.kind, machine.epoch, next.incarnation, now, durable_.storeRevision};
    journal_->persist(next);
    durable_ = std::move(next);
    machine_ = machine;
    hooks_.onPhase(ObserverOwnerPhase::afterStatePersist, command);

    ObserverEffectTicket ticket{command.id, command.kind, machine.epoch, durable_.incarnation,
                                durable_.pendingEffect->storeRevisionBefore};
    activeEffect_ = ActiveEffect{ticket, command, decision, now};
    return ObserverCommandProgress::effectRequired(std::move(ticket));
}

ObserverAck ObserverOwnerRuntime::finishEffect(const ObserverEffectTicket& ticket,
                                               const ObserverEffectOutcome& outcome) {
    if (poisoned_) throw ObserverOwnerJournalError::poisoned();
    const auto& pending = durable_.pendingEffect;
    if (!activeEffect_ || activeEffect_->ticket != ticket || !pending || pending->commandID != ticket.commandID ||
        pending->epoch != ticket.epoch || pending->incarnation != ticket.incarnation || pending->kind != ticket.kind)
        throw ObserverOwnerJournalError::effectMismatch();
    return poisoningOnFailure(poisoned_, [&] { return finish(outcome); });
}

ObserverAck ObserverOwnerRuntime::finish(const ObserverEffectOutcome& outcome) {
    const ActiveEffect active = std::move(*activeEffect_);
    activeEffect_.reset();
    ObserverOwnerDurableState next = durable_;

    ObserverAckOutcome acknowledgedOutcome = ObserverAckOutcome::interrupted;
    Effect effect = Effect::none;
    std::optional<std::string> reason;
    switch (outcome.kind) {
    case ObserverEffectOutcome::Case::applied: {
        if (active.ticket.kind == ObserverCommandKind::clear) {
            purges_ += 1;
        } else {
            const auto& after = outcome.storeRevision;
            const auto& expected = active.ticket.expectedRevision;
            // A store that did not move forward cannot have applied the mutation.
            if (!after || !expected || after->storeID != expected->storeID || !(after->epoch > expected->epoch))
                throw ObserverOwnerJournalError::corruptState();
            next.storeRevision = after;
        }
        hooks_.onPhase(ObserverOwnerPhase::afterEffect, active.command);
        next.pendingEffect.reset();
        acknowledgedOutcome = active.decision.outcome;
        effect = active.decision.effect;
        reason = active.decision.reason;
        break;
    }
    case ObserverEffectOutcome::Case::notApplied:
        if (outcome.storeRevision) next.storeRevision = outcome.storeRevision;
        next.pendingEffect.reset();
        acknowledgedOutcome = active.ticket.kind == ObserverCommandKind::mutation ? ObserverAckOutcome::staleRevision
                                                                                  : ObserverAckOutcome::refused;
        reason = outcome.reason;
        break;
    case ObserverEffectOutcome::Case::unknown:
        // The effect stays pending: it is never run again and keeps observations out.
        acknowledgedOutcome = ObserverAckOutcome::interrupted;
        reason = "effect_outcome_unknown";
        break;
    }

    next.appliedCommands.push_back(appliedEntry(next, ownerID_, active.command, acknowledgedOutcome, active.decision,
                                                active.decidedAt, std::move(reason)));
    next.updatedAt = clock_.now();
    journal_->persist(next);
    durable_ = std::move(next);
    return acknowledge(active.command, effect);
}

ObserverAck ObserverOwnerRuntime::acknowledge(const ObserverCommand& command, Effect effect) {
    publish();
    hooks_.onPhase(ObserverOwnerPhase::beforeAck, command);
    // The file is always the persisted entry, so a rewrite after a crash gives the same bytes.
    const auto acknowledgement = durable_.appliedCommand(command.id);
    if (!acknowledgement) throw ObserverOwnerJournalError::corruptState();
    writeAcknowledgement(*acknowledgement);
    if (effect == Effect::stop) isStopped_ = true;
    return *acknowledgement;
}

void ObserverOwnerRuntime::writeAcknowledgement(const ObserverAck& acknowledgement) {
    acknowledgements_->write(BenchJSON::encode(acknowledgement),
                             ObserverControlContract::acknowledgementFileName(acknowledgement.commandID));
}

bool ObserverOwnerRuntime::pollCommands() {
    if (poisoned_) throw ObserverOwnerJournalError::poisoned();
    // A stop ends the intake: dequeueCommand has nothing more to give once stopped.
    while (const auto command = dequeueCommand()) poisoningOnFailure(poisoned_, [&] { handle(*command); });
    return isStopped_;
}

void ObserverOwnerRuntime::handle(const ObserverCommand& command) {
    const auto progress = beginCommand(command, {}, {});
    const ObserverEffectTicket* ticket = progress.ticket();
    if (!ticket) return;

    if (ticket->kind == ObserverCommandKind::clear) {
        effects_->purge();
        finishEffect(*ticket, ObserverEffectOutcome::applied(std::nullopt));
        return;
    }
    if (!adapter_) {
        // Without a store the machine may still apply a mutation against its own revision; nothing
        // can carry it out, so it ends as not applied instead of poisoning the owner and leaving an
        // effect pending that would refuse resume until a clear.
        finishEffect(*ticket, ObserverEffectOutcome::notApplied("canonical_adapter_unavailable", std::nullopt));
        return;
    }
    if (!ticket->expectedRevision) throw ObserverOwnerJournalError::corruptState();
    std::optional<HourlyMemoryCorrectionRevision> after;
    try {
        after = adapter_->applyMutation(command, *ticket->expectedRevision);
    } catch (const ObserverRevisionAdapterError&) {
    }
    if (after) {
        finishEffect(*ticket, ObserverEffectOutcome::applied(after));
        return;
    }
    const HourlyMemoryCorrectionRevision current = adapter_->canonicalRevision();
    finishEffect(*ticket, ObserverEffectOutcome::notApplied("canonical_revision_changed", current));
}

} // namespace ObserverResilience
