#pragma once

#include <exception>
#include <string>

#include "Platform/Error.hpp"

namespace UnderstandingEngine {

// The hourly runner's own failures. They carry no text for people: the owner shows messages keyed
// by the notice codes of `hourlyRunnerCode`.
class HourlyMemoryRunnerError : public Platform::Error {
public:
    enum class Case {
        invalidConfiguration,
        invalidHour,
        invalidPage,
        inactive,
        clearing,
        staleInput,
        auditUnavailable,
        unsupportedAudit,
    };

    explicit HourlyMemoryRunnerError(Case kind);

    Case kind() const noexcept { return kind_; }
    std::string typeName() const override;
    bool operator==(const HourlyMemoryRunnerError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

const char* toString(HourlyMemoryRunnerError::Case kind) noexcept;

// The short notice code of any error met while running an hour ("report_claim_shape",
// "model_http_503", "store_unavailable", …). `hadAttempt` is true when the run's audit lists at
// least one model attempt; it only splits the cost-cap refusal.
std::string hourlyRunnerCode(const std::exception_ptr& error, bool hadAttempt);

} // namespace UnderstandingEngine
