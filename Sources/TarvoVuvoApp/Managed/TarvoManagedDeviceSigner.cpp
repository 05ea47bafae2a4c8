#include "TarvoVuvoApp/Managed/TarvoManagedDeviceSigner.hpp"

#include <utility>

#include "Platform/Crypto.hpp"
#include "Platform/DeviceKeyStore.hpp"
#include "Platform/JSON.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedError.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedStorage.hpp"

namespace TarvoVuvoApp {

namespace {

TarvoManagedError identityUnavailable() { return TarvoManagedError(TarvoManagedError::Case::identityUnavailable); }

// Private key material is wiped from memory once it is no longer needed.
struct WipedString {
    std::string bytes;
    ~WipedString() {
        volatile char* data = bytes.data();
        for (std::size_t i = 0; i < bytes.size(); ++i) data[i] = 0;
    }
};

} // namespace

TarvoManagedDeviceSigner::~TarvoManagedDeviceSigner() = default;

TarvoManagedKeychainSigner::TarvoManagedKeychainSigner(std::string deviceID,
                                                       std::shared_ptr<const Platform::DeviceSigningKey> key)
    : deviceID_(std::move(deviceID)), key_(std::move(key)) {}

std::optional<TarvoManagedKeychainSigner> TarvoManagedKeychainSigner::loadExisting(const TarvoManagedStorage& storage,
                                                                                   const Platform::DeviceKeyStore& keys) {
    const auto stored = storage.read(recordName);
    if (!stored) return std::nullopt;
    const WipedString record{*stored};
    std::string deviceID;
    WipedString representation;
    try {
        const auto value = Platform::JSON::parse(record.bytes);
        const Platform::JSON::Decoder decoder;
        const Platform::JSON::Node node(value, decoder);
        deviceID = node.required<std::string>("deviceID");
        const auto encoded = node.required<std::string>("representation");
        const auto decoded = Platform::base64Decode(encoded);
        if (!decoded) throw identityUnavailable();
        representation.bytes = *decoded;
    } catch (const Platform::JSON::DecodingError&) {
        throw identityUnavailable();
    }
    if (!Platform::UUID::parse(deviceID)) throw identityUnavailable();
    try {
        return TarvoManagedKeychainSigner(std::move(deviceID), keys.restore(representation.bytes));
    } catch (const Platform::DeviceKeyError&) {
        throw identityUnavailable();
    }
}

TarvoManagedKeychainSigner TarvoManagedKeychainSigner::createOrLoad(const TarvoManagedStorage& storage,
                                                                    const Platform::DeviceKeyStore& keys) {
    if (auto existing = loadExisting(storage, keys)) return std::move(*existing);
    if (!keys.isAvailable()) throw identityUnavailable();
    std::shared_ptr<const Platform::DeviceSigningKey> key;
    WipedString record;
    std::string deviceID = Platform::UUID::random().lowercased();
    try {
        key = keys.create();
        const WipedString representation{key->dataRepresentation()};
        const Platform::JSON::Encoder encoder;
        Platform::JSON::ObjectBuilder object(encoder);
        object.set("deviceID", deviceID).set("representation", Platform::base64Encode(representation.bytes));
        record.bytes = Platform::JSON::write(object.take());
    } catch (const Platform::Error&) {
        throw identityUnavailable();
    }
    try {
        storage.write(record.bytes, recordName);
    } catch (const Platform::Error&) {
        throw identityUnavailable(); // the new key is abandoned
    }
    return TarvoManagedKeychainSigner(std::move(deviceID), std::move(key));
}

std::optional<TarvoManagedKeychainSigner> TarvoManagedKeychainSigner::loadExisting(const std::string& service) {
    return loadExisting(TarvoManagedKeychainStorage(service), Platform::OpenSSLDeviceKeyStore());
}

TarvoManagedKeychainSigner TarvoManagedKeychainSigner::createOrLoad(const std::string& service) {
    return createOrLoad(TarvoManagedKeychainStorage(service), Platform::OpenSSLDeviceKeyStore());
}

std::string TarvoManagedKeychainSigner::publicKey() const { return key_->publicKeyX963(); }

std::string TarvoManagedKeychainSigner::signature(std::string_view message) const {
    return Platform::base64Encode(key_->signatureDER(message));
}

} // namespace TarvoVuvoApp
