#include "ObserverResilience/ObserverOwnerRuntime.hpp"

#include <limits>
#include <stdexcept>

#include <unistd.h>

#include "ObserverResilience/BenchJSON.hpp"
#include "ObserverResilience/PrivateAtomicDirectory.hpp"
#include "Platform/JSON.hpp"

namespace ObserverResilience {

namespace {

constexpr std::int64_t unlimitedBytes = std::numeric_limits<std::int64_t>::max();
constexpr std::size_t unlimitedEntries = std::numeric_limits<std::size_t>::max();

std::filesystem::path standardized(const std::filesystem::path& path) {
    auto result = std::filesystem::absolute(path).lexically_normal();
    if (!result.has_filename() && result.has_relative_path()) result = result.parent_path();
    return result;
}

std::int32_t processID() { return static_cast<std::int32_t>(::getpid()); }

} // namespace

std::string_view toString(ObserverOwnerPhase phase) {
    switch (phase) {
    case ObserverOwnerPhase::beforeStatePersist: return "before-state-persist";
    case ObserverOwnerPhase::afterStatePersist: return "after-state-persist";
    case ObserverOwnerPhase::afterEffect: return "after-effect";
    case ObserverOwnerPhase::beforeAck: return "before-ack";
    }
    return "before-state-persist";
}

std::optional<ObserverOwnerPhase> parseObserverOwnerPhase(std::string_view text) {
    for (auto phase : allObserverOwnerPhases)
        if (toString(phase) == text) return phase;
    return std::nullopt;
}

ObserverOwnerRuntime::ObserverOwnerRuntime(const std::filesystem::path& root,
                                           std::shared_ptr<ObserverOwnerEffects> effects,
                                           std::shared_ptr<ObserverRevisionAdapter> revisionAdapter,
                                           ObserverOwnerHooks hooks, const Platform::Clock& clock)
    : root_(standardized(root)), ownerID_(Platform::UUID::random()), effects_(std::move(effects)),
      adapter_(std::move(revisionAdapter)), hooks_(std::move(hooks)), clock_(clock) {
    if (!effects_) throw std::invalid_argument("ObserverOwnerRuntime needs its effects");
    if (!hooks_.onPhase) hooks_.onPhase = [](ObserverOwnerPhase, const ObserverCommand&) {};
}

ObserverOwnerRuntime::~ObserverOwnerRuntime() = default;

std::unique_ptr<ObserverOwnerRuntime>
ObserverOwnerRuntime::bootstrap(const std::filesystem::path& root, std::shared_ptr<ObserverOwnerEffects> effects,
                                std::shared_ptr<ObserverRevisionAdapter> revisionAdapter, ObserverOwnerHooks hooks,
                                const Platform::Clock& clock) {
    std::unique_ptr<ObserverOwnerRuntime> runtime(
        new ObserverOwnerRuntime(root, std::move(effects), std::move(revisionAdapter), std::move(hooks), clock));
    // A failure destroys the half-built runtime, which releases the lease; what was written stays.
    runtime->start();
    return runtime;
}

void ObserverOwnerRuntime::start() {
    // The host creates the folder; the owner never does.
    rootDirectory_ = std::make_shared<PrivateAtomicDirectory>(root_, false, true);
    journal_ = std::make_unique<ObserverOwnerJournal>(rootDirectory_);
    const Platform::Date now = clock_.now();

    // Read before the lease only to name the holder in owner.lock.
    const auto first = journal_->inspect();
    const Platform::UUID identityLineage =
        first.state ? first.state->lineageID : first.orphanedLineageID.value_or(Platform::UUID::random());
    const std::uint64_t identityIncarnation = first.state ? first.state->incarnation + 1 : 1;
    rootDirectory_->acquireLease(
        ObserverControlContract::ownerLeaseName,
        ObserverControlContract::ownerLeaseIdentity(ownerID_, processID(), identityLineage, identityIncarnation));

    commands_ =
        std::make_shared<PrivateAtomicDirectory>(root_ / ObserverControlContract::commandsDirectoryName, true, true);
    acknowledgements_ = std::make_shared<PrivateAtomicDirectory>(
        root_ / ObserverControlContract::acknowledgementsDirectoryName, true, true);

    // Under the lease: this read is the one the owner continues from.
    auto contents = journal_->inspect();
    const bool restored = contents.state.has_value();
    ObserverOwnerDurableState state;
    if (restored) {
        state = std::move(*contents.state);
    } else {
        // Acknowledgements without a state: an owner decided commands here and its state is gone.
        if (!acknowledgements_->list(".json", unlimitedEntries, unlimitedEntries).empty())
            throw ObserverOwnerJournalError::stateLost();
        // A lineage marker alone is what a crash between the first lineage write and the first
        // state write leaves: nothing was decided yet, so the owner starts fresh in that lineage
        // (a new lineage would never match the marker again).
        state = ObserverOwnerDurableState::fresh(contents.orphanedLineageID.value_or(identityLineage), now);
    }

    const std::optional<ObserverOwnerState> previousState =
        restored ? std::optional<ObserverOwnerState>(state.state) : std::nullopt;
    const std::optional<std::uint64_t> previousEpoch =
        restored ? std::optional<std::uint64_t>(state.epoch) : std::nullopt;
    ObserverOwnerStateMachine pause{state.epoch, state.revision, state.state};
    pause.bootstrapPause();
    state.incarnation += 1;
    state.epoch = pause.epoch;
    state.state = pause.state;
    state.bootstrapAt = now;
    state.updatedAt = now;
    durable_ = std::move(state);

    if (adapter_) {
        const HourlyMemoryCorrectionRevision canonical = adapter_->canonicalRevision();
        settlePendingMutation(canonical, now);
        durable_.storeRevision = canonical;
    }

    machine_ = ObserverOwnerStateMachine{durable_.epoch, durable_.revision, ObserverOwnerState::paused};
    bootstrap_.lineageID = durable_.lineageID;
    bootstrap_.incarnation = durable_.incarnation;
    bootstrap_.restored = restored;
    bootstrap_.previousState = previousState;
    bootstrap_.previousEpoch = previousEpoch;
    bootstrap_.epoch = durable_.epoch;
    bootstrap_.state = ObserverOwnerState::paused;
    bootstrap_.pendingEffect = durable_.pendingEffect;
    bootstrap_.storeRevision = durable_.storeRevision;

    journal_->persist(durable_);
    bootstrap_.reemittedAcks = reemitAcknowledgements();
    publish();
}

// A mutation begun and never finished is settled as applied only when the store's receipt proves
// it; everything else stays pending and is never run again.
void ObserverOwnerRuntime::settlePendingMutation(const HourlyMemoryCorrectionRevision& canonical, Platform::Date now) {
    if (!durable_.pendingEffect) return;
    const ObserverPendingEffect pending = *durable_.pendingEffect;
    if (pending.kind != ObserverCommandKind::mutation || !pending.storeRevisionBefore) return;
    if (durable_.appliedCommand(pending.commandID)) return;
    const auto receipt = adapter_->receipt(pending.commandID);
    if (!receipt || receipt->commandID != pending.commandID) return;
    const HourlyMemoryCorrectionRevision& before = *pending.storeRevisionBefore;
    if (receipt->before != before) return;
    if (receipt->after.storeID != before.storeID || !(receipt->before.epoch < receipt->after.epoch)) return;
    if (canonical.storeID != receipt->after.storeID || canonical.epoch < receipt->after.epoch) return;

    durable_.appliedCommands.push_back({ObserverControlContract::version, pending.commandID,
                                        ObserverCommandKind::mutation, ObserverAckOutcome::applied, ownerID_,
                                        pending.epoch - 1, pending.epoch, receipt->after.epoch, receipt->after.storeID,
                                        ObserverOwnerState::paused, durable_.incarnation, now,
                                        std::string("resolved_command_receipt")});
    durable_.pendingEffect.reset();
    bootstrap_.resolvedPendingEffect = ObserverAckOutcome::applied;
}

std::vector<Platform::UUID> ObserverOwnerRuntime::reemitAcknowledgements() {
    std::vector<Platform::UUID> reemitted;
    for (const auto& acknowledgement : durable_.appliedCommands) {
        const auto name = ObserverControlContract::acknowledgementFileName(acknowledgement.commandID);
        // A file that exists is left alone, whatever it holds.
        if (acknowledgements_->read(name, unlimitedBytes, false)) continue;
        acknowledgements_->write(BenchJSON::encode(acknowledgement), name);
        reemitted.push_back(acknowledgement.commandID);
    }
    return reemitted;
}

void ObserverOwnerRuntime::publish() {
    if (poisoned_) throw ObserverOwnerJournalError::poisoned();
    if (isStopped_) return;
    ++sequence_;

    ObserverStatus status;
    status.contractVersion = ObserverControlContract::version;
    status.ownerID = ownerID_;
    status.lineageID = durable_.lineageID;
    status.incarnation = durable_.incarnation;
    status.processID = processID();
    status.sequence = sequence_;
    status.epoch = durable_.epoch;
    status.revision = revision();
    if (durable_.storeRevision) status.storeID = durable_.storeRevision->storeID;
    status.state = durable_.state;
    status.pendingEffect = durable_.pendingEffect;
    status.writes = writes_;
    status.lateResultsRefused = lateResultsRefused_;
    status.lastRefusedObservationID = lastRefusedObservationID_;
    status.inFlightObservationID = inFlightObservationID_;
    status.purges = purges_;
    status.lastCommandID = lastCommandID_;
    status.indexGenerationID = effects_->indexGenerationID();
    status.updatedAt = clock_.now();
    status.resources = ProcessResources::current();
    rootDirectory_->write(BenchJSON::encode(status), ObserverControlContract::statusName);
}

std::int64_t ObserverOwnerRuntime::revision() const noexcept {
    return durable_.storeRevision ? durable_.storeRevision->epoch : durable_.revision;
}

std::optional<ObserverEffectTicket> ObserverOwnerRuntime::effectInFlight() const {
    if (!activeEffect_) return std::nullopt;
    return activeEffect_->ticket;
}

} // namespace ObserverResilience

