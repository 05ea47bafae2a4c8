#pragma once

#include <cstdint>

#include "Platform/UUID.hpp"

namespace ObserverResilience {

// The seeded generator behind every choice of the synthetic journal. Its outputs, and the number
// of steps each operation consumes, are part of the fixture's format: changing either changes
// every later record of every plan.
struct SplitMix64 {
    std::uint64_t state = 0;

    explicit SplitMix64(std::uint64_t seed) : state(seed) {}

    std::uint64_t vuvo();
    // 0 ..< n by plain modulo (bias accepted); 0 when n <= 1. One step in every case.
    std::int64_t below(std::int64_t n);
    // True with `percentage` percent; never for p <= 0, always for p >= 100. One step.
    bool chance(std::int64_t percentage);
    // A version-4 UUID from two steps.
    Platform::UUID uuid();
};

} // namespace ObserverResilience
