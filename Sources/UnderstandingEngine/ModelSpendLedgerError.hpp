#pragma once

#include <cstdint>
#include <string>

#include "ObserverResilience/ModelSpendAdmissionRefusal.hpp"
#include "Platform/Error.hpp"

namespace UnderstandingEngine {

// The failures of the spend ledger. Every case is a refusal by the budget.
class ModelSpendLedgerError : public Platform::Error, public ObserverResilience::ModelSpendAdmissionRefusal {
public:
    enum class Case {
        io,
        durabilityUncertain,
        unsafeLocation,
        corruptLedger,
        unsupportedSchema,
        invalidAmount,
        budgetMismatch,
        budgetExceeded,
        reservationExceeded,
        reservationConflict,
        unknownReservation,
        settlementConflict,
        storageUnavailable,
    };

    // Every case but `io` and `durabilityUncertain`.
    explicit ModelSpendLedgerError(Case kind);
    static ModelSpendLedgerError io(std::int32_t code);
    static ModelSpendLedgerError durabilityUncertain(std::int32_t code);

    Case kind() const noexcept { return kind_; }
    // `io` and `durabilityUncertain` only.
    std::int32_t code() const noexcept { return code_; }

    std::string typeName() const override;
    bool operator==(const ModelSpendLedgerError& other) const;

private:
    ModelSpendLedgerError(Case kind, std::int32_t code);

    Case kind_;
    std::int32_t code_ = 0;
};

} // namespace UnderstandingEngine
