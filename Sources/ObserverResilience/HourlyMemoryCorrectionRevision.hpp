#pragma once

#include <cstdint>

#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"

namespace ObserverResilience {

// The revision token of the hourly memory store's corrections. The owner records it in its state
// and in pending effects; the store itself lives in a higher module.
struct HourlyMemoryCorrectionRevision {
    Platform::UUID storeID;
    std::int64_t epoch = 0;

    // Built by decoding the JSON object {"storeID": …, "epoch": …}, as a stored token would be read.
    static HourlyMemoryCorrectionRevision synthetic(const Platform::UUID& storeID, std::int64_t epoch);

    bool operator==(const HourlyMemoryCorrectionRevision&) const = default;
};

} // namespace ObserverResilience

template <>
struct Platform::JSON::Coding<ObserverResilience::HourlyMemoryCorrectionRevision> {
    static Value encode(const ObserverResilience::HourlyMemoryCorrectionRevision& value, const Encoder& encoder);
    static ObserverResilience::HourlyMemoryCorrectionRevision decode(const Node& node);
};
