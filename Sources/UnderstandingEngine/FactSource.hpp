#pragma once

#include <optional>
#include <string>

#include "Platform/UUID.hpp"

namespace UnderstandingEngine {

// One citable source shown to an extraction call: `text` is exactly what a citation of `id` copies.
struct FactSource {
    std::string id;
    Platform::UUID observationID;
    std::optional<std::string> evidenceID;
    std::optional<std::string> diagnosticCode;
    std::string text;

    bool operator==(const FactSource&) const = default;
};

} // namespace UnderstandingEngine
