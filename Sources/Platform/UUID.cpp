#include "Platform/UUID.hpp"

#include <openssl/rand.h>

#include "Platform/Error.hpp"

namespace Platform {

namespace {

constexpr char upperDigits[] = "0123456789ABCDEF";
constexpr char lowerDigits[] = "0123456789abcdef";

bool isHyphenPosition(std::size_t index) { return index == 8 || index == 13 || index == 18 || index == 23; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

UUID::Characters characters(const UUID::Bytes& bytes, const char* digits) {
    UUID::Characters text{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
        text[at++] = digits[bytes[i] >> 4];
        text[at++] = digits[bytes[i] & 0x0F];
    }
    return text;
}

std::string format(const UUID::Bytes& bytes, const char* digits) {
    const auto text = characters(bytes, digits);
    return std::string(text.begin(), text.end());
}

} // namespace

UUID UUID::random() {
    Bytes bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw Error("The system's random source failed to produce a UUID.");
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return UUID(bytes);
}

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Bytes bytes{};
    std::size_t byteIndex = 0;
    int high = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        const int value = hexValue(text[i]);
        if (value < 0) return std::nullopt;
        if (high < 0) {
            high = value;
        } else {
            bytes[byteIndex++] = static_cast<std::uint8_t>((high << 4) | value);
            high = -1;
        }
    }
    return UUID(bytes);
}

std::string UUID::uuidString() const { return format(bytes_, upperDigits); }

void UUID::appendUUIDString(std::string& text) const {
    const auto written = characters(bytes_, upperDigits);
    text.append(written.begin(), written.end());
}

UUID::Characters UUID::uuidCharacters() const { return characters(bytes_, upperDigits); }

std::string UUID::lowercased() const { return format(bytes_, lowerDigits); }

} // namespace Platform

std::size_t std::hash<Platform::UUID>::operator()(const Platform::UUID& uuid) const noexcept {
    // The bytes are already well mixed for random UUIDs; FNV-1a keeps hand-made ones spread too.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const std::uint8_t byte : uuid.bytes()) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    return static_cast<std::size_t>(hash);
}
