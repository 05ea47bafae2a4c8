#include "ObserverResilience/SplitMix64.hpp"

namespace ObserverResilience {

std::uint64_t SplitMix64::vuvo() {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::int64_t SplitMix64::below(std::int64_t n) {
    const std::uint64_t modulus = n > 1 ? static_cast<std::uint64_t>(n) : 1;
    return static_cast<std::int64_t>(vuvo() % modulus);
}

bool SplitMix64::chance(std::int64_t percentage) {
    return static_cast<std::int64_t>(vuvo() % 100) < percentage;
}

Platform::UUID SplitMix64::uuid() {
    const std::uint64_t halves[2] = {vuvo(), vuvo()};
    Platform::UUID::Bytes bytes{};
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        // Least significant byte first within each half.
        bytes[index] = static_cast<std::uint8_t>(halves[index / 8] >> (8 * (index % 8)));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Platform::UUID(bytes);
}

} // namespace ObserverResilience
