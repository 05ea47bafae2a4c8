#include "UnderstandingEngine/UnderstandingModelError.hpp"

namespace UnderstandingEngine {

namespace {

std::string messageFor(UnderstandingModelError::Case kind, std::int32_t status) {
    using Case = UnderstandingModelError::Case;
    switch (kind) {
    case Case::httpError: return "The understanding request failed (HTTP " + std::to_string(status) + ").";
    case Case::missingAPIKey: return "The OpenAI API key is missing.";
    case Case::invalidConfiguration: return "The engine configuration is invalid.";
    case Case::invalidSchema: return "The response schema is invalid.";
    case Case::authenticationFailed: return "The API key was refused by OpenAI (401).";
    case Case::accessDenied: return "API or model access was refused (403).";
    case Case::rateLimited: return "The API rate limit or quota was reached (429). No automatic retry.";
    case Case::tarvoSpendBudgetExceeded:
        return "Tarvo\u2019s spending safety limit refused this request. No automatic retry.";
    case Case::tarvoConnectionRequired: return "Connect your Tarvo account to continue.";
    case Case::requestTooLarge: return "This prepared request exceeds the Tarvo service limit. Nothing was sent.";
    case Case::requestFailed: return "The understanding request did not complete.";
    case Case::serviceUnavailable:
        return "The Tarvo service could not be reached. The request outcome needs checking before retrying.";
    case Case::timedOut: return "The understanding request timed out.";
    case Case::redirectRejected: return "An HTTP redirect was blocked; the key was not sent to another address.";
    case Case::responseTooLarge: return "The response exceeds the size limit and was rejected.";
    case Case::invalidResponse: return "The engine response does not follow the expected format.";
    case Case::incompleteResponse: return "The engine did not finish its response. No report is accepted.";
    case Case::refusedResponse: return "The engine refused to produce this report.";
    case Case::unexpectedOutput: return "The response contains a tool or unexpected content and was rejected.";
    case Case::invalidJSONOutput: return "The engine's final text is not a valid JSON object.";
    case Case::inputTokenCountUnavailable: return "Token counting is unavailable. No generation performed.";
    case Case::invalidModelSpendConfiguration:
        return "The goal budget configuration is invalid: absolute path required, no fallback ledger.";
    case Case::modelSpendAlreadyReserved:
        return "This call identifier is already reserved. No second network send is authorized.";
    case Case::goalTokenCountUnavailable:
        return "The remote counting rate is not qualified for this goal. Use the local preparation without a network call.";
    case Case::invalidInputTokenCount: return "The token count is invalid. No generation performed.";
    }
    return {};
}

} // namespace

UnderstandingModelError::UnderstandingModelError(Case kind, std::int32_t status)
    : Platform::Error(messageFor(kind, status)), kind_(kind), status_(kind == Case::httpError ? status : 0) {}

UnderstandingModelError::UnderstandingModelError(Case kind) : UnderstandingModelError(kind, 0) {}

UnderstandingModelError UnderstandingModelError::httpError(std::int32_t status) { return {Case::httpError, status}; }

std::string UnderstandingModelError::typeName() const { return "UnderstandingModelError"; }

bool UnderstandingModelError::operator==(const UnderstandingModelError& other) const {
    return kind_ == other.kind_ && status_ == other.status_;
}

} // namespace UnderstandingEngine
