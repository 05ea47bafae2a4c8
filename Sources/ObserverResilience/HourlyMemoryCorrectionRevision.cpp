#include "ObserverResilience/HourlyMemoryCorrectionRevision.hpp"

#include "Platform/JSON.hpp"

namespace ObserverResilience {

HourlyMemoryCorrectionRevision HourlyMemoryCorrectionRevision::synthetic(const Platform::UUID& storeID,
                                                                         std::int64_t epoch) {
    const Platform::JSON::Encoder encoder;
    Platform::JSON::Value object =
        Platform::JSON::ObjectBuilder(encoder).set("storeID", storeID).set("epoch", epoch).take();
    return Platform::JSON::decode<HourlyMemoryCorrectionRevision>(object);
}

} // namespace ObserverResilience

using ObserverResilience::HourlyMemoryCorrectionRevision;

Platform::JSON::Value
Platform::JSON::Coding<HourlyMemoryCorrectionRevision>::encode(const HourlyMemoryCorrectionRevision& value,
                                                               const Encoder& encoder) {
    return ObjectBuilder(encoder).set("epoch", value.epoch).set("storeID", value.storeID).take();
}

HourlyMemoryCorrectionRevision Platform::JSON::Coding<HourlyMemoryCorrectionRevision>::decode(const Node& node) {
    return {node.required<Platform::UUID>("storeID"), node.required<std::int64_t>("epoch")};
}
