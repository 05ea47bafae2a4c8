#include "UnderstandingEngine/LocalMemoryCorrection.hpp"

#include "Platform/JSON.hpp"

namespace Platform::JSON {

using UnderstandingEngine::LocalMemoryCorrection;

Value Coding<LocalMemoryCorrection>::encode(const LocalMemoryCorrection& value, const Encoder& encoder) {
    return ObjectBuilder(encoder).set("assertion", value.assertion).set("targets", value.targets).take();
}

LocalMemoryCorrection Coding<LocalMemoryCorrection>::decode(const Node& node) {
    return {.assertion = node.required<UnderstandingEngine::HumanAssertion>("assertion"),
            .targets = node.required<std::vector<UnderstandingEngine::HourlyMemoryCitation>>("targets")};
}

} // namespace Platform::JSON
