#include "TarvoVuvoApp/Spend/TarvoGoalSpendGate.hpp"

#include <cmath>

#include "UnderstandingEngine/ModelSpendLedgerError.hpp"

namespace TarvoVuvoApp {

using UnderstandingEngine::ModelSpendGateDecision;
using UnderstandingEngine::ModelSpendLedgerError;

TarvoGoalSpendGate::TarvoGoalSpendGate(UnderstandingEngine::BudgetAdmissionGate gate, Clock clock,
                                       AdmissionObserver onAdmission, std::function<void()> betweenWrites)
    : gate_(std::move(gate)),
      clock_(std::move(clock)),
      onAdmission_(std::move(onAdmission)),
      betweenWrites_(std::move(betweenWrites)) {}

ModelSpendGateDecision TarvoGoalSpendGate::admitSpend(const Platform::UUID& id, double upperBoundUSD) {
    const auto outcome = gate_.admit(id, upperBoundUSD, clock_(), [this] {
        if (betweenWrites_) betweenWrites_();
    });
    if (onAdmission_) onAdmission_(outcome);
    return {outcome.authorizesSend()};
}

void TarvoGoalSpendGate::settleSpend(const Platform::UUID& id, std::optional<double> knownCostUSD) {
    gate_.ledger().settle(id, knownCostUSD);
    gate_.dated().settle(id, knownCostUSD);
}

ModelSpendGateDecision TarvoAccountSpendGate::admitSpend(const Platform::UUID& id, double upperBoundUSD) {
    if (!std::isfinite(upperBoundUSD) || !(upperBoundUSD > 0))
        throw ModelSpendLedgerError(ModelSpendLedgerError::Case::invalidAmount);
    std::lock_guard guard(lock_);
    const auto found = reservations_.find(id);
    if (found == reservations_.end()) {
        reservations_.emplace(id, upperBoundUSD);
        return {true};
    }
    if (found->second != upperBoundUSD) throw ModelSpendLedgerError(ModelSpendLedgerError::Case::reservationConflict);
    return {false};
}

void TarvoAccountSpendGate::settleSpend(const Platform::UUID& id, std::optional<double>) {
    std::lock_guard guard(lock_);
    if (!reservations_.count(id)) throw ModelSpendLedgerError(ModelSpendLedgerError::Case::unknownReservation);
}

} // namespace TarvoVuvoApp
