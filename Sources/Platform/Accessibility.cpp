#include "Platform/Accessibility.hpp"

#include <algorithm>
#include <cmath>

namespace Platform::AX {

namespace {

// FNV-1a: stable across runs and processes, unlike std::hash, so a window keeps its number.
std::uint64_t stableHash(std::string_view text) noexcept {
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    return hash;
}

struct Span {
    double low;
    double high;
};

Span standardized(double origin, double extent) noexcept {
    return extent < 0 ? Span{origin + extent, origin} : Span{origin, origin + extent};
}

} // namespace

Element::Element(std::string identity, std::shared_ptr<void> handle)
    : identity_(std::move(identity)), handle_(std::move(handle)), hash_(stableHash(identity_)) {}

double Rect::standardizedWidth() const noexcept { return std::fabs(width); }
double Rect::standardizedHeight() const noexcept { return std::fabs(height); }

bool Rect::intersects(const Rect& other) const noexcept {
    const auto ax = standardized(x, width), ay = standardized(y, height);
    const auto bx = standardized(other.x, other.width), by = standardized(other.y, other.height);
    // Strict comparisons: touching edges and empty rectangles give no area; NaN fails every test.
    return std::max(ax.low, bx.low) < std::min(ax.high, bx.high) &&
           std::max(ay.low, by.low) < std::min(ay.high, by.high);
}

Observer::~Observer() = default;

} // namespace Platform::AX

namespace Platform {

Accessibility::~Accessibility() = default;

} // namespace Platform
