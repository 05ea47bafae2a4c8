#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ObserverResilience/HourlyMemoryCorrectionRevision.hpp"
#include "Platform/Date.hpp"
#include "Platform/Error.hpp"
#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"

namespace ObserverResilience {

// Names and version of the owner control folder, shared by the owner runtime, its journal and the
// client mailbox. Every contract file is written whole with BenchJSON.
namespace ObserverControlContract {

inline constexpr std::int64_t version = 2;
inline constexpr std::string_view ownerLeaseName = "owner.lock";
inline constexpr std::string_view statusName = "status.json";
inline constexpr std::string_view ownerStateName = "owner-state.json";
inline constexpr std::string_view commandsDirectoryName = "commands";
inline constexpr std::string_view acknowledgementsDirectoryName = "acks";
inline constexpr std::string_view journalDirectoryName = "journal";
inline constexpr std::string_view indexDirectoryName = "index";
inline constexpr std::string_view indexFileName = "index.sqlite";

// The bytes of owner.lock: canonical JSON of five text values naming the holder.
std::string ownerLeaseIdentity(const Platform::UUID& ownerID, std::int32_t processID, const Platform::UUID& lineageID,
                               std::uint64_t incarnation);

// "<upper-case id>.json", the name of a command's acknowledgement in acks/.
std::string acknowledgementFileName(const Platform::UUID& commandID);

} // namespace ObserverControlContract

enum class ObserverCommandKind { status, pause, resume, stop, clear, mutation };
inline constexpr std::array<ObserverCommandKind, 6> allObserverCommandKinds = {
    ObserverCommandKind::status, ObserverCommandKind::pause, ObserverCommandKind::resume,
    ObserverCommandKind::stop,   ObserverCommandKind::clear, ObserverCommandKind::mutation};
std::string_view toString(ObserverCommandKind kind);
std::optional<ObserverCommandKind> parseObserverCommandKind(std::string_view text);

enum class ObserverOwnerState { capturing, paused, stopped };
std::string_view toString(ObserverOwnerState state);
std::optional<ObserverOwnerState> parseObserverOwnerState(std::string_view text);

enum class ObserverAckOutcome {
    applied,
    alreadyApplied,
    staleRevision,
    unsupportedVersion,
    ownerStopped,
    refused,
    interrupted
};
std::string_view toString(ObserverAckOutcome outcome);
std::optional<ObserverAckOutcome> parseObserverAckOutcome(std::string_view text);

// One command file in commands/.
struct ObserverCommand {
    std::int64_t contractVersion = ObserverControlContract::version;
    Platform::UUID id;
    ObserverCommandKind kind = ObserverCommandKind::status;
    Platform::Date issuedAt;
    std::optional<std::int64_t> expectedRevision;
    std::optional<Platform::UUID> expectedStoreID;
    std::optional<std::string> payloadDigest;

    // A command at the current contract version, its issue time rounded to whole milliseconds
    // (halves away from zero).
    static ObserverCommand make(const Platform::UUID& id, ObserverCommandKind kind, Platform::Date issuedAt,
                                std::optional<std::int64_t> expectedRevision,
                                std::optional<Platform::UUID> expectedStoreID,
                                std::optional<std::string> payloadDigest);

    // "<issue time in ms, at least 16 digits>-<upper-case id>.json": ascending names are issue order.
    std::string fileName() const;

    bool operator==(const ObserverCommand&) const = default;
};

// An effect the owner started and has not finished.
struct ObserverPendingEffect {
    Platform::UUID commandID;
    ObserverCommandKind kind = ObserverCommandKind::clear;
    std::uint64_t epoch = 0;
    std::uint64_t incarnation = 0;
    Platform::Date startedAt;
    std::optional<HourlyMemoryCorrectionRevision> storeRevisionBefore;

    bool operator==(const ObserverPendingEffect&) const = default;
};

// One acknowledgement file in acks/, and one entry of the owner's applied commands.
struct ObserverAck {
    std::int64_t contractVersion = ObserverControlContract::version;
    Platform::UUID commandID;
    ObserverCommandKind kind = ObserverCommandKind::status;
    ObserverAckOutcome outcome = ObserverAckOutcome::applied;
    Platform::UUID ownerID;
    std::uint64_t epochBefore = 0;
    std::uint64_t epochAfter = 0;
    std::int64_t revision = 0;
    std::optional<Platform::UUID> storeID;
    ObserverOwnerState state = ObserverOwnerState::paused;
    std::uint64_t incarnation = 0;
    Platform::Date appliedAt;
    std::optional<std::string> reason;

