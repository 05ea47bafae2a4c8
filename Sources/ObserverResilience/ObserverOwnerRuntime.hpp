#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ObserverResilience/HourlyMemoryCorrectionRevision.hpp"
#include "ObserverResilience/ObserverControlContract.hpp"
#include "ObserverResilience/ObserverOwnerEffects.hpp"
#include "ObserverResilience/ObserverOwnerJournal.hpp"
#include "ObserverResilience/ObserverOwnerStateMachine.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Date.hpp"
#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"

namespace ObserverResilience {

class PrivateAtomicDirectory;

// The four points of the command cycle where the hooks are called.
enum class ObserverOwnerPhase { beforeStatePersist, afterStatePersist, afterEffect, beforeAck };
inline constexpr std::array<ObserverOwnerPhase, 4> allObserverOwnerPhases = {
    ObserverOwnerPhase::beforeStatePersist, ObserverOwnerPhase::afterStatePersist, ObserverOwnerPhase::afterEffect,
    ObserverOwnerPhase::beforeAck};
std::string_view toString(ObserverOwnerPhase phase);
std::optional<ObserverOwnerPhase> parseObserverOwnerPhase(std::string_view text);

struct ObserverOwnerHooks {
    // May throw: the operation then ends at that point with the hook's error.
    std::function<void(ObserverOwnerPhase, const ObserverCommand&)> onPhase = [](ObserverOwnerPhase,
                                                                                 const ObserverCommand&) {};
};

// What the owner's start found and did.
struct ObserverBootstrapReport {
    Platform::UUID lineageID;
    std::uint64_t incarnation = 0;
    bool restored = false;
    std::optional<ObserverOwnerState> previousState;
    std::optional<std::uint64_t> previousEpoch;
    std::uint64_t epoch = 0;
    ObserverOwnerState state = ObserverOwnerState::paused;
    std::optional<ObserverPendingEffect> pendingEffect;
    std::vector<Platform::UUID> reemittedAcks;
    std::optional<ObserverAckOutcome> resolvedPendingEffect;
    std::optional<HourlyMemoryCorrectionRevision> storeRevision;

    bool operator==(const ObserverBootstrapReport&) const = default;
};

// The owner's consent to one observation write, valid only in its epoch.
struct ObserverUnitAdmission {
    Platform::UUID id;
    std::uint64_t epoch = 0;

    bool operator==(const ObserverUnitAdmission&) const = default;
};

// A host's judgement of one command: a reason text, or absent. An empty function answers absent.
using ObserverHostDecision = std::function<std::optional<std::string>(const ObserverCommand&)>;

// The single capture owner of one control folder.
//
// Exclusion: the exclusive non-blocking flock lease on owner.lock, taken at start before any write
// and held until the runtime is destroyed; a second runtime on the folder, in this process or
// another, fails with PrivateAtomicFileError::alreadyOwned.
//
// Threading: no lock and no thread of its own. Every operation runs to its end on the calling
// thread; the holder calls it from one thread at a time (the observer host: its main thread).
//
// Durability: every decision is persisted in owner-state.json before its effect runs, before
// status.json changes and before its acknowledgement file is written; every acknowledgement file is
// the canonical encoding of the persisted entry, so a lost file is rewritten at the next start or
// dequeue. An effect whose outcome is unknown is never run again: it stays pending, keeps
// observations out and refuses resume until a later clear completes.
class ObserverOwnerRuntime {
public:
    // Takes the lease, loads or creates the owner state, starts paused in a new epoch and a new
    // incarnation, settles what a crash left, rewrites lost acknowledgements and publishes the first
    // status. `effects` must not be null; `revisionAdapter` may be. `clock` must outlive the runtime.
    static std::unique_ptr<ObserverOwnerRuntime> bootstrap(const std::filesystem::path& root,
                                                           std::shared_ptr<ObserverOwnerEffects> effects,
                                                           std::shared_ptr<ObserverRevisionAdapter> revisionAdapter,
                                                           ObserverOwnerHooks hooks, const Platform::Clock& clock);
    ~ObserverOwnerRuntime();
    ObserverOwnerRuntime(const ObserverOwnerRuntime&) = delete;
    ObserverOwnerRuntime& operator=(const ObserverOwnerRuntime&) = delete;

    // Writes status.json; does nothing once stopped; fails with `poisoned` when poisoned.
    void publish();

    // ---- Commands ----

    // The next command to decide, in file-name (issue) order; absent when none is left, while an
    // effect is active or once stopped. Skips malformed files and commands already acknowledged,
    // rewriting a lost acknowledgement file on the way. Never poisons.
    std::optional<ObserverCommand> dequeueCommand();
    // What the refusal rules would answer now. Changes nothing.
    std::optional<ObserverCommandRefusal> refusal(const ObserverCommand& command,
                                                  const ObserverHostDecision& hostGuard);
    // Decides a command returned by dequeueCommand(). A failure after the entry checks poisons.
    ObserverCommandProgress beginCommand(const ObserverCommand& command, const ObserverHostDecision& hostGuard = {},
                                         const ObserverHostDecision& hostIncompletion = {});
    // Folds the active effect's outcome into the owner state and acknowledges its command.
    ObserverAck finishEffect(const ObserverEffectTicket& ticket, const ObserverEffectOutcome& outcome);
    // The runtime's own loop, running effects through `effects` and the revision adapter.
    // Returns whether the owner is stopped.
    bool pollCommands();

