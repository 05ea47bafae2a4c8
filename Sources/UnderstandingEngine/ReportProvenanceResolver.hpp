#pragma once

#include "UnderstandingEngine/UnderstandingReport.hpp"

namespace UnderstandingCore {
struct SessionContext;
}

namespace UnderstandingEngine {

// Gives every claim of a supersession chain the citations of the whole chain (its own first,
// duplicates dropped by exact bytes); claims outside any chain are left as they are. Validates the
// report before and after. Pure; callable from any thread.
class ReportProvenanceResolver {
public:
    ReportProvenanceResolver() = default;
    // Throws InvalidUnderstandingReport when the given or the resolved report does not pass.
    UnderstandingReport resolve(const UnderstandingReport& report, const UnderstandingCore::SessionContext& context) const;
};

} // namespace UnderstandingEngine
