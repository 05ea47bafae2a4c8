#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Byte buffers are std::string throughout the system.
namespace Platform {

using SHA256Digest = std::array<std::uint8_t, 32>;

SHA256Digest sha256(std::string_view bytes);
// 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);
std::string hexLowercase(std::string_view bytes);

// Incremental SHA-256 for data that arrives in pieces.
class SHA256Hasher {
public:
    SHA256Hasher();
    ~SHA256Hasher();
    SHA256Hasher(const SHA256Hasher&) = delete;
    SHA256Hasher& operator=(const SHA256Hasher&) = delete;

    void update(std::string_view bytes);
    SHA256Digest finish(); // the hasher cannot be updated afterwards
    std::string finishHex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Standard alphabet with '=' padding.
std::string base64Encode(std::string_view bytes);
void appendBase64(std::string& text, std::string_view bytes); // base64Encode(bytes) added to the end of `text`
// Strict: standard alphabet, length a multiple of 4, correct padding, no white space; absent otherwise.
std::optional<std::string> base64Decode(std::string_view text);

// HMAC-SHA-256 of `bytes` under `key`.
SHA256Digest hmacSHA256(std::string_view key, std::string_view bytes);

// Cryptographically random bytes; throws Platform::Error when the source fails.
std::string randomBytes(std::size_t count);

} // namespace Platform
