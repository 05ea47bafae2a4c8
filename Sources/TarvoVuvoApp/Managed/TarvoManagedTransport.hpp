#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "Platform/Error.hpp"
#include "Platform/HTTPClient.hpp"

namespace Platform {
class Clock;
}

namespace TarvoVuvoApp {

class TarvoManagedDeviceSigner;
class TarvoManagedError;
class TarvoManagedHTTPClient;

// A feed action that certainly did not reach the service (it may be offered again).
class TarvoInteractDeliveryError : public Platform::Error {
public:
    TarvoInteractDeliveryError();
    std::string typeName() const override;
    bool operator==(const TarvoInteractDeliveryError&) const { return true; }
};

// What a failed relayed model call means to the model client.
struct TarvoManagedRelayFailure {
    enum class Kind {
        tarvoConnectionRequired,
        rateLimited,
        httpError, // with `statusCode`
        invalidResponse,
        responseTooLarge,
        timedOut,
        serviceUnavailable,
        requestFailed,
    };
    Kind kind;
    int statusCode = 0;

    bool operator==(const TarvoManagedRelayFailure&) const = default;
};

// The only road from a paired device to the service's application endpoints (/api/v1/app/...).
// Every call is two exchanges: a fresh challenge from /api/v1/devices/challenge, then the POST
// signed by the device key over a seven-line canonical text (method, path, device id, timestamp,
// nonce, idempotency key, SHA-256 of the body). Nothing is kept between calls: no nonce is reused,
// every request has its own idempotency key, and only a feed action answered 503
// "interaction_not_sent" is retried (once, after 0.6 s).
//
// A value: copies are independent and any number of calls may run at once from any threads. The
// loss callbacks run on the calling thread before the call that met the loss returns or throws;
// parallel calls that meet the same refusal each call them.
class TarvoManagedTransport {
public:
    using Callback = std::function<void()>;
    // Waits `seconds` on a monotonic clock; throws Platform::CancellationError when stopped.
    using Sleep = std::function<void(double seconds, std::stop_token stop)>;

    static constexpr std::string_view challengePath = "/api/v1/devices/challenge";
    static constexpr double challengeTimeoutSeconds = 15;
    static constexpr std::int64_t challengeReplyCap = 16'384;
    static constexpr std::size_t minimumNonceLength = 32;
    static constexpr double defaultRequestTimeoutSeconds = 180;
    static constexpr std::string_view consentLossCode = "cloud_consent_required";

    // `apiBase` must already be validated. The system clock and a real wait by default.
    TarvoManagedTransport(std::string apiBase, std::shared_ptr<const TarvoManagedHTTPClient> http,
                          std::shared_ptr<const TarvoManagedDeviceSigner> signer,
                          std::shared_ptr<const Platform::Clock> clock = nullptr, Sleep sleep = nullptr);

    const std::string& apiBase() const noexcept { return apiBase_; }
    const std::shared_ptr<const TarvoManagedHTTPClient>& http() const noexcept { return http_; }
    const std::shared_ptr<const TarvoManagedDeviceSigner>& signer() const noexcept { return signer_; }

    Callback onAccessLost;       // the service refused the device (401 or 403)
    Callback onCloudConsentLost; // the service reports cloud-processing consent missing
    bool privacyOnly = false;    // when set, only LinkedIn erasure and disconnection are sent

    // The general signed POST; the reply is returned whatever its status.
    Platform::HTTPReply post(std::string_view path, std::string_view body, std::int64_t maximumResponseBytes,
                             double requestTimeoutSeconds = defaultRequestTimeoutSeconds, std::stop_token stop = {}) const;
    // The model relay. Throws TarvoManagedError (see relayFailure) and platform errors unchanged.
    Platform::HTTPReply send(std::string_view body, std::int64_t maximumResponseBytes, std::stop_token stop = {}) const;
    Platform::HTTPReply grow(std::string_view body, std::stop_token stop = {}) const;
    // Throws TarvoInteractDeliveryError when the action certainly did not reach the service.
    Platform::HTTPReply interactAction(std::string_view body, std::stop_token stop = {}) const;
    // Throws TarvoSalesError("outreach_context_unavailable") for 404 and 501.
    std::string outreachContext(std::string_view personID, const std::optional<std::string>& sourceID,
                                std::stop_token stop = {}) const;
    // Throws versionMismatch unless the relay reports itself ready for the expected contract.
    void verifyService(std::stop_token stop = {}) const;

    // The seven lines joined by "\n", without a final line feed.
    static std::string canonicalText(std::string_view path, std::string_view deviceID, std::string_view timestamp,
                                     std::string_view nonce, std::string_view idempotencyKey, std::string_view body);
    // {"schemaVersion":"tarvo-linkedin-v1","operation":"erase" or "disconnect"}, nothing more.
    static bool isLinkedInPrivacyCommand(std::string_view body);
    // How the model client reports a relay failure.
    static TarvoManagedRelayFailure relayFailure(const TarvoManagedError& error);

private:
    Platform::HTTPReply signedRequest(std::string_view path, std::string_view body, std::int64_t maximumResponseBytes,
                                      double requestTimeoutSeconds, bool classifyPreflightFailure,
                                      std::stop_token stop) const;
    Platform::HTTPRequest preflight(std::string_view path, std::string_view body, double requestTimeoutSeconds,
                                    std::stop_token stop) const;
    std::string url(std::string_view path) const;
    void accessLost() const;

    std::string apiBase_;
    std::shared_ptr<const TarvoManagedHTTPClient> http_;
    std::shared_ptr<const TarvoManagedDeviceSigner> signer_;
    std::shared_ptr<const Platform::Clock> clock_;
    Sleep sleep_;
};

} // namespace TarvoVuvoApp
