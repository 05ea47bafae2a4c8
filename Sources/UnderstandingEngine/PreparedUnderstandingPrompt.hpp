#pragma once

#include <string>

namespace UnderstandingEngine {

// One model request as a feature prepares it. `schema` holds the JSON text of the schema that the
// model's answer must follow.
struct PreparedUnderstandingPrompt {
    std::string instructions;
    std::string input;
    std::string schema;
    std::string promptVersion;
    std::string inputFormat;

    bool operator==(const PreparedUnderstandingPrompt&) const = default;
};

} // namespace UnderstandingEngine
