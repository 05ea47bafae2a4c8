#include "ObserverResilience/ModelSpendReservation.hpp"

#include "Platform/JSON.hpp"

namespace Platform::JSON {

using ObserverResilience::ModelSpendReservation;

Value Coding<ModelSpendReservation>::encode(const ModelSpendReservation& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .set("upperBoundUSD", value.upperBoundUSD)
        .setIfPresent("knownCostUSD", value.knownCostUSD)
        .take();
}

ModelSpendReservation Coding<ModelSpendReservation>::decode(const Node& node) {
    return {node.required<UUID>("id"), node.required<double>("upperBoundUSD"), node.optional<double>("knownCostUSD")};
}

} // namespace Platform::JSON
