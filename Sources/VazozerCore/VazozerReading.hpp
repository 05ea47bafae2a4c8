#pragma once

#include <stop_token>

#include "VazozerCore/ReadResult.hpp"
#include "VazozerCore/VazozerPolicy.hpp"

namespace VazozerCore {

// A window reader. `read` runs one read on the calling thread (a background thread, never the
// main queue) and never throws: every failure, a stop request on `stop` included, comes back as a
// status with diagnostics. A reader returns "captured" with a snapshot, or "excluded",
// "unavailable" or "error" without one.
class VazozerReading {
public:
    virtual ~VazozerReading() = default;

    virtual ReadResult read(const VazozerPolicy& policy, std::stop_token stop) = 0;
};

} // namespace VazozerCore
