#pragma once

// The records of the dated budget: its policy and policy history, its admissions, the totals of
// one period, its activation and closure, and the snapshot handed to callers. Plain values; the
// journal that keeps them enforces the rules between them. Their JSON codings take instants by
// the encoder's date strategy (the journal writes milliseconds since 1970).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"

namespace ObserverResilience {

struct DatedBudgetPolicy {
    std::string timeZoneIdentifier;
    std::int64_t dailyCapMicros = 0;
    std::int64_t monthlyCapMicros = 0;

    // Throws DatedAdmissionError: `invalidPolicy` for a time zone the platform does not know (the
    // ceilings are then not examined), else `invalidAmount` for a ceiling that has no micro-dollar
    // value rounding down. The identifier is kept exactly as given.
    static DatedBudgetPolicy make(const std::string& timeZoneIdentifier, double dailyCapUSD, double monthlyCapUSD);

    bool operator==(const DatedBudgetPolicy&) const = default;
};

struct DatedPolicyChange {
    Platform::Date changedAt;
    DatedBudgetPolicy from;
    DatedBudgetPolicy to;
    std::string reason;

    bool operator==(const DatedPolicyChange&) const = default;
};

struct DatedAdmission {
    Platform::UUID id;
    Platform::Date admittedAt;
    std::string day;
    std::string month;
    std::int64_t upperBoundMicros = 0;
    std::optional<std::int64_t> knownCostMicros;
    bool isPhantom = false;

    // What the admission counts against the ceilings: the known cost, else the upper bound.
    std::int64_t chargedMicros() const noexcept { return knownCostMicros.value_or(upperBoundMicros); }

    bool operator==(const DatedAdmission&) const = default;
};

struct DatedPeriodTotals {
    std::string period;
    std::int64_t capMicros = 0;
    std::int64_t consumedMicros = 0;
    std::int64_t admissions = 0;
    bool isKnown = false;

    // capMicros − consumedMicros, or 0 when that is not positive.
    std::int64_t remainingMicros() const noexcept;

    bool operator==(const DatedPeriodTotals&) const = default;
};

struct DatedActivation {
    Platform::Date activatedAt;
    std::vector<Platform::UUID> historicalCohort;

    // Rounds the instant to whole milliseconds (halves away from zero) and keeps each cohort id
    // once, ascending by canonical text.
    static DatedActivation make(Platform::Date activatedAt, const std::vector<Platform::UUID>& historicalCohort);
    // The instant on the activation's scale: whole milliseconds, halves away from zero.
    static Platform::Date wholeMilliseconds(Platform::Date at);
    // Whether `at` comes before the activation on that scale: a moment within the half millisecond
    // that the rounding added is the activation's own moment, not an earlier one.
    bool precedes(Platform::Date at) const { return wholeMilliseconds(at) < activatedAt; }

    bool operator==(const DatedActivation&) const = default;
};

struct DatedAdmissionClosure {
    std::string reason;
    std::vector<Platform::UUID> ids;
    Platform::Date closedAt;

    bool operator==(const DatedAdmissionClosure&) const = default;
};

struct DatedAdmissionSnapshot {
    Platform::UUID journalID;
    DatedBudgetPolicy policy;
    DatedPeriodTotals day;
    DatedPeriodTotals month;
    std::vector<DatedAdmission> admissions;
    std::optional<DatedActivation> activation;
    std::optional<DatedAdmissionClosure> closure;
    std::vector<Platform::UUID> acknowledged;

    bool admissionsClosed() const noexcept { return closure.has_value(); }

    bool operator==(const DatedAdmissionSnapshot&) const = default;
};

struct DatedAdmissionResult {
    DatedAdmission admission;
    bool isNew = false;

    bool operator==(const DatedAdmissionResult&) const = default;
};

} // namespace ObserverResilience

template <>
struct Platform::JSON::Coding<ObserverResilience::DatedBudgetPolicy> {
    static Value encode(const ObserverResilience::DatedBudgetPolicy& value, const Encoder& encoder);
    static ObserverResilience::DatedBudgetPolicy decode(const Node& node);
};
template <>
struct Platform::JSON::Coding<ObserverResilience::DatedPolicyChange> {
    static Value encode(const ObserverResilience::DatedPolicyChange& value, const Encoder& encoder);
    static ObserverResilience::DatedPolicyChange decode(const Node& node);
};
template <>
struct Platform::JSON::Coding<ObserverResilience::DatedAdmission> {
    static Value encode(const ObserverResilience::DatedAdmission& value, const Encoder& encoder);
    static ObserverResilience::DatedAdmission decode(const Node& node);
};
template <>
struct Platform::JSON::Coding<ObserverResilience::DatedPeriodTotals> {
    static Value encode(const ObserverResilience::DatedPeriodTotals& value, const Encoder& encoder);
    static ObserverResilience::DatedPeriodTotals decode(const Node& node);
};
template <>
struct Platform::JSON::Coding<ObserverResilience::DatedActivation> {
    static Value encode(const ObserverResilience::DatedActivation& value, const Encoder& encoder);
    static ObserverResilience::DatedActivation decode(const Node& node);
};
template <>
struct Platform::JSON::Coding<ObserverResilience::DatedAdmissionClosure> {
    static Value encode(const ObserverResilience::DatedAdmissionClosure& value, const Encoder& encoder);
    static ObserverResilience::DatedAdmissionClosure decode(const Node& node);
};
template <>
struct Platform::JSON::Coding<ObserverResilience::DatedAdmissionSnapshot> {
    static Value encode(const ObserverResilience::DatedAdmissionSnapshot& value, const Encoder& encoder);
    static ObserverResilience::DatedAdmissionSnapshot decode(const Node& node);
};
