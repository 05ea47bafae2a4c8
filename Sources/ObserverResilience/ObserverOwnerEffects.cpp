#include "ObserverResilience/ObserverOwnerEffects.hpp"

#include "Platform/JSON.hpp"

namespace ObserverResilience {

ObserverOwnerEffects::~ObserverOwnerEffects() = default;

ObserverRevisionAdapter::~ObserverRevisionAdapter() = default;

std::optional<ObserverMutationReceipt> ObserverRevisionAdapter::receipt(const Platform::UUID&) { return std::nullopt; }

ObserverRevisionAdapterError::ObserverRevisionAdapterError(Case kind)
    : Platform::Error("ObserverRevisionAdapterError.staleRevision"), kind_(kind) {}

ObserverRevisionAdapterError ObserverRevisionAdapterError::staleRevision() {
    return ObserverRevisionAdapterError(Case::staleRevision);
}

std::string ObserverRevisionAdapterError::typeName() const { return "ObserverRevisionAdapterError"; }

ObserverEffectOutcome ObserverEffectOutcome::applied(std::optional<HourlyMemoryCorrectionRevision> storeRevision) {
    return {Case::applied, {}, storeRevision};
}

ObserverEffectOutcome ObserverEffectOutcome::notApplied(std::string reason,
                                                        std::optional<HourlyMemoryCorrectionRevision> storeRevision) {
    return {Case::notApplied, std::move(reason), storeRevision};
}

ObserverEffectOutcome ObserverEffectOutcome::unknown() { return {Case::unknown, {}, std::nullopt}; }

} // namespace ObserverResilience

using ObserverResilience::HourlyMemoryCorrectionRevision;
using ObserverResilience::ObserverMutationReceipt;

Platform::JSON::Value Platform::JSON::Coding<ObserverMutationReceipt>::encode(const ObserverMutationReceipt& value,
                                                                              const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("commandID", value.commandID)
        .set("before", value.before)
        .set("after", value.after)
        .take();
}

ObserverMutationReceipt Platform::JSON::Coding<ObserverMutationReceipt>::decode(const Node& node) {
    return {node.required<Platform::UUID>("commandID"), node.required<HourlyMemoryCorrectionRevision>("before"),
            node.required<HourlyMemoryCorrectionRevision>("after")};
}