    bool operator==(const ObserverAck&) const = default;
};

// Resource use of the owner process.
struct ProcessResources {
    std::int64_t maximumResidentBytes = 0;
    double userCPUSeconds = 0;
    double systemCPUSeconds = 0;

    // Never fails: all zero when the system query fails.
    static ProcessResources current();

    bool operator==(const ProcessResources&) const = default;
};

// The content of status.json.
struct ObserverStatus {
    std::int64_t contractVersion = ObserverControlContract::version;
    Platform::UUID ownerID;
    Platform::UUID lineageID;
    std::uint64_t incarnation = 0;
    std::int32_t processID = 0;
    std::uint64_t sequence = 0;
    std::uint64_t epoch = 0;
    std::int64_t revision = 0;
    std::optional<Platform::UUID> storeID;
    ObserverOwnerState state = ObserverOwnerState::paused;
    std::optional<ObserverPendingEffect> pendingEffect;
    std::int64_t writes = 0;
    std::int64_t lateResultsRefused = 0;
    std::optional<Platform::UUID> lastRefusedObservationID;
    std::optional<Platform::UUID> inFlightObservationID;
    std::int64_t purges = 0;
    std::optional<Platform::UUID> lastCommandID;
    std::optional<Platform::UUID> indexGenerationID;
    Platform::Date updatedAt;
    std::optional<ProcessResources> resources;

    bool operator==(const ObserverStatus&) const = default;
};

// Errors of the client side of the control folder.
class ObserverControlError : public Platform::Error {
public:
    enum class Case { unsupportedVersion, secondOwnerRefused, ownerAbsent, timeout, invalidStatus };

    static ObserverControlError unsupportedVersion(std::int64_t version);
    static ObserverControlError secondOwnerRefused();
    static ObserverControlError ownerAbsent();
    static ObserverControlError timeout();
    static ObserverControlError invalidStatus();

    Case kind() const noexcept { return kind_; }
    // `unsupportedVersion` only: the contract version found.
    std::int64_t version() const noexcept { return version_; }

    std::string typeName() const override;
    bool operator==(const ObserverControlError& other) const;

private:
    ObserverControlError(Case kind, std::int64_t version);

    Case kind_;
    std::int64_t version_;
};

} // namespace ObserverResilience

template <>
struct Platform::JSON::Coding<ObserverResilience::ObserverCommandKind> {
    static Value encode(ObserverResilience::ObserverCommandKind value, const Encoder& encoder);
    static ObserverResilience::ObserverCommandKind decode(const Node& node);
};
template <>
struct Platform::JSON::Coding<ObserverResilience::ObserverOwnerState> {
    static Value encode(ObserverResilience::ObserverOwnerState value, const Encoder& encoder);
    static ObserverResilience::ObserverOwnerState decode(const Node& node);
};
template <>
struct Platform::JSON::Coding<ObserverResilience::ObserverAckOutcome> {
    static Value encode(ObserverResilience::ObserverAckOutcome value, const Encoder& encoder);
    static ObserverResilience::ObserverAckOutcome decode(const Node& node);
};

template <>
struct Platform::JSON::Coding<ObserverResilience::ObserverCommand> {
    static Value encode(const ObserverResilience::ObserverCommand& value, const Encoder& encoder);
    static ObserverResilience::ObserverCommand decode(const Node& node);
};
template <>
struct Platform::JSON::Coding<ObserverResilience::ObserverPendingEffect> {
    static Value encode(const ObserverResilience::ObserverPendingEffect& value, const Encoder& encoder);
    static ObserverResilience::ObserverPendingEffect decode(const Node& node);
};
template <>
struct Platform::JSON::Coding<ObserverResilience::ObserverAck> {
    static Value encode(const ObserverResilience::ObserverAck& value, const Encoder& encoder);
    static ObserverResilience::ObserverAck decode(const Node& node);
};
template <>
struct Platform::JSON::Coding<ObserverResilience::ProcessResources> {
    static Value encode(const ObserverResilience::ProcessResources& value, const Encoder& encoder);
    static ObserverResilience::ProcessResources decode(const Node& node);
};
template <>
struct Platform::JSON::Coding<ObserverResilience::ObserverStatus> {
    static Value encode(const ObserverResilience::ObserverStatus& value, const Encoder& encoder);
    static ObserverResilience::ObserverStatus decode(const Node& node);
};
