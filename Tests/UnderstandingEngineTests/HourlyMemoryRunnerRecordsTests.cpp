#include <cmath>
#include <exception>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "ObserverResilience/ModelSpendAdmissionRefusal.hpp"
#include "Platform/Error.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryInputError.hpp"
#include "UnderstandingEngine/HourlyMemoryReport.hpp"
#include "UnderstandingEngine/HourlyMemoryRunnerAudit.hpp"
#include "UnderstandingEngine/HourlyMemoryRunnerConfiguration.hpp"
#include "UnderstandingEngine/HourlyMemoryRunnerError.hpp"
#include "UnderstandingEngine/HourlyMemoryStoreError.hpp"
#include "UnderstandingEngine/UnderstandingCost.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

using namespace UnderstandingEngine;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

TEST(HourlyMemoryRunnerConfigurationTests, AcceptsOnlyLimitsInsideTheRules) {
    struct Case {
        const char* name;
        void (*change)(HourlyMemoryRunnerConfiguration&);
        bool valid;
    };
    const Case cases[] = {
        {"application values", [](auto&) {}, true},
        {"largest page and pass", [](auto& c) { c.pageSize = 256, c.maximumHoursPerPass = 256; }, true},
        {"page 257", [](auto& c) { c.pageSize = 257; }, false},
        {"page 0", [](auto& c) { c.pageSize = 0; }, false},
        {"pass 257", [](auto& c) { c.maximumHoursPerPass = 257; }, false},
        {"pass 0", [](auto& c) { c.maximumHoursPerPass = 0; }, false},
        {"archive 256 MiB", [](auto& c) { c.maximumArchiveBytes = 268'435'456; }, true},
        {"archive one byte over", [](auto& c) { c.maximumArchiveBytes = 268'435'457; }, false},
        {"archive 0", [](auto& c) { c.maximumArchiveBytes = 0; }, false},
        {"input 1", [](auto& c) { c.maximumInputBytes = 1; }, true},
        {"huge input", [](auto& c) { c.maximumInputBytes = std::numeric_limits<std::int64_t>::max(); }, true},
        {"input 0", [](auto& c) { c.maximumInputBytes = 0; }, false},
        {"no repair, repair cost 0", [](auto& c) { c.allowRepair = false, c.maximumRepairCostUSD = 0; }, true},
        {"no repair, repair cost NaN", [](auto& c) { c.allowRepair = false, c.maximumRepairCostUSD = nan; }, true},
        {"repair cost 0", [](auto& c) { c.maximumRepairCostUSD = 0; }, false},
        {"repair cost negative", [](auto& c) { c.maximumRepairCostUSD = -1; }, false},
        {"repair cost NaN", [](auto& c) { c.maximumRepairCostUSD = nan; }, false},
        {"cost 0", [](auto& c) { c.maximumCostUSD = 0; }, false},
        {"cost -1", [](auto& c) { c.maximumCostUSD = -1; }, false},
        {"cost infinite", [](auto& c) { c.maximumCostUSD = infinity; }, false},
        {"cost NaN", [](auto& c) { c.maximumCostUSD = nan; }, false},
        {"cost subnormal", [](auto& c) { c.maximumCostUSD = std::numeric_limits<double>::denorm_min(); }, true},
    };
    for (const auto& testCase : cases) {
        auto configuration = HourlyMemoryRunnerConfiguration::application();
        testCase.change(configuration);
        EXPECT_EQ(configuration.isValid(), testCase.valid) << testCase.name;
    }
}

class AdmissionRefusal : public Platform::Error, public ObserverResilience::ModelSpendAdmissionRefusal {
public:
    AdmissionRefusal() : Platform::Error("refused") {}
};

template <class E>
std::string codeOf(const E& error, bool hadAttempt = false) {
    return hourlyRunnerCode(std::make_exception_ptr(error), hadAttempt);
}

