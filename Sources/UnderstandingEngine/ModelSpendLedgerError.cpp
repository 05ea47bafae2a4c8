#include "UnderstandingEngine/ModelSpendLedgerError.hpp"

namespace UnderstandingEngine {

namespace {

std::string messageFor(ModelSpendLedgerError::Case kind, std::int32_t code) {
    using Case = ModelSpendLedgerError::Case;
    switch (kind) {
    case Case::io: return "Budget persistence failed (errno " + std::to_string(code) + "); no call is authorized.";
    case Case::durabilityUncertain:
        return "The reservation may be recorded despite the sync error (errno " + std::to_string(code) +
               "). Do not send the call.";
    case Case::unsafeLocation: return "The private budget folder or one of its files was replaced or is unsafe.";
    case Case::corruptLedger:
    case Case::unsupportedSchema:
        return "The budget ledger is invalid or its version is not recognized. No call is authorized.";
    case Case::invalidAmount: return "The amount is not representable as a positive cost in millionths of a dollar.";
    case Case::budgetMismatch: return "The requested ceiling differs from the one in the persistent ledger.";
    case Case::budgetExceeded: return "The shared budget is exhausted: model call refused.";
    case Case::reservationExceeded: return "A charge exceeds its reserved bound: new model calls suspended.";
    case Case::reservationConflict: return "This call identifier is already reserved with a different amount.";
    case Case::unknownReservation: return "No reservation matches this call.";
    case Case::settlementConflict: return "This call already has a different known cost; its charge is kept.";
    case Case::storageUnavailable:
        return "The ledger must be reopened after a persistence error; no call is authorized.";
    }
    return {};
}

} // namespace

ModelSpendLedgerError::ModelSpendLedgerError(Case kind, std::int32_t code)
    : Platform::Error(messageFor(kind, code)), kind_(kind), code_(code) {}

ModelSpendLedgerError::ModelSpendLedgerError(Case kind) : ModelSpendLedgerError(kind, 0) {}

ModelSpendLedgerError ModelSpendLedgerError::io(std::int32_t code) { return {Case::io, code}; }

ModelSpendLedgerError ModelSpendLedgerError::durabilityUncertain(std::int32_t code) {
    return {Case::durabilityUncertain, code};
}

std::string ModelSpendLedgerError::typeName() const { return "ModelSpendLedgerError"; }

bool ModelSpendLedgerError::operator==(const ModelSpendLedgerError& other) const {
    return kind_ == other.kind_ && code_ == other.code_;
}

} // namespace UnderstandingEngine
