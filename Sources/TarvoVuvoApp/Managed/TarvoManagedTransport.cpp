#include "TarvoVuvoApp/Managed/TarvoManagedTransport.hpp"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "Platform/Clock.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedAccountAPI.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedDeviceSigner.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedError.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedHTTPClient.hpp"
#include "TarvoVuvoApp/Sales/TarvoSalesError.hpp"

namespace TarvoVuvoApp {

namespace {

using Case = TarvoManagedError::Case;

constexpr std::string_view relayPath = "/api/v1/app/understanding";
constexpr std::string_view relayStatusPath = "/api/v1/app/understanding/status";
constexpr std::string_view growPath = "/api/v1/app/grow";
constexpr std::string_view interactActionsPath = "/api/v1/app/interact/actions";
constexpr std::string_view outreachContextPath = "/api/v1/app/leads/outreach-context";
constexpr std::string_view linkedInPath = "/api/v1/app/linkedin";
constexpr std::int64_t growReplyCap = 5'242'880;
constexpr std::int64_t controlReplyCap = 16'384;
constexpr std::int64_t outreachReplyCap = 614'400;
constexpr std::size_t maximumContextTokenBytes = 524'288;
constexpr double growReadTimeoutSeconds = 30;
constexpr double interactRetryDelaySeconds = 0.6;

std::optional<Platform::JSON::Value> parsedObject(std::string_view body) {
    try {
        auto value = Platform::JSON::parse(body);
        if (value.is_object()) return value;
    } catch (const Platform::JSON::DecodingError&) {
    }
    return std::nullopt;
}

// A JSON object whose members are all strings.
std::optional<Platform::JSON::Value> stringObject(std::string_view body) {
    auto value = parsedObject(body);
    if (!value) return std::nullopt;
    for (const auto& member : value->items()) {
        if (!member.value().is_string()) return std::nullopt;
    }
    return value;
}

std::optional<std::string> stringMember(const Platform::JSON::Value& object, std::string_view key) {
    const auto found = object.find(std::string(key));
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::string jsonHeader() { return "application/json"; }

void waitMonotonic(double seconds, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, std::chrono::duration<double>(seconds), [] { return false; });
    Platform::throwIfCancelled(stop);
}

} // namespace

TarvoInteractDeliveryError::TarvoInteractDeliveryError() : Platform::Error("The action was not sent.") {}

std::string TarvoInteractDeliveryError::typeName() const { return "TarvoInteractDeliveryError"; }

TarvoManagedTransport::TarvoManagedTransport(std::string apiBase, std::shared_ptr<const TarvoManagedHTTPClient> http,
                                             std::shared_ptr<const TarvoManagedDeviceSigner> signer,
                                             std::shared_ptr<const Platform::Clock> clock, Sleep sleep)
    : apiBase_(std::move(apiBase)),
      http_(std::move(http)),
      signer_(std::move(signer)),
      clock_(clock ? std::move(clock) : std::make_shared<Platform::SystemClock>()),
      sleep_(sleep ? std::move(sleep) : Sleep(&waitMonotonic)) {}

std::string TarvoManagedTransport::canonicalText(std::string_view path, std::string_view deviceID,
                                                 std::string_view timestamp, std::string_view nonce,
                                                 std::string_view idempotencyKey, std::string_view body) {
    std::string text = "POST\n";
    text.append(path).append("\n");
    text.append(deviceID).append("\n");
    text.append(timestamp).append("\n");
    text.append(nonce).append("\n");
    text.append(idempotencyKey).append("\n");
    text.append(Platform::sha256Hex(body));
    return text;
}

bool TarvoManagedTransport::isLinkedInPrivacyCommand(std::string_view body) {
    const auto object = stringObject(body);
    if (!object || object->size() != 2) return false;
    const auto schema = stringMember(*object, "schemaVersion");
    const auto operation = stringMember(*object, "operation");
    return schema == "tarvo-linkedin-v1" && (operation == "erase" || operation == "disconnect");
}

TarvoManagedRelayFailure TarvoManagedTransport::relayFailure(const TarvoManagedError& error) {
    using Kind = TarvoManagedRelayFailure::Kind;
    switch (error.kind()) {
    case Case::server:
        if (error.status() == 401 || error.status() == 403) return {Kind::tarvoConnectionRequired};
        if (error.status() == 429) return {Kind::rateLimited};
        return {Kind::httpError, error.status()};
    case Case::missingSession:
    case Case::credentialUnavailable:
    case Case::identityUnavailable:
    case Case::consentRequired: return {Kind::tarvoConnectionRequired};
    case Case::invalidResponse: return {Kind::invalidResponse};
    case Case::responseTooLarge: return {Kind::responseTooLarge};
    case Case::timedOut: return {Kind::timedOut};
    case Case::backendUnavailable: return {Kind::serviceUnavailable};
    default: return {Kind::requestFailed};
    }
}

std::string TarvoManagedTransport::url(std::string_view path) const {
    std::string_view base = apiBase_;
    if (base.ends_with('/')) base.remove_suffix(1);
    return std::string(base) + std::string(path);
}

void TarvoManagedTransport::accessLost() const {
    if (onAccessLost) onAccessLost();
}

// Fetches a challenge and builds the signed request. Nothing has been sent to `path` yet.
Platform::HTTPRequest TarvoManagedTransport::preflight(std::string_view path, std::string_view body,
                                                       double requestTimeoutSeconds, std::stop_token stop) const {
    const std::string& deviceID = signer_->deviceID();
    Platform::HTTPRequest challenge;
    challenge.method = "POST";
    challenge.url = url(challengePath);
    challenge.headers = {{"Content-Type", jsonHeader()}};
    challenge.body = Platform::JSON::write(Platform::JSON::Value::object({{"deviceId", deviceID}}),
                                           {Platform::JSON::KeyOrder::sorted});
    challenge.timeoutSeconds = challengeTimeoutSeconds;
    const auto reply = http_->send(challenge, challengeReplyCap, stop);
    if (reply.response.status == 401 || reply.response.status == 403) accessLost();
    TarvoManagedAccountAPI::check(reply.response, reply.body);

    const auto object = parsedObject(reply.body);
    const auto nonce = object ? stringMember(*object, "nonce") : std::nullopt;
    if (!nonce || Platform::Text::graphemeCount(*nonce) < minimumNonceLength) {
        throw TarvoManagedError(Case::invalidResponse);
    }

    // The timestamp is taken once the challenge has arrived.
    const std::string timestamp =
        std::to_string(static_cast<std::int64_t>(std::trunc(clock_->now().secondsSince1970)));
    const std::string idempotencyKey = Platform::UUID::random().lowercased();
    const std::string signature =
        signer_->signature(canonicalText(path, deviceID, timestamp, *nonce, idempotencyKey, body));

    Platform::HTTPRequest request;
    request.method = "POST";
    request.url = url(path);
    request.body = std::string(body);
    request.timeoutSeconds = requestTimeoutSeconds;
    request.headers = {
        {"Content-Type", jsonHeader()},
        {"Cache-Control", "no-store"},
        {"X-Tarvo-Device-ID", deviceID},
        {"X-Tarvo-Timestamp", timestamp},
        {"Idempotency-Key", idempotencyKey},
        {"X-Tarvo-Signature", signature},
        {"X-Tarvo-Nonce", *nonce},
    };
    return request;
}

Platform::HTTPReply TarvoManagedTransport::signedRequest(std::string_view path, std::string_view body,
                                                         std::int64_t maximumResponseBytes, double requestTimeoutSeconds,
                                                         bool classifyPreflightFailure, std::stop_token stop) const {
    if (maximumResponseBytes < 1) throw TarvoManagedError(Case::responseTooLarge);
    if (privacyOnly && !(path == linkedInPath && isLinkedInPrivacyCommand(body))) {
        throw TarvoManagedError(Case::consentRequired);
    }

    Platform::HTTPRequest request;
    try {
        request = preflight(path, body, requestTimeoutSeconds, stop);
    } catch (const Platform::CancellationError&) {
        throw;
    } catch (...) {
        if (classifyPreflightFailure) throw TarvoInteractDeliveryError();
        throw;
    }

    // Errors from here on are never classified: the request may have reached the service.
    auto reply = http_->send(request, maximumResponseBytes, stop);
    const int status = reply.response.status;
    const auto object = status == 401 ? parsedObject(reply.body) : std::nullopt;
    if (object && stringMember(*object, "error") == consentLossCode) {
        if (onCloudConsentLost) onCloudConsentLost();
    } else if (status == 401 || status == 403) {
        accessLost();
    }
    return reply;
}

Platform::HTTPReply TarvoManagedTransport::post(std::string_view path, std::string_view body,
                                                std::int64_t maximumResponseBytes, double requestTimeoutSeconds,
                                                std::stop_token stop) const {
    return signedRequest(path, body, maximumResponseBytes, requestTimeoutSeconds, false, stop);
}

Platform::HTTPReply TarvoManagedTransport::send(std::string_view body, std::int64_t maximumResponseBytes,
                                                std::stop_token stop) const {
    return signedRequest(relayPath, body, maximumResponseBytes, defaultRequestTimeoutSeconds, false, stop);
}

Platform::HTTPReply TarvoManagedTransport::grow(std::string_view body, std::stop_token stop) const {
    const auto object = parsedObject(body);
    const auto operation = object ? stringMember(*object, "operation") : std::nullopt;
    const double timeout =
        operation == "read" || operation == "direct_page" ? growReadTimeoutSeconds : defaultRequestTimeoutSeconds;
    return signedRequest(growPath, body, growReplyCap, timeout, false, stop);
}

Platform::HTTPReply TarvoManagedTransport::interactAction(std::string_view body, std::stop_token stop) const {
    for (int attempt = 1;; ++attempt) {
        auto reply = signedRequest(interactActionsPath, body, controlReplyCap, defaultRequestTimeoutSeconds, true, stop);
        const int status = reply.response.status;
        const auto object = status == 503 || status == 409 ? stringObject(reply.body) : std::nullopt;
        const auto error = object ? stringMember(*object, "error") : std::nullopt;
        if (status == 503 && error == "interaction_not_sent") {
            if (attempt >= 2) throw TarvoInteractDeliveryError();
            sleep_(interactRetryDelaySeconds, stop);
            continue;
        }
        if (status == 409 && (error == "post_no_longer_available" || error == "linkedin_account_changed")) {
            throw TarvoInteractDeliveryError();
        }
        return reply;
    }
}

std::string TarvoManagedTransport::outreachContext(std::string_view personID, const std::optional<std::string>& sourceID,
                                                   std::stop_token stop) const {
    auto request = Platform::JSON::Value::object({{"personId", std::string(personID)}});
    if (sourceID) request["sourceId"] = *sourceID;
    const std::string body = Platform::JSON::write(request, {Platform::JSON::KeyOrder::sorted});
    const auto reply = signedRequest(outreachContextPath, body, outreachReplyCap, defaultRequestTimeoutSeconds, false, stop);
    if (reply.response.status == 404 || reply.response.status == 501) {
        throw TarvoSalesError::service("outreach_context_unavailable");
    }
    TarvoManagedAccountAPI::check(reply.response, reply.body);
    const auto object = parsedObject(reply.body);
    auto token = object ? stringMember(*object, "contextToken") : std::nullopt;
    if (!token || token->empty() || token->size() > maximumContextTokenBytes) {
        throw TarvoManagedError(Case::invalidResponse);
    }
    return std::move(*token);
}

void TarvoManagedTransport::verifyService(std::stop_token stop) const {
    const auto reply = signedRequest(relayStatusPath, "{}", controlReplyCap, defaultRequestTimeoutSeconds, false, stop);
    TarvoManagedAccountAPI::check(reply.response, reply.body);
    const auto object = stringObject(reply.body);
    if (!object || stringMember(*object, "schemaVersion") != "tarvo-understanding-v1" ||
        stringMember(*object, "status") != "ready" || stringMember(*object, "vazozerMode") != "accessible_text") {
        throw TarvoManagedError(Case::versionMismatch);
    }
}

} // namespace TarvoVuvoApp