TEST(HourlyMemoryRunnerCodeTests, EveryErrorKindMapsToItsNoticeCode) {
    using Model = UnderstandingModelError;
    using MC = Model::Case;
    using Runner = HourlyMemoryRunnerError;
    struct Row {
        std::exception_ptr error;
        bool hadAttempt;
        std::string code;
    };
    const auto e = [](const auto& error) { return std::make_exception_ptr(error); };
    const Row rows[] = {
        {e(InvalidHourlyMemoryReport("claim_shape")), false, "report_claim_shape"},
        {e(Platform::CancellationError()), true, "cancelled"},
        {e(UnderstandingBudgetError::exceeded(5, 4.5)), false, "hourly_cost_cap"},
        {e(UnderstandingBudgetError::exceeded(5, 4.5)), true, "hourly_processing_cost_cap"},
        {e(UnderstandingBudgetError::correctionExceeded(3, 2.25)), true, "hourly_repair_cost_cap"},
        {e(UnderstandingBudgetError::unsupportedModel()), false, "runner_unavailable"},
        {e(AdmissionRefusal()), false, "budget_or_admission"},
        {e(Model::httpError(99)), false, "model_request_failed"},
        {e(Model::httpError(100)), false, "model_http_100"},
        {e(Model::httpError(503)), false, "model_http_503"},
        {e(Model::httpError(599)), false, "model_http_599"},
        {e(Model::httpError(600)), false, "model_request_failed"},
        {e(Model(MC::authenticationFailed)), false, "model_access_required"},
        {e(Model(MC::accessDenied)), false, "model_access_required"},
        {e(Model(MC::tarvoConnectionRequired)), false, "model_access_required"},
        {e(Model(MC::rateLimited)), false, "model_rate_limited"},
        {e(Model(MC::tarvoSpendBudgetExceeded)), false, "service_budget_exceeded"},
        {e(Model(MC::requestTooLarge)), false, "model_request_too_large"},
        {e(Model(MC::serviceUnavailable)), false, "model_service_unavailable"},
        {e(Model(MC::timedOut)), false, "model_timed_out"},
        {e(Model(MC::redirectRejected)), false, "model_redirect_rejected"},
        {e(Model(MC::responseTooLarge)), false, "model_response_too_large"},
        {e(Model(MC::invalidResponse)), false, "model_response_invalid"},
        {e(Model(MC::incompleteResponse)), false, "model_response_incomplete"},
        {e(Model(MC::refusedResponse)), false, "model_response_refused"},
        {e(Model(MC::unexpectedOutput)), false, "model_response_unexpected"},
        {e(Model(MC::invalidJSONOutput)), false, "model_response_invalid_json"},
        {e(Model(MC::missingAPIKey)), false, "model_request_failed"},
        {e(Model(MC::invalidConfiguration)), false, "model_request_failed"},
        {e(Model(MC::invalidSchema)), false, "model_request_failed"},
        {e(Model(MC::requestFailed)), false, "model_request_failed"},
        {e(Model(MC::inputTokenCountUnavailable)), false, "model_request_failed"},
        {e(Model(MC::invalidInputTokenCount)), false, "model_request_failed"},
        {e(Model(MC::invalidModelSpendConfiguration)), false, "model_request_failed"},
        {e(Model(MC::modelSpendAlreadyReserved)), false, "model_request_failed"},
        {e(Model(MC::goalTokenCountUnavailable)), false, "model_request_failed"},
        {e(HourlyMemoryInputError(HourlyMemoryInputError::Case::invalidInput)), false, "input_unavailable"},
        {e(HourlyMemoryStoreError(HourlyMemoryStoreError::Case::staleTicket)), false, "store_unavailable"},
        {e(HourlyMemoryStoreError::database(5)), false, "store_unavailable"},
        {e(Runner(Runner::Case::auditUnavailable)), false, "audit_unavailable"},
        {e(Runner(Runner::Case::unsupportedAudit)), false, "audit_unavailable"},
        {e(Runner(Runner::Case::staleInput)), false, "input_changed"},
        {e(Runner(Runner::Case::invalidHour)), false, "runner_unavailable"},
        {e(Runner(Runner::Case::invalidPage)), false, "runner_unavailable"},
        {e(Runner(Runner::Case::inactive)), false, "runner_unavailable"},
        {e(Runner(Runner::Case::clearing)), false, "runner_unavailable"},
        {e(Runner(Runner::Case::invalidConfiguration)), false, "runner_unavailable"},
        {e(Platform::SystemError("open", 2)), false, "attempt_failed"},
        {e(std::runtime_error("x")), false, "attempt_failed"},
        {e(7), false, "attempt_failed"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(hourlyRunnerCode(row.error, row.hadAttempt), row.code) << row.code;
    }
}

HourlyMemoryRunnerAudit runningAudit() {
    HourlyMemoryRunnerAudit audit;
    audit.id = Platform::UUID::random();
    audit.hourStart = Platform::Date::fromSecondsSince1970(1714557600);
    audit.inputDigest = "ab/cd";
    audit.generationID = Platform::UUID::random();
    audit.startedAt = Platform::Date::fromSecondsSince1970(1714561230.25);
    return audit;
}

TEST(HourlyMemoryRunnerAuditTests, WritesSortedKeysMillisecondsAndOnlyPresentOptionals) {
    auto audit = runningAudit();
    const auto bytes = audit.encoded();
    EXPECT_EQ(bytes.find("finishedAt"), std::string::npos);
    EXPECT_EQ(bytes.find("errorCode"), std::string::npos);
    EXPECT_NE(bytes.find(R"("inputDigest":"ab/cd")"), std::string::npos);
    EXPECT_NE(bytes.find(R"("startedAt":1714561230250)"), std::string::npos);
    EXPECT_NE(bytes.find(R"("id":")" + audit.id.uuidString() + "\""), std::string::npos);
    EXPECT_LT(bytes.find("\"attempts\""), bytes.find("\"generationID\""));
    EXPECT_LT(bytes.find("\"schemaVersion\""), bytes.find("\"startedAt\""));
    EXPECT_LT(bytes.find("\"startedAt\""), bytes.find("\"state\""));
    EXPECT_EQ(HourlyMemoryRunnerAudit::decode(bytes), audit);

    audit.finishedAt = Platform::Date::fromSecondsSince1970(1714561300.5);
    audit.state = HourlyMemoryRunnerAudit::State::failed;
    audit.errorCode = "model_http_503";
    audit.attempts.push_back({.number = 1, .model = "m", .inputBytes = 10, .reservedCostUSD = 0.5,
                              .state = HourlyMemoryAttemptAudit::State::failed});
    EXPECT_EQ(HourlyMemoryRunnerAudit::decode(audit.encoded()), audit);
}

