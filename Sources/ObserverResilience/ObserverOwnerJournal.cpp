#include "ObserverResilience/ObserverOwnerJournal.hpp"

#include <limits>
#include <unordered_set>

#include "ObserverResilience/BenchJSON.hpp"
#include "ObserverResilience/PrivateAtomicDirectory.hpp"
#include "Platform/JSON.hpp"

namespace ObserverResilience {

namespace {

constexpr std::int64_t lineageSchemaVersion = 1;
constexpr std::int64_t unlimitedBytes = std::numeric_limits<std::int64_t>::max();

std::string lineageBytes(const Platform::UUID& lineageID) {
    const Platform::JSON::Encoder encoder = BenchJSON::encoder();
    return BenchJSON::write(Platform::JSON::ObjectBuilder(encoder)
                                .set("schemaVersion", lineageSchemaVersion)
                                .set("lineageID", lineageID)
                                .take());
}

Platform::UUID decodeLineage(std::string_view bytes) {
    std::int64_t version = 0;
    Platform::UUID lineageID;
    try {
        const Platform::JSON::Value value = Platform::JSON::parse(bytes);
        const Platform::JSON::Node node(value, BenchJSON::decoder());
        version = node.required<std::int64_t>("schemaVersion");
        lineageID = node.required<Platform::UUID>("lineageID");
    } catch (const Platform::JSON::DecodingError&) {
        throw ObserverOwnerJournalError::corruptState();
    }
    if (version != lineageSchemaVersion) throw ObserverOwnerJournalError::corruptState();
    return lineageID;
}

std::string journalErrorMessage(ObserverOwnerJournalError::Case kind, std::int64_t version) {
    using Case = ObserverOwnerJournalError::Case;
    switch (kind) {
    case Case::unsupportedSchema: return "Unknown owner state version (" + std::to_string(version) + ").";
    case Case::corruptState: return "The durable state of the owner is invalid; no capture or command is accepted.";
    case Case::stateLost: return "An owner existed but its durable state is missing: startup refused.";
    case Case::storageUnavailable: return "The owner state must be reopened after a persistence error.";
    case Case::poisoned: return "The owner was interrupted in the middle of a command; restart.";
    case Case::effectMismatch:
        return "The effect result does not match the effect in progress; the decision stays unchanged.";
    }
    return {};
}

} // namespace

ObserverOwnerDurableState ObserverOwnerDurableState::fresh(const Platform::UUID& lineageID, Platform::Date at) {
    ObserverOwnerDurableState state;
    state.lineageID = lineageID;
    state.bootstrapAt = at;
    state.updatedAt = at;
    return state;
}

std::optional<ObserverAck> ObserverOwnerDurableState::appliedCommand(const Platform::UUID& commandID) const {
    for (const auto& ack : appliedCommands)
        if (ack.commandID == commandID) return ack;
    return std::nullopt;
}

const ObserverOwnerDurableState& ObserverOwnerDurableState::validated() const {
    if (schemaVersion != currentSchemaVersion) throw ObserverOwnerJournalError::unsupportedSchema(schemaVersion);
    if (incarnation == 0) throw ObserverOwnerJournalError::corruptState();
    std::unordered_set<Platform::UUID> commandIDs;
    for (const auto& ack : appliedCommands)
        if (!commandIDs.insert(ack.commandID).second) throw ObserverOwnerJournalError::corruptState();
    if (pendingEffect && (pendingEffect->epoch > epoch || pendingEffect->incarnation > incarnation))
        throw ObserverOwnerJournalError::corruptState();
    return *this;
}

ObserverOwnerJournalError::ObserverOwnerJournalError(Case kind, std::int64_t version)
    : Platform::Error(journalErrorMessage(kind, version)), kind_(kind), version_(version) {}

ObserverOwnerJournalError ObserverOwnerJournalError::unsupportedSchema(std::int64_t version) {
    return {Case::unsupportedSchema, version};
}
ObserverOwnerJournalError ObserverOwnerJournalError::corruptState() { return {Case::corruptState, 0}; }
ObserverOwnerJournalError ObserverOwnerJournalError::stateLost() { return {Case::stateLost, 0}; }
ObserverOwnerJournalError ObserverOwnerJournalError::storageUnavailable() { return {Case::storageUnavailable, 0}; }
ObserverOwnerJournalError ObserverOwnerJournalError::poisoned() { return {Case::poisoned, 0}; }
ObserverOwnerJournalError ObserverOwnerJournalError::effectMismatch() { return {Case::effectMismatch, 0}; }

std::string ObserverOwnerJournalError::typeName() const { return "ObserverOwnerJournalError"; }

bool ObserverOwnerJournalError::operator==(const ObserverOwnerJournalError& other) const {
    return kind_ == other.kind_ && (kind_ != Case::unsupportedSchema || version_ == other.version_);
}

ObserverOwnerJournal::ObserverOwnerJournal(std::shared_ptr<PrivateAtomicDirectory> directory)
    : directory_(std::move(directory)) {}

std::optional<Platform::UUID> ObserverOwnerJournal::readLineage() {
    const auto bytes = directory_->read(lineageFileName, unlimitedBytes, false);
    if (!bytes) return std::nullopt;
    return decodeLineage(*bytes);
}

ObserverOwnerJournal::Contents ObserverOwnerJournal::inspect() {
    const auto lineage = readLineage();
    const auto bytes = directory_->read(ObserverControlContract::ownerStateName, unlimitedBytes, false);
    if (!bytes) return {std::nullopt, lineage};
    auto state = decode(*bytes);
    if (lineage && *lineage != state.lineageID) throw ObserverOwnerJournalError::corruptState();
    return {std::move(state), std::nullopt};
}

std::optional<ObserverOwnerDurableState> ObserverOwnerJournal::load() {
    auto contents = inspect();
    if (contents.orphanedLineageID) throw ObserverOwnerJournalError::stateLost();
    return std::move(contents.state);
}

void ObserverOwnerJournal::persist(const ObserverOwnerDurableState& state) {
    if (writeFailed_) throw ObserverOwnerJournalError::storageUnavailable();
    try {
        const auto lineage = readLineage();
        if (!lineage)
            directory_->write(lineageBytes(state.lineageID), lineageFileName);
        else if (*lineage != state.lineageID)
            throw ObserverOwnerJournalError::corruptState();
        directory_->write(BenchJSON::encode(state), ObserverControlContract::ownerStateName);
    } catch (...) {
        // Whatever reached the disk, this journal no longer knows what is stored.
        writeFailed_ = true;
        throw;
    }
}

ObserverOwnerDurableState ObserverOwnerJournal::decode(std::string_view bytes) {
    Platform::JSON::Value value;
    std::int64_t schemaVersion = 0;
    try {
        value = Platform::JSON::parse(bytes);
        schemaVersion = Platform::JSON::Node(value, BenchJSON::decoder()).required<std::int64_t>("schemaVersion");
    } catch (const Platform::JSON::DecodingError&) {
        throw ObserverOwnerJournalError::corruptState();
    }
    if (schemaVersion != ObserverOwnerDurableState::currentSchemaVersion)
        throw ObserverOwnerJournalError::unsupportedSchema(schemaVersion);

    ObserverOwnerDurableState state;
    try {
        state = Platform::JSON::decode<ObserverOwnerDurableState>(value, BenchJSON::decoder());
    } catch (const Platform::JSON::DecodingError&) {
        throw ObserverOwnerJournalError::corruptState();
    }
    state.validated();
    return state;
}

} // namespace ObserverResilience

