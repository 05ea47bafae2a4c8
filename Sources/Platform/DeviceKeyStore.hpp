#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Platform/Error.hpp"

namespace Platform {

// A P-256 signing key of this device.
class DeviceSigningKey {
public:
    virtual ~DeviceSigningKey();
    // The bytes from which DeviceKeyStore::restore rebuilds the key. They hold the private key:
    // keep them only in the keychain.
    virtual std::string dataRepresentation() const = 0;
    // The public key in X9.63 form: the uncompressed point, 65 bytes starting with 0x04.
    virtual std::string publicKeyX963() const = 0;
    // ECDSA over P-256 of SHA-256(message), as a DER sequence of r and s. Throws DeviceKeyError.
    virtual std::string signatureDER(std::string_view message) const = 0;
};

class DeviceKeyError : public Error {
public:
    using Error::Error;
    std::string typeName() const override;
};

// Makes and restores device keys. Immutable; callable from any thread.
class DeviceKeyStore {
public:
    virtual ~DeviceKeyStore();
    virtual bool isAvailable() const = 0;
    // Throws DeviceKeyError.
    virtual std::shared_ptr<const DeviceSigningKey> create() const = 0;
    virtual std::shared_ptr<const DeviceSigningKey> restore(std::string_view representation) const = 0;
};

// Keys made with OpenSSL. On Linux nothing binds a key to the hardware: the representation is the
// private key itself (SEC1 DER), protected only by the keychain that holds it.
class OpenSSLDeviceKeyStore final : public DeviceKeyStore {
public:
    bool isAvailable() const override;
    std::shared_ptr<const DeviceSigningKey> create() const override;
    std::shared_ptr<const DeviceSigningKey> restore(std::string_view representation) const override;
};

} // namespace Platform
