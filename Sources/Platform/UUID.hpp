#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// A 128-bit identifier. Written as 36 upper-case characters (8-4-4-4-12 hexadecimal digits);
// parsed in either letter case.
class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;
    using Characters = std::array<char, 36>;

    constexpr UUID() = default; // all zero
    explicit constexpr UUID(const Bytes& bytes) : bytes_(bytes) {}

    // A random version-4 UUID from the system's cryptographic random source.
    static UUID random();
    // The UUID of a 36-character text, hexadecimal digits in either case; absent for anything else.
    static std::optional<UUID> parse(std::string_view text);

    std::string uuidString() const; // upper case
    void appendUUIDString(std::string& text) const; // uuidString() added to the end of `text`
    Characters uuidCharacters() const;              // uuidString() without an allocation
    std::string lowercased() const;
    const Bytes& bytes() const noexcept { return bytes_; }

    friend auto operator<=>(const UUID&, const UUID&) = default;
    friend bool operator==(const UUID&, const UUID&) = default;

private:
    Bytes bytes_{};
};

} // namespace Platform

template <>
struct std::hash<Platform::UUID> {
    std::size_t operator()(const Platform::UUID& uuid) const noexcept;
};
