#include "ObserverResilience/DatedAdmissionError.hpp"

#include <utility>

namespace ObserverResilience {

namespace {

std::string messageFor(DatedAdmissionError::Case kind, std::int64_t version, const std::string& reason) {
    using Case = DatedAdmissionError::Case;
    switch (kind) {
    case Case::unsupportedSchema:
        return "Unknown dated journal version (" + std::to_string(version) + "); no call is authorized.";
    case Case::admissionsClosed:
        return "The registers contradict each other (" + reason + "): admissions closed until an explicit decision.";
    case Case::policyMismatch:
        return "The requested time zone or ceilings differ from the persisted dated journal.";
    case Case::journalMissing:
        return "The dated journal existed and its file is missing: no call is authorized.";
    case Case::dailyExceeded:
        return "The daily ceiling would be exceeded: call refused.";
    case Case::monthlyExceeded:
        return "The monthly ceiling would be exceeded: call refused.";
    case Case::beforeActivation:
        return "This instant precedes the activation of the dated ceilings: call refused.";
    case Case::migrationConflict:
        return "The migration does not match the frozen historical cohort or arrives after dated admissions.";
    case Case::invalidPolicy:
    case Case::invalidAmount:
    case Case::corruptJournal:
    case Case::reservationConflict:
    case Case::unknownAdmission:
    case Case::settlementConflict:
    case Case::storageUnavailable:
        return "The dated admissions journal is invalid or unavailable; no call is authorized.";
    }
    return {};
}

} // namespace

DatedAdmissionError::DatedAdmissionError(Case kind, std::int64_t version, std::string reason)
    : Platform::Error(messageFor(kind, version, reason)), kind_(kind), version_(version), reason_(std::move(reason)) {}

DatedAdmissionError::DatedAdmissionError(Case kind) : DatedAdmissionError(kind, 0, {}) {}

DatedAdmissionError DatedAdmissionError::unsupportedSchema(std::int64_t version) {
    return {Case::unsupportedSchema, version, {}};
}

DatedAdmissionError DatedAdmissionError::admissionsClosed(std::string reason) {
    return {Case::admissionsClosed, 0, std::move(reason)};
}

std::string DatedAdmissionError::typeName() const { return "DatedAdmissionError"; }

bool DatedAdmissionError::operator==(const DatedAdmissionError& other) const {
    return kind_ == other.kind_ && version_ == other.version_ && reason_ == other.reason_;
}

} // namespace ObserverResilience
