#include "ObserverResilience/DatedBudgetRecords.hpp"

#include <algorithm>
#include <cmath>

#include "ObserverResilience/DatedAdmissionError.hpp"
#include "ObserverResilience/DatedAdmissionJournal.hpp"
#include "Platform/Calendar.hpp"
#include "Platform/JSON.hpp"

namespace ObserverResilience {

DatedBudgetPolicy DatedBudgetPolicy::make(const std::string& timeZoneIdentifier, double dailyCapUSD, double monthlyCapUSD) {
    if (!Platform::Calendar::isKnownTimeZone(timeZoneIdentifier)) throw DatedAdmissionError(DatedAdmissionError::Case::invalidPolicy);
    DatedBudgetPolicy policy;
    policy.dailyCapMicros = DatedAdmissionJournal::micros(dailyCapUSD, MicroRounding::down);
    policy.monthlyCapMicros = DatedAdmissionJournal::micros(monthlyCapUSD, MicroRounding::down);
    policy.timeZoneIdentifier = timeZoneIdentifier;
    return policy;
}

std::int64_t DatedPeriodTotals::remainingMicros() const noexcept {
    // A negative consumption cannot come from the journal; guard the subtraction all the same.
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(capMicros, consumedMicros, &difference)) return consumedMicros < 0 ? capMicros : 0;
    return difference > 0 ? difference : 0;
}

Platform::Date DatedActivation::wholeMilliseconds(Platform::Date at) {
    return Platform::Date::fromSecondsSince1970(std::round(at.secondsSince1970 * 1000.0) / 1000.0);
}

DatedActivation DatedActivation::make(Platform::Date activatedAt, const std::vector<Platform::UUID>& historicalCohort) {
    DatedActivation activation;
    activation.activatedAt = wholeMilliseconds(activatedAt);
    activation.historicalCohort = historicalCohort;
    auto& ids = activation.historicalCohort;
    std::sort(ids.begin(), ids.end(), [](const Platform::UUID& a, const Platform::UUID& b) {
        return a.uuidString() < b.uuidString();
    });
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return activation;
}

} // namespace ObserverResilience

namespace Platform::JSON {

using namespace ObserverResilience;

Value Coding<DatedBudgetPolicy>::encode(const DatedBudgetPolicy& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("timeZoneIdentifier", value.timeZoneIdentifier)
        .set("dailyCapMicros", value.dailyCapMicros)
        .set("monthlyCapMicros", value.monthlyCapMicros)
        .take();
}

DatedBudgetPolicy Coding<DatedBudgetPolicy>::decode(const Node& node) {
    return {node.required<std::string>("timeZoneIdentifier"), node.required<std::int64_t>("dailyCapMicros"),
            node.required<std::int64_t>("monthlyCapMicros")};
}

Value Coding<DatedPolicyChange>::encode(const DatedPolicyChange& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("changedAt", value.changedAt)
        .set("from", value.from)
        .set("to", value.to)
        .set("reason", value.reason)
        .take();
}

DatedPolicyChange Coding<DatedPolicyChange>::decode(const Node& node) {
    return {node.required<Date>("changedAt"), node.required<DatedBudgetPolicy>("from"),
            node.required<DatedBudgetPolicy>("to"), node.required<std::string>("reason")};
}

Value Coding<DatedAdmission>::encode(const DatedAdmission& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .set("admittedAt", value.admittedAt)
        .set("day", value.day)
        .set("month", value.month)
        .set("upperBoundMicros", value.upperBoundMicros)
        .setIfPresent("knownCostMicros", value.knownCostMicros)
        .set("isPhantom", value.isPhantom)
        .take();
}

DatedAdmission Coding<DatedAdmission>::decode(const Node& node) {
    return {node.required<UUID>("id"),
            node.required<Date>("admittedAt"),
            node.required<std::string>("day"),
            node.required<std::string>("month"),
            node.required<std::int64_t>("upperBoundMicros"),
            node.optional<std::int64_t>("knownCostMicros"),
            node.required<bool>("isPhantom")};
}

Value Coding<DatedPeriodTotals>::encode(const DatedPeriodTotals& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("period", value.period)
        .set("capMicros", value.capMicros)
        .set("consumedMicros", value.consumedMicros)
        .set("admissions", value.admissions)
        .set("isKnown", value.isKnown)
        .take();
}

DatedPeriodTotals Coding<DatedPeriodTotals>::decode(const Node& node) {
    return {node.required<std::string>("period"), node.required<std::int64_t>("capMicros"),
            node.required<std::int64_t>("consumedMicros"), node.required<std::int64_t>("admissions"),
            node.required<bool>("isKnown")};
}

Value Coding<DatedActivation>::encode(const DatedActivation& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("activatedAt", value.activatedAt)
        .set("historicalCohort", value.historicalCohort)
        .take();
}

DatedActivation Coding<DatedActivation>::decode(const Node& node) {
    return {node.required<Date>("activatedAt"), node.required<std::vector<UUID>>("historicalCohort")};
}

Value Coding<DatedAdmissionClosure>::encode(const DatedAdmissionClosure& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("reason", value.reason)
        .set("ids", value.ids)
        .set("closedAt", value.closedAt)
        .take();
}

DatedAdmissionClosure Coding<DatedAdmissionClosure>::decode(const Node& node) {
    return {node.required<std::string>("reason"), node.required<std::vector<UUID>>("ids"),
            node.required<Date>("closedAt")};
}

Value Coding<DatedAdmissionSnapshot>::encode(const DatedAdmissionSnapshot& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("journalID", value.journalID)
        .set("policy", value.policy)
        .set("day", value.day)
        .set("month", value.month)
        .set("admissions", value.admissions)
        .setIfPresent("activation", value.activation)
        .setIfPresent("closure", value.closure)
        .set("acknowledged", value.acknowledged)
        .take();
}

DatedAdmissionSnapshot Coding<DatedAdmissionSnapshot>::decode(const Node& node) {
    return {node.required<UUID>("journalID"),
            node.required<DatedBudgetPolicy>("policy"),
            node.required<DatedPeriodTotals>("day"),
            node.required<DatedPeriodTotals>("month"),
            node.required<std::vector<DatedAdmission>>("admissions"),
            node.optional<DatedActivation>("activation"),
            node.optional<DatedAdmissionClosure>("closure"),
            node.required<std::vector<UUID>>("acknowledged")};
}

} // namespace Platform::JSON
