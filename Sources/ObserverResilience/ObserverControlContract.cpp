#include "ObserverResilience/ObserverControlContract.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include <sys/resource.h>

#include "ObserverResilience/BenchJSON.hpp"
#include "Platform/JSON.hpp"

namespace ObserverResilience {

namespace {

// A whole number of milliseconds divided by 1000 does not always give back the same whole number
// when multiplied by 1000 again (about one value in a hundred comes back a hair short), so a date
// that is exactly the date of some whole count is written and named by that count.
std::optional<std::int64_t> wholeMilliseconds(Platform::Date date) {
    const double milliseconds = std::round(date.millisecondsSince1970());
    if (!std::isfinite(milliseconds) || std::fabs(milliseconds) >= 9.2e18) return std::nullopt;
    if (Platform::Date::fromMillisecondsSince1970(milliseconds) != date) return std::nullopt;
    return static_cast<std::int64_t>(milliseconds);
}

std::int64_t fileNameMilliseconds(Platform::Date date) {
    if (auto whole = wholeMilliseconds(date)) return std::max<std::int64_t>(*whole, 0);
    const double milliseconds = std::trunc(date.millisecondsSince1970());
    if (!(milliseconds > 0)) return 0;
    if (milliseconds >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(milliseconds);
}

} // namespace

namespace ObserverControlContract {

std::string ownerLeaseIdentity(const Platform::UUID& ownerID, std::int32_t processID, const Platform::UUID& lineageID,
                               std::uint64_t incarnation) {
    Platform::JSON::Value identity = Platform::JSON::Value::object();
    identity["ownerID"] = ownerID.uuidString();
    identity["pid"] = std::to_string(processID);
    identity["contractVersion"] = std::to_string(version);
    identity["lineageID"] = lineageID.uuidString();
    identity["incarnation"] = std::to_string(incarnation);
    return BenchJSON::write(identity);
}

std::string acknowledgementFileName(const Platform::UUID& commandID) { return commandID.uuidString() + ".json"; }

} // namespace ObserverControlContract

std::string_view toString(ObserverCommandKind kind) {
    switch (kind) {
    case ObserverCommandKind::status: return "status";
    case ObserverCommandKind::pause: return "pause";
    case ObserverCommandKind::resume: return "resume";
    case ObserverCommandKind::stop: return "stop";
    case ObserverCommandKind::clear: return "clear";
    case ObserverCommandKind::mutation: return "mutation";
    }
    return "status";
}

std::optional<ObserverCommandKind> parseObserverCommandKind(std::string_view text) {
    for (auto kind : allObserverCommandKinds)
        if (toString(kind) == text) return kind;
    return std::nullopt;
}

std::string_view toString(ObserverOwnerState state) {
    switch (state) {
    case ObserverOwnerState::capturing: return "capturing";
    case ObserverOwnerState::paused: return "paused";
    case ObserverOwnerState::stopped: return "stopped";
    }
    return "paused";
}

std::optional<ObserverOwnerState> parseObserverOwnerState(std::string_view text) {
    for (auto state : {ObserverOwnerState::capturing, ObserverOwnerState::paused, ObserverOwnerState::stopped})
        if (toString(state) == text) return state;
    return std::nullopt;
}

std::string_view toString(ObserverAckOutcome outcome) {
    switch (outcome) {
    case ObserverAckOutcome::applied: return "applied";
    case ObserverAckOutcome::alreadyApplied: return "alreadyApplied";
    case ObserverAckOutcome::staleRevision: return "staleRevision";
    case ObserverAckOutcome::unsupportedVersion: return "unsupportedVersion";
    case ObserverAckOutcome::ownerStopped: return "ownerStopped";
    case ObserverAckOutcome::refused: return "refused";
    case ObserverAckOutcome::interrupted: return "interrupted";
    }
    return "applied";
}

std::optional<ObserverAckOutcome> parseObserverAckOutcome(std::string_view text) {
    for (auto outcome :
         {ObserverAckOutcome::applied, ObserverAckOutcome::alreadyApplied, ObserverAckOutcome::staleRevision,
          ObserverAckOutcome::unsupportedVersion, ObserverAckOutcome::ownerStopped, ObserverAckOutcome::refused,
          ObserverAckOutcome::interrupted})
        if (toString(outcome) == text) return outcome;
    return std::nullopt;
}

ObserverCommand ObserverCommand::make(const Platform::UUID& id, ObserverCommandKind kind, Platform::Date issuedAt,
                                      std::optional<std::int64_t> expectedRevision,
                                      std::optional<Platform::UUID> expectedStoreID,
                                      std::optional<std::string> payloadDigest) {
    const double milliseconds = std::round(issuedAt.secondsSince1970 * 1000.0);
    return {ObserverControlContract::version,
            id,
            kind,
            Platform::Date::fromMillisecondsSince1970(milliseconds),
            expectedRevision,
            expectedStoreID,
            std::move(payloadDigest)};
}

std::string ObserverCommand::fileName() const {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%016" PRId64 "-", fileNameMilliseconds(issuedAt));
    return prefix + id.uuidString() + ".json";
}

ProcessResources ProcessResources::current() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports the peak resident set in kilobytes.
    return {static_cast<std::int64_t>(usage.ru_maxrss) * 1024,
            static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1'000'000.0,
            static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1'000'000.0};
}

namespace {

std::string controlErrorDescription(ObserverControlError::Case kind, std::int64_t version) {
    switch (kind) {
    case ObserverControlError::Case::unsupportedVersion:
        return "ObserverControlError.unsupportedVersion(" + std::to_string(version) + ")";
    case ObserverControlError::Case::secondOwnerRefused: return "ObserverControlError.secondOwnerRefused";
    case ObserverControlError::Case::ownerAbsent: return "ObserverControlError.ownerAbsent";
    case ObserverControlError::Case::timeout: return "ObserverControlError.timeout";
    case ObserverControlError::Case::invalidStatus: return "ObserverControlError.invalidStatus";
    }
    return "ObserverControlError";
}

} // namespace

ObserverControlError::ObserverControlError(Case kind, std::int64_t version)
    : Platform::Error(controlErrorDescription(kind, version)), kind_(kind), version_(version) {}

ObserverControlError ObserverControlError::unsupportedVersion(std::int64_t version) {
    return {Case::unsupportedVersion, version};
}
ObserverControlError ObserverControlError::secondOwnerRefused() { return {Case::secondOwnerRefused, 0}; }
ObserverControlError ObserverControlError::ownerAbsent() { return {Case::ownerAbsent, 0}; }
ObserverControlError ObserverControlError::timeout() { return {Case::timeout, 0}; }
ObserverControlError ObserverControlError::invalidStatus() { return {Case::invalidStatus, 0}; }

std::string ObserverControlError::typeName() const { return "ObserverControlError"; }

bool ObserverControlError::operator==(const ObserverControlError& other) const {
    return kind_ == other.kind_ && (kind_ != Case::unsupportedVersion || version_ == other.version_);
}

} // namespace ObserverResilience

