#pragma once

#include <cstdint>
#include <string>

#include "ObserverResilience/ModelSpendAdmissionRefusal.hpp"
#include "Platform/Error.hpp"

namespace ObserverResilience {

// The errors of the dated budget. Every case refuses the call it concerns.
class DatedAdmissionError : public Platform::Error, public ModelSpendAdmissionRefusal {
public:
    enum class Case {
        unsupportedSchema,
        admissionsClosed,
        invalidPolicy,
        invalidAmount,
        policyMismatch,
        corruptJournal,
        journalMissing,
        dailyExceeded,
        monthlyExceeded,
        reservationConflict,
        unknownAdmission,
        settlementConflict,
        beforeActivation,
        migrationConflict,
        storageUnavailable,
    };

    // The cases without a value.
    explicit DatedAdmissionError(Case kind);
    static DatedAdmissionError unsupportedSchema(std::int64_t version);
    static DatedAdmissionError admissionsClosed(std::string reason);

    Case kind() const noexcept { return kind_; }
    // `unsupportedSchema` only.
    std::int64_t version() const noexcept { return version_; }
    // `admissionsClosed` only.
    const std::string& reason() const noexcept { return reason_; }

    std::string typeName() const override;
    bool operator==(const DatedAdmissionError& other) const;

private:
    DatedAdmissionError(Case kind, std::int64_t version, std::string reason);

    Case kind_;
    std::int64_t version_ = 0;
    std::string reason_;
};

} // namespace ObserverResilience
