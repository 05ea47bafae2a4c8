#include "TarvoVuvoApp/Managed/TarvoManagedReceipt.hpp"

#include "Platform/JSON.hpp"

namespace TarvoVuvoApp {

bool TarvoManagedReceipt::matches(const TarvoManagedReceipt& other) const {
    return deviceID == other.deviceID && publicKeyX963 == other.publicKeyX963 && apiHost == other.apiHost &&
           consentVersion == other.consentVersion && completedAt == other.completedAt;
}

std::string TarvoManagedReceipt::jsonBytes() const {
    const Platform::JSON::Encoder encoder;
    Platform::JSON::ObjectBuilder object(encoder);
    object.set("deviceID", deviceID)
        .set("publicKeyX963", publicKeyX963)
        .set("apiHost", apiHost)
        .set("consentVersion", consentVersion)
        .set("completedAt", completedAt)
        .set("snapshot", snapshot)
        .setIfPresent("cloudAccessRestricted", cloudAccessRestricted);
    return Platform::JSON::write(object.take());
}

TarvoManagedReceipt TarvoManagedReceipt::decode(std::string_view bytes) {
    const auto value = Platform::JSON::parse(bytes);
    const Platform::JSON::Decoder decoder;
    const Platform::JSON::Node node(value, decoder);
    TarvoManagedReceipt receipt;
    receipt.deviceID = node.required<std::string>("deviceID");
    receipt.publicKeyX963 = node.required<std::string>("publicKeyX963");
    receipt.apiHost = node.required<std::string>("apiHost");
    receipt.consentVersion = node.required<std::string>("consentVersion");
    receipt.completedAt = node.required<Platform::Date>("completedAt");
    receipt.snapshot = node.required<TarvoManagedAccountSnapshot>("snapshot");
    receipt.cloudAccessRestricted = node.optional<bool>("cloudAccessRestricted");
    return receipt;
}

std::string TarvoManagedPairing::jsonBytes() const {
    const Platform::JSON::Encoder encoder;
    Platform::JSON::ObjectBuilder object(encoder);
    object.set("deviceID", deviceID)
        .set("code", code)
        .set("pollSecret", pollSecret)
        .set("expiresAt", expiresAt)
        .set("activationEventID", activationEventID)
        .set("reuseExistingConsent", reuseExistingConsent)
        .set("cloudConsentVersion", cloudConsentVersion)
        .set("approved", approved);
    return Platform::JSON::write(object.take());
}

TarvoManagedPairing TarvoManagedPairing::decode(std::string_view bytes) {
    const auto value = Platform::JSON::parse(bytes);
    const Platform::JSON::Decoder decoder;
    const Platform::JSON::Node node(value, decoder);
    TarvoManagedPairing pairing;
    pairing.deviceID = node.required<std::string>("deviceID");
    pairing.code = node.required<std::string>("code");
    pairing.pollSecret = node.required<std::string>("pollSecret");
    pairing.expiresAt = node.required<Platform::Date>("expiresAt");
    pairing.activationEventID = node.required<std::string>("activationEventID");
    pairing.reuseExistingConsent = node.required<bool>("reuseExistingConsent");
    pairing.cloudConsentVersion = node.required<std::string>("cloudConsentVersion");
    pairing.approved = node.required<bool>("approved");
    return pairing;
}

} // namespace TarvoVuvoApp
