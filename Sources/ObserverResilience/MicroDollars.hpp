#pragma once

#include <cstdint>
#include <optional>

namespace ObserverResilience {

// Spend registers keep money as whole millionths of a US dollar in signed 64-bit integers.
enum class MicroRounding { down, up };

// The amount in micro-dollars: `usd` must be finite and above zero, its product by 1,000,000
// (taken in double precision, as computed) below 2^63, and the product rounded by `rounding` at
// least 1. Absent otherwise. Ceilings round down; bounds and costs round up.
std::optional<std::int64_t> microsFromUSD(double usd, MicroRounding rounding) noexcept;

// The micro-dollar amount as US dollars.
inline double usdFromMicros(std::int64_t micros) noexcept { return static_cast<double>(micros) / 1'000'000.0; }

} // namespace ObserverResilience
