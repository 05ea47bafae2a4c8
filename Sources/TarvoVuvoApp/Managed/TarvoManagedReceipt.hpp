#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Date.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedModels.hpp"

namespace TarvoVuvoApp {

// The proof that this computer's device key is paired with the account, kept in the keychain
// record "paired-receipt-v1". Dates are seconds since 2001-01-01; unknown keys are ignored.
struct TarvoManagedReceipt {
    static constexpr std::string_view recordName = "paired-receipt-v1";

    std::string deviceID;
    std::string publicKeyX963; // standard base64 of the X9.63 point
    std::string apiHost;
    std::string consentVersion;
    Platform::Date completedAt;
    TarvoManagedAccountSnapshot snapshot;
    std::optional<bool> cloudAccessRestricted; // written only as true

    // Same pairing: every field but the snapshot and the restriction.
    bool matches(const TarvoManagedReceipt& other) const;

    std::string jsonBytes() const;
    // Throws Platform::JSON::DecodingError.
    static TarvoManagedReceipt decode(std::string_view bytes);

    bool operator==(const TarvoManagedReceipt&) const = default;
};

// A pairing attempt in progress, kept in the keychain record "pending-pairing-v1" so that it
// resumes after a crash or a quit. The code and the poll secret are secrets. Every key is required.
struct TarvoManagedPairing {
    static constexpr std::string_view recordName = "pending-pairing-v1";

    std::string deviceID;
    std::string code;
    std::string pollSecret;
    Platform::Date expiresAt;
    std::string activationEventID;
    bool reuseExistingConsent = false;
    std::string cloudConsentVersion;
    bool approved = false;

    std::string jsonBytes() const;
    static TarvoManagedPairing decode(std::string_view bytes);

    bool operator==(const TarvoManagedPairing&) const = default;
};

} // namespace TarvoVuvoApp