    // ---- Observation admission ----

    // Absent unless capturing, not stopped and without a pending effect.
    std::optional<ObserverUnitAdmission> admitUnit(const Platform::UUID& id);
    // Runs `write` only when still capturing, without a pending effect, in the admission's epoch;
    // otherwise counts a late result. False when refused or stopped.
    bool commit(const ObserverUnitAdmission& admission, const std::function<void()>& write);
    void discard(const ObserverUnitAdmission& admission);

    // ---- Read-only ----

    const std::filesystem::path& root() const noexcept { return root_; }
    const Platform::UUID& ownerID() const noexcept { return ownerID_; }
    const ObserverBootstrapReport& bootstrap() const noexcept { return bootstrap_; }
    std::int64_t writes() const noexcept { return writes_; }
    std::int64_t lateResultsRefused() const noexcept { return lateResultsRefused_; }
    std::int64_t purges() const noexcept { return purges_; }
    const std::optional<Platform::UUID>& lastRefusedObservationID() const noexcept { return lastRefusedObservationID_; }
    const std::optional<Platform::UUID>& inFlightObservationID() const noexcept { return inFlightObservationID_; }
    const std::optional<Platform::UUID>& lastCommandID() const noexcept { return lastCommandID_; }
    bool isStopped() const noexcept { return isStopped_; }
    bool isPoisoned() const noexcept { return poisoned_; }

    ObserverOwnerState state() const noexcept { return durable_.state; }
    std::uint64_t epoch() const noexcept { return durable_.epoch; }
    // The recorded store revision's epoch, else the state machine's own revision.
    std::int64_t revision() const noexcept;
    const std::optional<HourlyMemoryCorrectionRevision>& storeRevision() const noexcept {
        return durable_.storeRevision;
    }
    const std::optional<ObserverPendingEffect>& pendingEffect() const noexcept { return durable_.pendingEffect; }
    std::uint64_t incarnation() const noexcept { return durable_.incarnation; }
    const Platform::UUID& lineageID() const noexcept { return durable_.lineageID; }
    ObserverOwnerDurableState durableState() const { return durable_; }
    std::optional<ObserverEffectTicket> effectInFlight() const;

private:
    struct ActiveEffect {
        ObserverEffectTicket ticket;
        ObserverCommand command;
        ObserverOwnerStateMachine::Decision decision;
        Platform::Date decidedAt;
    };

    ObserverOwnerRuntime(const std::filesystem::path& root, std::shared_ptr<ObserverOwnerEffects> effects,
                         std::shared_ptr<ObserverRevisionAdapter> revisionAdapter, ObserverOwnerHooks hooks,
                         const Platform::Clock& clock);

    void start();
    void settlePendingMutation(const HourlyMemoryCorrectionRevision& canonical, Platform::Date now);
    std::vector<Platform::UUID> reemitAcknowledgements();

    std::optional<ObserverCommandRefusal>
    admissionRefusal(const ObserverCommand& command, const ObserverHostDecision& hostGuard,
                     const std::optional<HourlyMemoryCorrectionRevision>& storeRevision) const;
    ObserverCommandProgress begin(const ObserverCommand& command, const ObserverHostDecision& hostGuard,
                                  const ObserverHostDecision& hostIncompletion);
    ObserverAck finish(const ObserverEffectOutcome& outcome);
    ObserverAck acknowledge(const ObserverCommand& command, ObserverOwnerStateMachine::Effect effect);
    void handle(const ObserverCommand& command);
    void writeAcknowledgement(const ObserverAck& acknowledgement);

    std::filesystem::path root_;
    Platform::UUID ownerID_;
    ObserverBootstrapReport bootstrap_;
    std::int64_t writes_ = 0;
    std::int64_t lateResultsRefused_ = 0;
    std::int64_t purges_ = 0;
    std::optional<Platform::UUID> lastRefusedObservationID_;
    std::optional<Platform::UUID> inFlightObservationID_;
    std::optional<Platform::UUID> lastCommandID_;
    bool isStopped_ = false;
    std::shared_ptr<PrivateAtomicDirectory> rootDirectory_;
    std::shared_ptr<PrivateAtomicDirectory> commands_;
    std::shared_ptr<PrivateAtomicDirectory> acknowledgements_;
    std::unique_ptr<ObserverOwnerJournal> journal_;
    std::shared_ptr<ObserverOwnerEffects> effects_;
    std::shared_ptr<ObserverRevisionAdapter> adapter_;
    ObserverOwnerHooks hooks_;
    const Platform::Clock& clock_;
    ObserverOwnerDurableState durable_;
    ObserverOwnerStateMachine machine_;
    std::uint64_t sequence_ = 0;
    std::unordered_set<std::string> processedCommandNames_;
    bool poisoned_ = false;
    std::optional<ActiveEffect> activeEffect_;
};

} // namespace ObserverResilience

template <>
struct Platform::JSON::Coding<ObserverResilience::ObserverOwnerPhase> {
    static Value encode(ObserverResilience::ObserverOwnerPhase value, const Encoder& encoder);
    static ObserverResilience::ObserverOwnerPhase decode(const Node& node);
};
template <>
struct Platform::JSON::Coding<ObserverResilience::ObserverBootstrapReport> {
    static Value encode(const ObserverResilience::ObserverBootstrapReport& value, const Encoder& encoder);
    static ObserverResilience::ObserverBootstrapReport decode(const Node& node);
};
