#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "UnderstandingEngine/BudgetAdmissionGate.hpp"
#include "UnderstandingEngine/ModelSpendAdmissionGate.hpp"

namespace TarvoVuvoApp {

// Admits a call paid under the local goal budget: into the dated budget (day and month) and the
// application ledger through the budget admission gate, and settles it into the ledger first and
// the dated journal second. No lock of its own; the registers serialise themselves.
class TarvoGoalSpendGate final : public UnderstandingEngine::ModelSpendAdmissionGate {
public:
    using Clock = std::function<Platform::Date()>;
    using AdmissionObserver = std::function<void(const UnderstandingEngine::BudgetAdmissionGate::Outcome&)>;

    TarvoGoalSpendGate(UnderstandingEngine::BudgetAdmissionGate gate, Clock clock, AdmissionObserver onAdmission,
                       std::function<void()> betweenWrites);

    UnderstandingEngine::ModelSpendGateDecision admitSpend(const Platform::UUID& id, double upperBoundUSD) override;
    void settleSpend(const Platform::UUID& id, std::optional<double> knownCostUSD) override;

    const UnderstandingEngine::BudgetAdmissionGate& gate() const noexcept { return gate_; }

private:
    UnderstandingEngine::BudgetAdmissionGate gate_;
    Clock clock_;
    AdmissionObserver onAdmission_;
    std::function<void()> betweenWrites_;
};

// Admits a call that the managed account pays: only protects it from being sent twice. Kept in
// memory for the life of the client that owns it; entries are never removed.
class TarvoAccountSpendGate final : public UnderstandingEngine::ModelSpendAdmissionGate {
public:
    UnderstandingEngine::ModelSpendGateDecision admitSpend(const Platform::UUID& id, double upperBoundUSD) override;
    void settleSpend(const Platform::UUID& id, std::optional<double> knownCostUSD) override;

private:
    std::mutex lock_;
    std::map<Platform::UUID, double> reservations_;
};

} // namespace TarvoVuvoApp
