#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "ObserverResilience/HourlyMemoryCorrectionRevision.hpp"
#include "ObserverResilience/ObserverControlContract.hpp"
#include "Platform/Error.hpp"
#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"

namespace ObserverResilience {

// The holder's side of the owner's effects. `purge` is called only by the runtime's own loop
// (pollCommands); a holder that drives the runtime itself runs its purge between beginCommand and
// finishEffect instead.
class ObserverOwnerEffects {
public:
    virtual ~ObserverOwnerEffects();
    // Erases the captured history and everything derived from it.
    virtual void purge() = 0;
    // The capture index generation reported in status.json.
    virtual std::optional<Platform::UUID> indexGenerationID() = 0;
};

// The receipt a canonical store keeps for a mutation command: its revisions around the mutation.
struct ObserverMutationReceipt {
    Platform::UUID commandID;
    HourlyMemoryCorrectionRevision before;
    HourlyMemoryCorrectionRevision after;

    bool operator==(const ObserverMutationReceipt&) const = default;
};

class ObserverRevisionAdapterError : public Platform::Error {
public:
    enum class Case { staleRevision };

    static ObserverRevisionAdapterError staleRevision();

    Case kind() const noexcept { return kind_; }
    std::string typeName() const override;
    bool operator==(const ObserverRevisionAdapterError& other) const { return kind_ == other.kind_; }

private:
    explicit ObserverRevisionAdapterError(Case kind);

    Case kind_;
};

// The canonical store of memory mutations.
class ObserverRevisionAdapter {
public:
    virtual ~ObserverRevisionAdapter();
    virtual HourlyMemoryCorrectionRevision canonicalRevision() = 0;
    // Applies the command's mutation only while the store is still at `expectedRevision`; throws
    // ObserverRevisionAdapterError::staleRevision when it has moved. The result has the same store
    // and a greater epoch.
    virtual HourlyMemoryCorrectionRevision applyMutation(const ObserverCommand& command,
                                                         const HourlyMemoryCorrectionRevision& expectedRevision) = 0;
    // Used only when the owner starts, to settle a mutation whose outcome a crash left unknown.
    virtual std::optional<ObserverMutationReceipt> receipt(const Platform::UUID& commandID);
};

// Handed to the holder with each effect; only the runtime makes one.
struct ObserverEffectTicket {
    Platform::UUID commandID;
    ObserverCommandKind kind = ObserverCommandKind::clear;
    std::uint64_t epoch = 0;
    std::uint64_t incarnation = 0;
    std::optional<HourlyMemoryCorrectionRevision> expectedRevision;

    bool operator==(const ObserverEffectTicket&) const = default;
};

// How an effect ended, as the holder reports it.
struct ObserverEffectOutcome {
    enum class Case { applied, notApplied, unknown };

    Case kind = Case::unknown;
    std::string reason; // notApplied only
    std::optional<HourlyMemoryCorrectionRevision> storeRevision;

    static ObserverEffectOutcome applied(std::optional<HourlyMemoryCorrectionRevision> storeRevision);
    static ObserverEffectOutcome notApplied(std::string reason,
                                            std::optional<HourlyMemoryCorrectionRevision> storeRevision);
    // The holder cannot tell whether the effect happened.
    static ObserverEffectOutcome unknown();

    bool operator==(const ObserverEffectOutcome&) const = default;
};

struct ObserverCommandRefusal {
    ObserverAckOutcome outcome = ObserverAckOutcome::refused;
    std::string reason;

    bool operator==(const ObserverCommandRefusal&) const = default;
};

// What beginCommand did: acknowledged at once, or an effect the holder must run and finish.
struct ObserverCommandProgress {
    std::variant<ObserverAck, ObserverEffectTicket> value;

    static ObserverCommandProgress acknowledged(ObserverAck acknowledgement) { return {std::move(acknowledgement)}; }
    static ObserverCommandProgress effectRequired(ObserverEffectTicket ticket) { return {std::move(ticket)}; }

    const ObserverAck* acknowledgement() const { return std::get_if<ObserverAck>(&value); }
    const ObserverEffectTicket* ticket() const { return std::get_if<ObserverEffectTicket>(&value); }

    bool operator==(const ObserverCommandProgress&) const = default;
};

} // namespace ObserverResilience

template <>
struct Platform::JSON::Coding<ObserverResilience::ObserverMutationReceipt> {
    static Value encode(const ObserverResilience::ObserverMutationReceipt& value, const Encoder& encoder);
    static ObserverResilience::ObserverMutationReceipt decode(const Node& node);
};