TEST(HourlyMemoryRunnerAuditTests, ReadingIsLenientOnOptionalsAndStrictOnState) {
    const auto base = runningAudit();
    auto value = Platform::JSON::parse(base.encoded());
    value["finishedAt"] = nullptr;
    value["errorCode"] = nullptr;
    value["futureKey"] = 1;
    value["schemaVersion"] = 7; // the journal's reader decides what it accepts
    const auto read = HourlyMemoryRunnerAudit::decode(Platform::JSON::write(value));
    EXPECT_FALSE(read.finishedAt);
    EXPECT_FALSE(read.errorCode);
    EXPECT_EQ(read.schemaVersion, 7);

    for (const char* state : {"running", "Admitted", ""}) {
        value["state"] = state;
        EXPECT_THROW(HourlyMemoryRunnerAudit::decode(Platform::JSON::write(value)), Platform::JSON::DecodingError) << state;
    }
    value = Platform::JSON::parse(base.encoded());
    value.erase("attempts");
    EXPECT_THROW(HourlyMemoryRunnerAudit::decode(Platform::JSON::write(value)), Platform::JSON::DecodingError);
}

TEST(HourlyMemoryRunnerAuditTests, FreshnessCountsFromTheEndOfTheHour) {
    auto audit = runningAudit();
    EXPECT_FALSE(audit.freshnessSeconds());
    EXPECT_FALSE(audit.missedFreshnessTarget());
    const struct {
        double afterHourStart;
        double freshness;
        bool missed;
    } rows[] = {{3960, 360, false}, {3960.5, 360.5, true}, {3000, -600, false}};
    for (const auto& row : rows) {
        audit.finishedAt = audit.hourStart.addingSeconds(row.afterHourStart);
        EXPECT_EQ(audit.freshnessSeconds(), row.freshness);
        EXPECT_EQ(audit.missedFreshnessTarget(), row.missed) << row.afterHourStart;
    }
}

} // namespace
