#include "ObserverResilience/SyntheticJournalPlan.hpp"

#include "Platform/JSON.hpp"

using ObserverResilience::SyntheticJournalPlan;

namespace Platform::JSON {

Value Coding<SyntheticJournalPlan>::encode(const SyntheticJournalPlan& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("seed", value.seed)
        .set("observations", value.observations)
        .set("startAt", value.startAt)
        .take();
}

SyntheticJournalPlan Coding<SyntheticJournalPlan>::decode(const Node& node) {
    return {node.required<std::uint64_t>("seed"), node.required<std::int64_t>("observations"),
            node.required<Date>("startAt")};
}

} // namespace Platform::JSON
