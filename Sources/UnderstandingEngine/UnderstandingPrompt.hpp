#pragma once

#include <cstdint>
#include <string>

namespace UnderstandingEngine {

// The one request shape of every model call: instructions (the contract), input (data for the
// model, never instructions), the JSON Schema bytes of the reply, and the identifiers of the
// prompt contract and of the input encoding. A plain value; nothing is checked.
struct PreparedUnderstandingPrompt {
    std::string instructions;
    std::string input;
    std::string schema; // UTF-8 bytes of one JSON object
    std::string promptVersion;
    std::string inputFormat;

    // UTF-8 bytes of `input` only.
    std::int64_t inputBytes() const noexcept { return static_cast<std::int64_t>(input.size()); }
};

} // namespace UnderstandingEngine
