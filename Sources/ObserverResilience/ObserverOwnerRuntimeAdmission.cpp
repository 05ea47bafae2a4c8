// The admission side of the owner runtime: an observation is written only under the epoch in
// which its work began, so work begun before any applied decision is refused as late.

#include "ObserverResilience/ObserverOwnerRuntime.hpp"

namespace ObserverResilience {

std::optional<ObserverUnitAdmission> ObserverOwnerRuntime::admitUnit(const Platform::UUID& id) {
    if (poisoned_) throw ObserverOwnerJournalError::poisoned();
    if (isStopped_ || durable_.state != ObserverOwnerState::capturing || durable_.pendingEffect) return std::nullopt;
    inFlightObservationID_ = id;
    publish();
    return ObserverUnitAdmission{id, durable_.epoch};
}

bool ObserverOwnerRuntime::commit(const ObserverUnitAdmission& admission, const std::function<void()>& write) {
    if (poisoned_) throw ObserverOwnerJournalError::poisoned();
    if (isStopped_) return false;
    inFlightObservationID_.reset();
    // The test and the write run in one call, so no command can be decided between them.
    if (durable_.state == ObserverOwnerState::capturing && !durable_.pendingEffect &&
        durable_.epoch == admission.epoch) {
        write();
        writes_ += 1;
        publish();
        return true;
    }
    lateResultsRefused_ += 1;
    lastRefusedObservationID_ = admission.id;
    publish();
    return false;
}

void ObserverOwnerRuntime::discard(const ObserverUnitAdmission& admission) {
    if (poisoned_) throw ObserverOwnerJournalError::poisoned();
    if (isStopped_ || inFlightObservationID_ != admission.id) return;
    inFlightObservationID_.reset();
    publish();
}

} // namespace ObserverResilience
