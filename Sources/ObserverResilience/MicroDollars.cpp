#include "ObserverResilience/MicroDollars.hpp"

#include <cmath>

namespace ObserverResilience {

std::optional<std::int64_t> microsFromUSD(double usd, MicroRounding rounding) noexcept {
    if (!std::isfinite(usd) || !(usd > 0)) return std::nullopt;
    const double product = usd * 1'000'000.0;
    constexpr double twoToThe63 = 9223372036854775808.0;
    if (!std::isfinite(product) || !(product < twoToThe63)) return std::nullopt;
    const double rounded = rounding == MicroRounding::down ? std::floor(product) : std::ceil(product);
    if (!(rounded >= 1)) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

} // namespace ObserverResilience
