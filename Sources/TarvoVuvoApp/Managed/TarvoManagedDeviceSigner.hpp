#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {
class DeviceKeyStore;
class DeviceSigningKey;
}

namespace TarvoVuvoApp {

class TarvoManagedStorage;

// The device identity that signs requests to the managed service. Immutable; any thread.
class TarvoManagedDeviceSigner {
public:
    virtual ~TarvoManagedDeviceSigner();
    // A UUID in text, as saved (new identities write it in lower case).
    virtual const std::string& deviceID() const = 0;
    // The P-256 public key in X9.63 form (65 bytes).
    virtual std::string publicKey() const = 0;
    // Standard base64 of the DER ECDSA P-256 signature over SHA-256 of the UTF-8 bytes of `message`.
    virtual std::string signature(std::string_view message) const = 0;
};

// The signer whose key record is kept in a managed storage as "secure-enclave-device-v1":
// {"deviceID": <text>, "representation": <standard base64 of the key's data representation>}.
// On Linux the representation is the private key itself; it never leaves the keychain layer.
class TarvoManagedKeychainSigner final : public TarvoManagedDeviceSigner {
public:
    static constexpr std::string_view recordName = "secure-enclave-device-v1";

    // Absent when there is no record. Storage errors are thrown unchanged; a damaged record,
    // an id that is not a UUID or a key that cannot be restored throw
    // TarvoManagedError(identityUnavailable).
    static std::optional<TarvoManagedKeychainSigner> loadExisting(const TarvoManagedStorage& storage,
                                                                  const Platform::DeviceKeyStore& keys);
    // The saved signer, else a new one saved before it is returned. A damaged record is never
    // replaced. Callers must not run two calls for the same storage at once.
    static TarvoManagedKeychainSigner createOrLoad(const TarvoManagedStorage& storage,
                                                   const Platform::DeviceKeyStore& keys);
    // Over the keychain service `service` and OpenSSL keys.
    static std::optional<TarvoManagedKeychainSigner> loadExisting(const std::string& service);
    static TarvoManagedKeychainSigner createOrLoad(const std::string& service);

    const std::string& deviceID() const override { return deviceID_; }
    std::string publicKey() const override;
    // Signing failures are thrown as the key reports them (Platform::DeviceKeyError).
    std::string signature(std::string_view message) const override;

private:
    TarvoManagedKeychainSigner(std::string deviceID, std::shared_ptr<const Platform::DeviceSigningKey> key);

    std::string deviceID_;
    std::shared_ptr<const Platform::DeviceSigningKey> key_;
};

} // namespace TarvoVuvoApp