namespace Platform::JSON {

using namespace ObserverResilience;

namespace {

using KindStrings = StringEnumCoding<ObserverCommandKind,
                                     static_cast<std::string_view (*)(ObserverCommandKind)>(toString),
                                     parseObserverCommandKind>;
using StateStrings = StringEnumCoding<ObserverOwnerState,
                                      static_cast<std::string_view (*)(ObserverOwnerState)>(toString),
                                      parseObserverOwnerState>;
using OutcomeStrings = StringEnumCoding<ObserverAckOutcome,
                                        static_cast<std::string_view (*)(ObserverAckOutcome)>(toString),
                                        parseObserverAckOutcome>;

} // namespace

Value Coding<ObserverCommandKind>::encode(ObserverCommandKind value, const Encoder& encoder) {
    return KindStrings::encode(value, encoder);
}
ObserverCommandKind Coding<ObserverCommandKind>::decode(const Node& node) { return KindStrings::decode(node); }

Value Coding<ObserverOwnerState>::encode(ObserverOwnerState value, const Encoder& encoder) {
    return StateStrings::encode(value, encoder);
}
ObserverOwnerState Coding<ObserverOwnerState>::decode(const Node& node) { return StateStrings::decode(node); }

Value Coding<ObserverAckOutcome>::encode(ObserverAckOutcome value, const Encoder& encoder) {
    return OutcomeStrings::encode(value, encoder);
}
ObserverAckOutcome Coding<ObserverAckOutcome>::decode(const Node& node) { return OutcomeStrings::decode(node); }

Value Coding<ObserverCommand>::encode(const ObserverCommand& value, const Encoder& encoder) {
    ObjectBuilder builder(encoder);
    builder.set("contractVersion", value.contractVersion).set("id", value.id).set("kind", value.kind);
    const auto whole =
        encoder.dates == DateStrategy::millisecondsSince1970 ? wholeMilliseconds(value.issuedAt) : std::nullopt;
    if (whole)
        builder.set("issuedAt", *whole);
    else
        builder.set("issuedAt", value.issuedAt);
    return builder.setIfPresent("expectedRevision", value.expectedRevision)
        .setIfPresent("expectedStoreID", value.expectedStoreID)
        .setIfPresent("payloadDigest", value.payloadDigest)
        .take();
}

ObserverCommand Coding<ObserverCommand>::decode(const Node& node) {
    return {node.required<std::int64_t>("contractVersion"),  node.required<UUID>("id"),
            node.required<ObserverCommandKind>("kind"),      node.required<Date>("issuedAt"),
            node.optional<std::int64_t>("expectedRevision"), node.optional<UUID>("expectedStoreID"),
            node.optional<std::string>("payloadDigest")};
}

Value Coding<ObserverPendingEffect>::encode(const ObserverPendingEffect& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("commandID", value.commandID)
        .set("kind", value.kind)
        .set("epoch", value.epoch)
        .set("incarnation", value.incarnation)
        .set("startedAt", value.startedAt)
        .setIfPresent("storeRevisionBefore", value.storeRevisionBefore)
        .take();
}

ObserverPendingEffect Coding<ObserverPendingEffect>::decode(const Node& node) {
    return {
        node.required<UUID>("commandID"),      node.required<ObserverCommandKind>("kind"),
        node.required<std::uint64_t>("epoch"), node.required<std::uint64_t>("incarnation"),
        node.required<Date>("startedAt"),      node.optional<HourlyMemoryCorrectionRevision>("storeRevisionBefore")};
}

Value Coding<ObserverAck>::encode(const ObserverAck& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("contractVersion", value.contractVersion)
        .set("commandID", value.commandID)
        .set("kind", value.kind)
        .set("outcome", value.outcome)
        .set("ownerID", value.ownerID)
        .set("epochBefore", value.epochBefore)
        .set("epochAfter", value.epochAfter)
        .set("revision", value.revision)
        .setIfPresent("storeID", value.storeID)
        .set("state", value.state)
        .set("incarnation", value.incarnation)
        .set("appliedAt", value.appliedAt)
        .setIfPresent("reason", value.reason)
        .take();
}

ObserverAck Coding<ObserverAck>::decode(const Node& node) {
    return {node.required<std::int64_t>("contractVersion"),
            node.required<UUID>("commandID"),
            node.required<ObserverCommandKind>("kind"),
            node.required<ObserverAckOutcome>("outcome"),
            node.required<UUID>("ownerID"),
            node.required<std::uint64_t>("epochBefore"),
            node.required<std::uint64_t>("epochAfter"),
            node.required<std::int64_t>("revision"),
            node.optional<UUID>("storeID"),
            node.required<ObserverOwnerState>("state"),
            node.required<std::uint64_t>("incarnation"),
            node.required<Date>("appliedAt"),
            node.optional<std::string>("reason")};
}

Value Coding<ProcessResources>::encode(const ProcessResources& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("maximumResidentBytes", value.maximumResidentBytes)
        .set("userCPUSeconds", value.userCPUSeconds)
        .set("systemCPUSeconds", value.systemCPUSeconds)
        .take();
}

ProcessResources Coding<ProcessResources>::decode(const Node& node) {
    return {node.required<std::int64_t>("maximumResidentBytes"), node.required<double>("userCPUSeconds"),
            node.required<double>("systemCPUSeconds")};
}

Value Coding<ObserverStatus>::encode(const ObserverStatus& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("contractVersion", value.contractVersion)
        .set("ownerID", value.ownerID)
        .set("lineageID", value.lineageID)
        .set("incarnation", value.incarnation)
        .set("processID", value.processID)
        .set("sequence", value.sequence)
        .set("epoch", value.epoch)
        .set("revision", value.revision)
        .setIfPresent("storeID", value.storeID)
        .set("state", value.state)
        .setIfPresent("pendingEffect", value.pendingEffect)
        .set("writes", value.writes)
        .set("lateResultsRefused", value.lateResultsRefused)
        .setIfPresent("lastRefusedObservationID", value.lastRefusedObservationID)
        .setIfPresent("inFlightObservationID", value.inFlightObservationID)
        .set("purges", value.purges)
        .setIfPresent("lastCommandID", value.lastCommandID)
        .setIfPresent("indexGenerationID", value.indexGenerationID)
        .set("updatedAt", value.updatedAt)
        .setIfPresent("resources", value.resources)
        .take();
}

ObserverStatus Coding<ObserverStatus>::decode(const Node& node) {
    return {node.required<std::int64_t>("contractVersion"),
            node.required<UUID>("ownerID"),
            node.required<UUID>("lineageID"),
            node.required<std::uint64_t>("incarnation"),
            node.required<std::int32_t>("processID"),
            node.required<std::uint64_t>("sequence"),
            node.required<std::uint64_t>("epoch"),
            node.required<std::int64_t>("revision"),
            node.optional<UUID>("storeID"),
            node.required<ObserverOwnerState>("state"),
            node.optional<ObserverPendingEffect>("pendingEffect"),
            node.required<std::int64_t>("writes"),
            node.required<std::int64_t>("lateResultsRefused"),
            node.optional<UUID>("lastRefusedObservationID"),
            node.optional<UUID>("inFlightObservationID"),
            node.required<std::int64_t>("purges"),
            node.optional<UUID>("lastCommandID"),
            node.optional<UUID>("indexGenerationID"),
            node.required<Date>("updatedAt"),
            node.optional<ProcessResources>("resources")};
}

} // namespace Platform::JSON
