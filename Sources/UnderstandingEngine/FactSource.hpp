#pragma once

#include <optional>
#include <string>

#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"

namespace UnderstandingEngine {

// One citable source shown to an extraction call. A text source has `evidenceID` and `text` (a
// passage of that evidence, byte for byte); a diagnostic source has `diagnosticCode` and at most
// the diagnostic's exact message as `text`; an observation source has neither.
struct FactSource {
    std::string id;
    Platform::UUID observationID;
    std::optional<std::string> evidenceID;
    std::optional<std::string> diagnosticCode;
    std::optional<std::string> text;

    bool operator==(const FactSource&) const = default;
};

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::FactSource> {
    static Value encode(const UnderstandingEngine::FactSource& value, const Encoder& encoder);
    static UnderstandingEngine::FactSource decode(const Node& node);
};
} // namespace Platform::JSON
