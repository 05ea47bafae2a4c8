#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ObserverResilience/HourlyMemoryCorrectionRevision.hpp"
#include "ObserverResilience/ObserverControlContract.hpp"
#include "Platform/Date.hpp"
#include "Platform/Error.hpp"
#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"

namespace ObserverResilience {

class PrivateAtomicDirectory;

// The owner's durable memory, kept whole in owner-state.json.
struct ObserverOwnerDurableState {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    Platform::UUID lineageID;
    std::uint64_t incarnation = 0; // never 0 once stored
    std::uint64_t epoch = 0;
    std::int64_t revision = 0;
    std::optional<HourlyMemoryCorrectionRevision> storeRevision;
    ObserverOwnerState state = ObserverOwnerState::paused;
    std::optional<ObserverPendingEffect> pendingEffect;
    std::vector<ObserverAck> appliedCommands; // append order; one entry per command id
    Platform::Date bootstrapAt;
    Platform::Date updatedAt;

    // Incarnation 0: not valid until the owner's start raises it.
    static ObserverOwnerDurableState fresh(const Platform::UUID& lineageID, Platform::Date at);

    // The first acknowledgement recorded for `commandID`.
    std::optional<ObserverAck> appliedCommand(const Platform::UUID& commandID) const;

    // The state itself, or ObserverOwnerJournalError (unsupportedSchema, corruptState).
    const ObserverOwnerDurableState& validated() const;

    bool operator==(const ObserverOwnerDurableState&) const = default;
};

class ObserverOwnerJournalError : public Platform::Error {
public:
    enum class Case { unsupportedSchema, corruptState, stateLost, storageUnavailable, poisoned, effectMismatch };

    static ObserverOwnerJournalError unsupportedSchema(std::int64_t version);
    static ObserverOwnerJournalError corruptState();
    static ObserverOwnerJournalError stateLost();
    static ObserverOwnerJournalError storageUnavailable();
    static ObserverOwnerJournalError poisoned();
    static ObserverOwnerJournalError effectMismatch();

    Case kind() const noexcept { return kind_; }
    // `unsupportedSchema` only.
    std::int64_t version() const noexcept { return version_; }

    std::string typeName() const override;
    bool operator==(const ObserverOwnerJournalError& other) const;

private:
    ObserverOwnerJournalError(Case kind, std::int64_t version);

    Case kind_;
    std::int64_t version_;
};

// Reads and writes owner-state.json and its lineage marker owner-lineage.json in the owner control
// folder. Whole files only, through the folder's atomic durable write; the lineage is written once,
// before the first state. After one failed persist every later persist is refused
// (storageUnavailable) until a new journal is made over the folder. No lock of its own: its holder,
// the owner runtime, calls it one operation at a time under the owner lease.
class ObserverOwnerJournal {
public:
    static constexpr std::string_view lineageFileName = "owner-lineage.json";

    // What the folder holds. `orphanedLineageID` is set when a lineage marker exists without a
    // state: a lost state, or a crash between the first lineage write and the first state write.
    struct Contents {
        std::optional<ObserverOwnerDurableState> state;
        std::optional<Platform::UUID> orphanedLineageID;
    };

    explicit ObserverOwnerJournal(std::shared_ptr<PrivateAtomicDirectory> directory);

    // The stored, validated state; absent when the folder holds neither file; stateLost for a
    // lineage without a state.
    std::optional<ObserverOwnerDurableState> load();
    // As load(), but reports a lineage without a state instead of failing, so that the owner can
    // tell a first start cut short from a lost state.
    Contents inspect();

    void persist(const ObserverOwnerDurableState& state);

    bool writeFailed() const noexcept { return writeFailed_; }

    // Header first (an unknown schema version wins over any other damage), then the whole state.
    static ObserverOwnerDurableState decode(std::string_view bytes);

private:
    std::optional<Platform::UUID> readLineage();

    std::shared_ptr<PrivateAtomicDirectory> directory_;
    bool writeFailed_ = false;
};

} // namespace ObserverResilience

template <>
struct Platform::JSON::Coding<ObserverResilience::ObserverOwnerDurableState> {
    static Value encode(const ObserverResilience::ObserverOwnerDurableState& value, const Encoder& encoder);
    static ObserverResilience::ObserverOwnerDurableState decode(const Node& node);
};
