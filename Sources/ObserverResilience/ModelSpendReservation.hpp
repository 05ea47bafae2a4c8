#pragma once

#include <optional>

#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"

namespace ObserverResilience {

// One reserved call as the spend ledger reports it: its stored whole micro-dollar amounts divided
// by 1,000,000. Both spend registers read it, so it lives below them.
struct ModelSpendReservation {
    Platform::UUID id;
    double upperBoundUSD = 0;
    std::optional<double> knownCostUSD; // absent while the call is unsettled

    bool operator==(const ModelSpendReservation&) const = default;
};

} // namespace ObserverResilience

template <>
struct Platform::JSON::Coding<ObserverResilience::ModelSpendReservation> {
    static Value encode(const ObserverResilience::ModelSpendReservation& value, const Encoder& encoder);
    static ObserverResilience::ModelSpendReservation decode(const Node& node);
};
