#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/JSONValue.hpp"

namespace VazozerCore {

// One note of a read, a record or a later stage that reads records.
struct VazozerDiagnostic {
    std::string code;
    std::string message;
    std::optional<std::int64_t> count;

    // Texts compare by canonical equivalence.
    bool operator==(const VazozerDiagnostic& other) const;
};

} // namespace VazozerCore

namespace Platform::JSON {
template <>
struct Coding<VazozerCore::VazozerDiagnostic> {
    static Value encode(const VazozerCore::VazozerDiagnostic& value, const Encoder& encoder);
    static VazozerCore::VazozerDiagnostic decode(const Node& node);
};
} // namespace Platform::JSON
