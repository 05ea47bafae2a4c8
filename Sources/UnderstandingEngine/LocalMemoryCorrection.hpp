#pragma once

#include <vector>

#include "Platform/JSONValue.hpp"
#include "UnderstandingEngine/HourlyMemoryReport.hpp"
#include "UnderstandingEngine/Memory/LocalMemoryTypes.hpp"

namespace UnderstandingEngine {

// A human correction with the passages it applies to; its id is the assertion's.
struct LocalMemoryCorrection {
    HumanAssertion assertion;
    std::vector<HourlyMemoryCitation> targets;
    bool operator==(const LocalMemoryCorrection&) const = default;
};

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::LocalMemoryCorrection> {
    static Value encode(const UnderstandingEngine::LocalMemoryCorrection& value, const Encoder& encoder);
    static UnderstandingEngine::LocalMemoryCorrection decode(const Node& node);
};
} // namespace Platform::JSON
