#pragma once

#include <cstdint>
#include <string>

#include "Platform/Error.hpp"

namespace UnderstandingEngine {

// The failures of a model call, each with its English message for people.
class UnderstandingModelError : public Platform::Error {
public:
    enum class Case {
        httpError,
        missingAPIKey,
        invalidConfiguration,
        invalidSchema,
        authenticationFailed,
        accessDenied,
        rateLimited,
        tarvoSpendBudgetExceeded,
        tarvoConnectionRequired,
        requestTooLarge,
        requestFailed,
        serviceUnavailable,
        timedOut,
        redirectRejected,
        responseTooLarge,
        invalidResponse,
        incompleteResponse,
        refusedResponse,
        unexpectedOutput,
        invalidJSONOutput,
        inputTokenCountUnavailable,
        invalidModelSpendConfiguration,
        modelSpendAlreadyReserved,
        goalTokenCountUnavailable,
        invalidInputTokenCount,
    };

    // Every case but `httpError`.
    explicit UnderstandingModelError(Case kind);
    static UnderstandingModelError httpError(std::int32_t status);

    Case kind() const noexcept { return kind_; }
    // `httpError` only.
    std::int32_t status() const noexcept { return status_; }

    std::string typeName() const override;
    bool operator==(const UnderstandingModelError& other) const;

private:
    UnderstandingModelError(Case kind, std::int32_t status);

    Case kind_;
    std::int32_t status_ = 0;
};

} // namespace UnderstandingEngine