using ObserverResilience::ObserverOwnerDurableState;

Platform::JSON::Value Platform::JSON::Coding<ObserverOwnerDurableState>::encode(const ObserverOwnerDurableState& value,
                                                                                const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("schemaVersion", value.schemaVersion)
        .set("lineageID", value.lineageID)
        .set("incarnation", value.incarnation)
        .set("epoch", value.epoch)
        .set("revision", value.revision)
        .setIfPresent("storeRevision", value.storeRevision)
        .set("state", value.state)
        .setIfPresent("pendingEffect", value.pendingEffect)
        .set("appliedCommands", value.appliedCommands)
        .set("bootstrapAt", value.bootstrapAt)
        .set("updatedAt", value.updatedAt)
        .take();
}

ObserverOwnerDurableState Platform::JSON::Coding<ObserverOwnerDurableState>::decode(const Node& node) {
    using namespace ObserverResilience;
    return {node.required<std::int64_t>("schemaVersion"),
            node.required<UUID>("lineageID"),
            node.required<std::uint64_t>("incarnation"),
            node.required<std::uint64_t>("epoch"),
            node.required<std::int64_t>("revision"),
            node.optional<HourlyMemoryCorrectionRevision>("storeRevision"),
            node.required<ObserverOwnerState>("state"),
            node.optional<ObserverPendingEffect>("pendingEffect"),
            node.required<std::vector<ObserverAck>>("appliedCommands"),
            node.required<Date>("bootstrapAt"),
            node.required<Date>("updatedAt")};
}
