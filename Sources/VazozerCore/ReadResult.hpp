#pragma once

#include <optional>
#include <vector>

#include "VazozerCore/VazozerDiagnostic.hpp"
#include "VazozerCore/VazozerSnapshot.hpp"
#include "VazozerCore/VazozerStatus.hpp"

namespace VazozerCore {

// What one read returns. Never stored, so it has no JSON form and no equality.
struct ReadResult {
    VazozerStatus status = VazozerStatus::unavailable;
    std::optional<VazozerSnapshot> snapshot;     // set by readers with `captured` only
    std::vector<VazozerDiagnostic> diagnostics;  // beyond the snapshot's own
};

} // namespace VazozerCore
