#include "Platform/Crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "Platform/Error.hpp"

namespace Platform {

namespace {

constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0-63 for alphabet characters, -1 for anything else (including '=').
int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string digestHex(const SHA256Digest& digest) {
    return hexLowercase(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

} // namespace

SHA256Digest sha256(std::string_view bytes) {
    SHA256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        throw Error("SHA-256 computation failed.");
    }
    return digest;
}

std::string sha256Hex(std::string_view bytes) {
    return digestHex(sha256(bytes));
}

std::string hexLowercase(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

struct SHA256Hasher::State {
    EVP_MD_CTX* context = nullptr;
    bool finished = false;
    ~State() { EVP_MD_CTX_free(context); }
};

SHA256Hasher::SHA256Hasher() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
        throw Error("SHA-256 computation failed.");
    }
}

SHA256Hasher::~SHA256Hasher() = default;

void SHA256Hasher::update(std::string_view bytes) {
    if (state_->finished) throw Error("SHA256Hasher cannot be updated after finish().");
    if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) throw Error("SHA-256 computation failed.");
}

SHA256Digest SHA256Hasher::finish() {
    if (state_->finished) throw Error("SHA256Hasher cannot be finished twice.");
    state_->finished = true;
    SHA256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1 || length != digest.size()) {
        throw Error("SHA-256 computation failed.");
    }
    return digest;
}

std::string SHA256Hasher::finishHex() {
    return digestHex(finish());
}

std::string base64Encode(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    appendBase64(text, bytes);
    return text;
}

void appendBase64(std::string& text, std::string_view bytes) {
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                                    static_cast<unsigned char>(bytes[i + 2]);
        text.push_back(base64Alphabet[group >> 18 & 0x3F]);
        text.push_back(base64Alphabet[group >> 12 & 0x3F]);
        text.push_back(base64Alphabet[group >> 6 & 0x3F]);
        text.push_back(base64Alphabet[group & 0x3F]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return;
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    text.push_back(base64Alphabet[group >> 18 & 0x3F]);
    text.push_back(base64Alphabet[group >> 12 & 0x3F]);
    text.push_back(rest == 2 ? base64Alphabet[group >> 6 & 0x3F] : '=');
    text.push_back('=');
}

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;

    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    const std::size_t dataLength = text.size() - padding;
    std::uint32_t accumulator = 0;
    for (std::size_t i = 0; i < dataLength; ++i) {
        // Any '=' before the padding is refused here, as are white space and other alphabets.
        const int value = base64Value(static_cast<unsigned char>(text[i]));
        if (value < 0) return std::nullopt;
        accumulator = accumulator << 6 | static_cast<std::uint32_t>(value);
        if (i % 4 == 3) {
            bytes.push_back(static_cast<char>(accumulator >> 16 & 0xFF));
            bytes.push_back(static_cast<char>(accumulator >> 8 & 0xFF));
            bytes.push_back(static_cast<char>(accumulator & 0xFF));
            accumulator = 0;
        }
    }
    // The bits a padded group leaves over must be zero, so every byte string has one encoding.
    if (padding == 2) {
        if ((accumulator & 0x0F) != 0) return std::nullopt;
        bytes.push_back(static_cast<char>(accumulator >> 4 & 0xFF));
    } else if (padding == 1) {
        if ((accumulator & 0x03) != 0) return std::nullopt;
        bytes.push_back(static_cast<char>(accumulator >> 10 & 0xFF));
        bytes.push_back(static_cast<char>(accumulator >> 2 & 0xFF));
    }
    return bytes;
}

std::string randomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t offset = 0;
    while (offset < count) {
        const std::size_t chunk = std::min<std::size_t>(count - offset, INT_MAX);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data() + offset), static_cast<int>(chunk)) != 1) {
            throw Error("The system's random source failed.");
        }
        offset += chunk;
    }
    return bytes;
}

SHA256Digest hmacSHA256(std::string_view key, std::string_view bytes) {
    SHA256Digest digest{};
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
             digest.data(), &length) == nullptr ||
        length != digest.size())
        throw Error("HMAC-SHA-256 failed");
    return digest;
}

} // namespace Platform
