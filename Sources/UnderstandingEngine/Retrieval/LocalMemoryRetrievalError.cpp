#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalError.hpp"

namespace UnderstandingEngine {

namespace {

std::string nameOf(LocalMemoryRetrievalError::Case kind) {
    using Case = LocalMemoryRetrievalError::Case;
    switch (kind) {
    case Case::invalidLimits: return "invalidLimits";
    case Case::invalidQuestion: return "invalidQuestion";
    case Case::invalidInterval: return "invalidInterval";
    case Case::payloadLimit: return "payloadLimit";
    case Case::packetLimit: return "packetLimit";
    case Case::staleSource: return "staleSource";
    case Case::staleHourlyRecord: return "staleHourlyRecord";
    case Case::staleCorrection: return "staleCorrection";
    }
    return "unknown";
}

} // namespace

LocalMemoryRetrievalError::LocalMemoryRetrievalError(Case kind) : Platform::Error(nameOf(kind)), kind_(kind) {}

std::string LocalMemoryRetrievalError::typeName() const { return "LocalMemoryRetrievalError"; }

} // namespace UnderstandingEngine
