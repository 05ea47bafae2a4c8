#pragma once

#include <optional>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "VazozerCore/VazozerDiagnostic.hpp"
#include "VazozerCore/VazozerSnapshot.hpp"
#include "VazozerCore/VazozerStatus.hpp"

namespace VazozerCore {

// One observation of the frontmost window; `id` is its identity and its journal file name.
// Producers pair the status with the optional fields (captured: snapshot; unchanged:
// referenceID; otherwise neither), but decoding does not enforce it: readers that rely on the
// pairing check it themselves.
struct VazozerRecord {
    Platform::UUID id;
    Platform::Date timestamp;
    VazozerStatus status = VazozerStatus::unavailable;
    std::optional<VazozerSnapshot> snapshot;
    std::vector<VazozerDiagnostic> diagnostics;
    std::optional<Platform::UUID> referenceID;

    bool operator==(const VazozerRecord&) const = default;
};

} // namespace VazozerCore

namespace Platform::JSON {
template <>
struct Coding<VazozerCore::VazozerRecord> {
    static Value encode(const VazozerCore::VazozerRecord& value, const Encoder& encoder);
    static VazozerCore::VazozerRecord decode(const Node& node);
};
} // namespace Platform::JSON
