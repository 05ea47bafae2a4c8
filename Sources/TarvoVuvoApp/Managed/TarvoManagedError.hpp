#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Error.hpp"

namespace Platform {
class UserDefaults;
}

namespace TarvoVuvoApp {

// The errors of the managed service client, each with the message the user sees. Only `server`
// carries values: the reply's HTTP status and the service's error code. Messages never carry
// tokens, keys or request contents.
class TarvoManagedError : public Platform::Error {
public:
    enum class Case {
        server,
        invalidAPIBase,
        invalidEmail,
        invalidCode,
        invalidLinkedIn,
        invalidWebsite,
        missingSession,
        invalidResponse,
        responseTooLarge,
        credentialUnavailable,
        analysisUnavailable,
        analysisTrackingPaused,
        pairingPending,
        pairingExpired,
        identityUnavailable,
        consentRequired,
        timedOut,
        backendUnavailable,
        serviceNotConfigured,
        versionMismatch,
        existingConsentInvalid,
    };

    // Any case but `server`.
    explicit TarvoManagedError(Case kind);
    // The message follows the interface language stored in `defaults` (English when null).
    static TarvoManagedError server(int status, std::string code, const Platform::UserDefaults* defaults = nullptr);

    Case kind() const noexcept { return kind_; }
    int status() const noexcept { return status_; }         // `server` only
    const std::string& code() const noexcept { return code_; } // `server` only
    std::string typeName() const override;

    // The user message for a service error code and an optional HTTP status.
    static std::string messageFor(std::string_view code, std::optional<int> status,
                               const Platform::UserDefaults* defaults = nullptr);

    bool operator==(const TarvoManagedError& other) const {
        return kind_ == other.kind_ && status_ == other.status_ && code_ == other.code_;
    }

private:
    TarvoManagedError(Case kind, int status, std::string code, std::string message);

    Case kind_;
    int status_ = 0;
    std::string code_;
};

} // namespace TarvoVuvoApp
