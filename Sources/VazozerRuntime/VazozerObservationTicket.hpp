#pragma once

#include <cstdint>

#include "Platform/UUID.hpp"

namespace VazozerRuntime {

// The owner's permission to write one observation. Opaque to the session, which only hands it
// back to the owner's commit or discard, at most once.
struct VazozerObservationTicket {
    Platform::UUID id;       // the owner's identifier of the admitted write
    std::uint64_t epoch = 0; // the owner epoch under which the write was admitted

    bool operator==(const VazozerObservationTicket&) const = default;
};

} // namespace VazozerRuntime