using namespace ObserverResilience;

namespace {
using PhaseStrings =
    Platform::JSON::StringEnumCoding<ObserverOwnerPhase, static_cast<std::string_view (*)(ObserverOwnerPhase)>(toString),
                                     parseObserverOwnerPhase>;
} // namespace

Platform::JSON::Value Platform::JSON::Coding<ObserverOwnerPhase>::encode(ObserverOwnerPhase value,
                                                                         const Encoder& encoder) {
    return PhaseStrings::encode(value, encoder);
}

ObserverOwnerPhase Platform::JSON::Coding<ObserverOwnerPhase>::decode(const Node& node) {
    return PhaseStrings::decode(node);
}

Platform::JSON::Value Platform::JSON::Coding<ObserverBootstrapReport>::encode(const ObserverBootstrapReport& value,
                                                                              const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("lineageID", value.lineageID)
        .set("incarnation", value.incarnation)
        .set("restored", value.restored)
        .setIfPresent("previousState", value.previousState)
        .setIfPresent("previousEpoch", value.previousEpoch)
        .set("epoch", value.epoch)
        .set("state", value.state)
        .setIfPresent("pendingEffect", value.pendingEffect)
        .set("reemittedAcks", value.reemittedAcks)
        .setIfPresent("resolvedPendingEffect", value.resolvedPendingEffect)
        .setIfPresent("storeRevision", value.storeRevision)
        .take();
}

ObserverBootstrapReport Platform::JSON::Coding<ObserverBootstrapReport>::decode(const Node& node) {
    return {node.required<UUID>("lineageID"),
            node.required<std::uint64_t>("incarnation"),
            node.required<bool>("restored"),
            node.optional<ObserverOwnerState>("previousState"),
            node.optional<std::uint64_t>("previousEpoch"),
            node.required<std::uint64_t>("epoch"),
            node.required<ObserverOwnerState>("state"),
            node.optional<ObserverPendingEffect>("pendingEffect"),
            node.required<std::vector<UUID>>("reemittedAcks"),
            node.optional<ObserverAckOutcome>("resolvedPendingEffect"),
            node.optional<HourlyMemoryCorrectionRevision>("storeRevision")};
}
