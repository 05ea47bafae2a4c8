#include "Platform/DeviceKeyStore.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>

namespace Platform {

namespace {

struct PKeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MDContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyDeleter>;

bool isP256(EVP_PKEY* key) {
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
    char group[64] = {};
    std::size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1) return false;
    return std::strcmp(group, "prime256v1") == 0 || std::strcmp(group, "P-256") == 0;
}

class OpenSSLSigningKey final : public DeviceSigningKey {
public:
    explicit OpenSSLSigningKey(PKey key) : key_(std::move(key)) {}

    std::string dataRepresentation() const override {
        unsigned char* bytes = nullptr;
        const int length = i2d_PrivateKey(key_.get(), &bytes);
        if (length <= 0 || bytes == nullptr) throw DeviceKeyError("The device key could not be exported.");
        std::string result(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
        OPENSSL_clear_free(bytes, static_cast<std::size_t>(length));
        return result;
    }

    std::string publicKeyX963() const override {
        unsigned char* bytes = nullptr;
        const std::size_t length = EVP_PKEY_get1_encoded_public_key(key_.get(), &bytes);
        if (length == 0 || bytes == nullptr) throw DeviceKeyError("The device public key could not be read.");
        std::string result(reinterpret_cast<const char*>(bytes), length);
        OPENSSL_free(bytes);
        return result;
    }

    std::string signatureDER(std::string_view message) const override {
        const std::unique_ptr<EVP_MD_CTX, MDContextDeleter> context(EVP_MD_CTX_new());
        if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1) {
            throw DeviceKeyError("The device key could not sign.");
        }
        std::size_t length = 0;
        const auto* data = reinterpret_cast<const unsigned char*>(message.data());
        if (EVP_DigestSign(context.get(), nullptr, &length, data, message.size()) != 1) {
            throw DeviceKeyError("The device key could not sign.");
        }
        std::string signature(length, '\0');
        if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data,
                           message.size()) != 1) {
            throw DeviceKeyError("The device key could not sign.");
        }
        signature.resize(length);
        return signature;
    }

private:
    PKey key_;
};

} // namespace

DeviceSigningKey::~DeviceSigningKey() = default;
DeviceKeyStore::~DeviceKeyStore() = default;

std::string DeviceKeyError::typeName() const { return "DeviceKeyError"; }

bool OpenSSLDeviceKeyStore::isAvailable() const { return true; }

std::shared_ptr<const DeviceSigningKey> OpenSSLDeviceKeyStore::create() const {
    PKey key(EVP_EC_gen("P-256"));
    if (!key) throw DeviceKeyError("A device key could not be made.");
    // Public points are exported uncompressed (X9.63).
    EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                   OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED);
    return std::make_shared<OpenSSLSigningKey>(std::move(key));
}

std::shared_ptr<const DeviceSigningKey> OpenSSLDeviceKeyStore::restore(std::string_view representation) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(representation.data());
    PKey key(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &bytes, static_cast<long>(representation.size())));
    if (!key || bytes != reinterpret_cast<const unsigned char*>(representation.data()) + representation.size() ||
        !isP256(key.get())) {
        throw DeviceKeyError("The saved device key could not be restored.");
    }
    EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                   OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED);
    return std::make_shared<OpenSSLSigningKey>(std::move(key));
}

} // namespace Platform
