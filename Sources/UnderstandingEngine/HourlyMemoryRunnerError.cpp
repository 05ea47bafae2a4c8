#include "UnderstandingEngine/HourlyMemoryRunnerError.hpp"

#include "ObserverResilience/ModelSpendAdmissionRefusal.hpp"
#include "UnderstandingEngine/HourlyMemoryInputError.hpp"
#include "UnderstandingEngine/HourlyMemoryReport.hpp"
#include "UnderstandingEngine/HourlyMemoryStoreError.hpp"
#include "UnderstandingEngine/UnderstandingCost.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

namespace UnderstandingEngine {

HourlyMemoryRunnerError::HourlyMemoryRunnerError(Case kind) : Platform::Error(toString(kind)), kind_(kind) {}

std::string HourlyMemoryRunnerError::typeName() const { return "HourlyMemoryRunnerError"; }

const char* toString(HourlyMemoryRunnerError::Case kind) noexcept {
    using Case = HourlyMemoryRunnerError::Case;
    switch (kind) {
    case Case::invalidConfiguration: return "invalidConfiguration";
    case Case::invalidHour: return "invalidHour";
    case Case::invalidPage: return "invalidPage";
    case Case::inactive: return "inactive";
    case Case::clearing: return "clearing";
    case Case::staleInput: return "staleInput";
    case Case::auditUnavailable: return "auditUnavailable";
    case Case::unsupportedAudit: return "unsupportedAudit";
    }
    return "unknown";
}

namespace {

std::string modelCode(const UnderstandingModelError& error) {
    using Case = UnderstandingModelError::Case;
    switch (error.kind()) {
    case Case::httpError:
        if (error.status() >= 100 && error.status() <= 599) return "model_http_" + std::to_string(error.status());
        return "model_request_failed";
    case Case::authenticationFailed:
    case Case::accessDenied:
    case Case::tarvoConnectionRequired: return "model_access_required";
    case Case::rateLimited: return "model_rate_limited";
    case Case::tarvoSpendBudgetExceeded: return "service_budget_exceeded";
    case Case::requestTooLarge: return "model_request_too_large";
    case Case::serviceUnavailable: return "model_service_unavailable";
    case Case::timedOut: return "model_timed_out";
    case Case::redirectRejected: return "model_redirect_rejected";
    case Case::responseTooLarge: return "model_response_too_large";
    case Case::invalidResponse: return "model_response_invalid";
    case Case::incompleteResponse: return "model_response_incomplete";
    case Case::refusedResponse: return "model_response_refused";
    case Case::unexpectedOutput: return "model_response_unexpected";
    case Case::invalidJSONOutput: return "model_response_invalid_json";
    default: return "model_request_failed";
    }
}

} // namespace

std::string hourlyRunnerCode(const std::exception_ptr& error, bool hadAttempt) {
    try {
        std::rethrow_exception(error);
    } catch (const InvalidHourlyMemoryReport& refusal) {
        return "report_" + refusal.code();
    } catch (const Platform::CancellationError&) {
        return "cancelled";
    } catch (const UnderstandingBudgetError& budget) {
        switch (budget.kind()) {
        case UnderstandingBudgetError::Case::exceeded:
            return hadAttempt ? "hourly_processing_cost_cap" : "hourly_cost_cap";
        case UnderstandingBudgetError::Case::correctionExceeded: return "hourly_repair_cost_cap";
        case UnderstandingBudgetError::Case::unsupportedModel: return "runner_unavailable";
        }
        return "runner_unavailable";
    } catch (const ObserverResilience::ModelSpendAdmissionRefusal&) {
        return "budget_or_admission";
    } catch (const UnderstandingModelError& model) {
        return modelCode(model);
    } catch (const HourlyMemoryInputError&) {
        return "input_unavailable";
    } catch (const HourlyMemoryStoreError&) {
        return "store_unavailable";
    } catch (const HourlyMemoryRunnerError& runner) {
        switch (runner.kind()) {
        case HourlyMemoryRunnerError::Case::auditUnavailable:
        case HourlyMemoryRunnerError::Case::unsupportedAudit: return "audit_unavailable";
        case HourlyMemoryRunnerError::Case::staleInput: return "input_changed";
        default: return "runner_unavailable";
        }
    } catch (...) {
        return "attempt_failed";
    }
}

} // namespace UnderstandingEngine
