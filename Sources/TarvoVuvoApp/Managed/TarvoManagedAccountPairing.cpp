// Device pairing. The attempt is written to "pending-pairing-v1" before each step the service
// must see only once (after the start, after the approval), so a crash resumes it with the same
// code, poll secret and clientEventId. The receipt is written before the pending record is removed:
// a crash between the two leaves a receipt, never an attempt without one.

#include "TarvoVuvoApp/Managed/TarvoManagedAccountAPI.hpp"

#include "Platform/Clock.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedDeviceSigner.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedEnrollment.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedError.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedOnboardingTypes.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedStorage.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedTransport.hpp"

namespace TarvoVuvoApp {

namespace {

using Case = TarvoManagedError::Case;

constexpr std::string_view cloudConsentVersion = "core-v1-2026-08-26";
constexpr std::string_view startPath = "/api/v1/devices/pair/start";
constexpr std::string_view approvalPath = "/api/v1/devices/pair/native";
constexpr std::string_view completePath = "/api/v1/devices/pair/complete";
constexpr int maximumPolls = 15;
constexpr std::int64_t maximumCodeLifetimeSeconds = 900;
constexpr std::size_t minimumPollSecretLength = 32;
constexpr double approvalTimeoutSeconds = 60;

std::string hostOf(std::string_view base) {
    auto rest = base.substr(base.find("://") + 3);
    const auto end = rest.find_first_of("/:");
    return std::string(rest.substr(0, end));
}

} // namespace

std::string TarvoManagedAccountAPI::enrollment(std::string_view path, const Platform::JSON::Value& object,
                                               const TarvoManagedDeviceSigner& signer, std::stop_token stop) {
    const auto request = TarvoManagedEnrollment::request(apiBase_, path, object, signer, clock_->now());
    const auto sent = send(request, TarvoManagedEnrollment::replyCap, stop);
    check(sent.response, sent.body);
    return sent.body;
}

TarvoManagedReceipt TarvoManagedAccountAPI::activate(std::shared_ptr<const TarvoManagedDeviceSigner> signer,
                                                     const TarvoManagedAccountSnapshot& snapshot,
                                                     bool reuseExistingConsent, bool cloudConsentAccepted,
                                                     std::stop_token stop) {
    const auto generation = operationGeneration();
    const auto requireCurrent = [&] {
        Platform::throwIfCancelled(stop);
        std::lock_guard lock(mutex_);
        requireGenerationLocked(generation);
    };
    const bool consented = reuseExistingConsent
                               ? snapshot.status == "active" && snapshot.cloudConsentConfirmed == true
                               : cloudConsentAccepted;
    if (!consented) throw TarvoManagedError(Case::consentRequired);
    if (!snapshot.confirmedReview()) throw TarvoManagedError(Case::invalidResponse);

    const auto& storage = *store_.storage();
    auto pending = store_.read(TarvoManagedPairing::recordName, &TarvoManagedPairing::decode);
    if (pending && pending->deviceID != signer->deviceID()) {
        // An attempt of another device key (a keychain restored elsewhere, a key made anew) can
        // never be completed by this signer; keeping it would refuse every activation for ever.
        storage.remove(TarvoManagedPairing::recordName);
        pending.reset();
    }

    std::optional<TarvoManagedPairing> attempt;
    if (pending && pending->expiresAt > clock_->now()) {
        if (pending->cloudConsentVersion != cloudConsentVersion) throw TarvoManagedError(Case::consentRequired);
        attempt = pending;
    } else {
        const Platform::JSON::Value body{
            {"appVersion", appVersion_},
            {"deviceId", signer->deviceID()},
            {"osVersion", osVersion_},
            {"publicKeyX963", Platform::base64Encode(signer->publicKey())},
        };
        std::optional<std::string> started;
        try {
            started = enrollment(startPath, body, *signer, stop);
        } catch (const TarvoManagedError& error) {
            if (error.kind() != Case::server || error.status() != 409 || error.code() != "device_already_active") throw;
        }
        if (started) {
            requireCurrent();
            const auto value = Platform::JSON::parse(*started);
            const Platform::JSON::Decoder decoder;
            const Platform::JSON::Node node(value, decoder);
            TarvoManagedPairing record;
            record.code = node.required<std::string>("code");
            record.pollSecret = node.required<std::string>("pollSecret");
            const auto lifetime = node.required<std::int64_t>("expiresInSeconds");
            if (record.pollSecret.size() < minimumPollSecretLength || lifetime < 1 ||
                lifetime > maximumCodeLifetimeSeconds || record.code.empty()) {
                throw TarvoManagedError(Case::invalidResponse);
            }
            record.deviceID = signer->deviceID();
            record.expiresAt = clock_->now().addingSeconds(static_cast<double>(lifetime));
            record.activationEventID = Platform::UUID::random().lowercased();
            record.reuseExistingConsent = reuseExistingConsent;
            record.cloudConsentVersion = cloudConsentVersion;
            record.approved = false;
            storage.write(record.jsonBytes(), TarvoManagedPairing::recordName);
            attempt = record;
        }
    }

    if (attempt) {
        if (!attempt->approved) {
            Platform::JSON::Value body{
                {"operation", "activate"},
                {"clientEventId", attempt->activationEventID},
                {"code", attempt->code},
                {"macPermissionsAcknowledged", true},
                {"macPermissions", Platform::JSON::Value::array({"accessibility"})},
                {"vazozerMode", "accessible_text"},
            };
            if (attempt->reuseExistingConsent) {
                body["reuseExistingConsent"] = true;
            } else {
                body["cloudConsentAccepted"] = true;
                body["cloudConsentVersion"] = attempt->cloudConsentVersion;
            }
            post(approvalPath, body, true, approvalTimeoutSeconds, stop);
            requireCurrent();
            attempt->approved = true;
            storage.write(attempt->jsonBytes(), TarvoManagedPairing::recordName);
        }

        const Platform::JSON::Value poll{{"deviceId", signer->deviceID()}, {"pollSecret", attempt->pollSecret}};
        for (int waits = 0;;) {
            Platform::throwIfCancelled(stop);
            if (!(attempt->expiresAt > clock_->now())) throw TarvoManagedError(Case::pairingExpired);
            const auto reply = enrollment(completePath, poll, *signer, stop);
            const auto value = Platform::JSON::parse(reply);
            const Platform::JSON::Decoder decoder;
            const Platform::JSON::Node node(value, decoder);
            const auto status = node.required<std::string>("status");
            const auto deviceId = node.optional<std::string>("deviceId");
            requireCurrent();
            if (status == "active") {
                if (!deviceId ||
                    Platform::Text::lowercased(*deviceId) != Platform::Text::lowercased(signer->deviceID())) {
                    throw TarvoManagedError(Case::invalidResponse);
                }
                break;
            }
            if (status != "pending" && status != "approved") throw TarvoManagedError(Case::invalidResponse);
            sleep_(stop);
            if (++waits == maximumPolls) throw TarvoManagedError(Case::pairingPending);
        }
    }

    makeTransport(signer).verifyService(stop);
    requireCurrent();

    TarvoManagedReceipt receipt;
    receipt.deviceID = signer->deviceID();
    receipt.publicKeyX963 = Platform::base64Encode(signer->publicKey());
    receipt.apiHost = hostOf(apiBase_);
    receipt.consentVersion = cloudConsentVersion;
    receipt.completedAt = clock_->now();
    receipt.snapshot = snapshot;
    receipt.snapshot.status = "active";
    receipt.snapshot.cloudConsentConfirmed = true;
    storage.write(receipt.jsonBytes(), TarvoManagedReceipt::recordName);
    storage.remove(TarvoManagedPairing::recordName);
    return receipt;
}

std::optional<TarvoManagedReceipt> TarvoManagedAccountAPI::receipt() const {
    return store_.read(TarvoManagedReceipt::recordName, &TarvoManagedReceipt::decode);
}

void TarvoManagedAccountAPI::revokeReceipt(const TarvoManagedReceipt& matching) {
    std::lock_guard lock(mutex_);
    ++operationGeneration_;
    const auto saved = receipt();
    if (saved && saved->matches(matching)) store_.storage()->remove(TarvoManagedReceipt::recordName);
}

void TarvoManagedAccountAPI::persistProfile(const TarvoProfileDocument& document, const TarvoManagedReceipt& matching,
                                            std::uint64_t generation, std::stop_token stop) {
    Platform::throwIfCancelled(stop);
    std::lock_guard lock(mutex_);
    requireGenerationLocked(generation);
    if (!document.isValid()) throw TarvoManagedError(Case::invalidResponse);
    auto saved = receipt();
    if (!saved || !saved->matches(matching)) throw TarvoManagedError(Case::invalidResponse);
    saved->snapshot = document.onboarding;
    store_.storage()->write(saved->jsonBytes(), TarvoManagedReceipt::recordName);
}

void TarvoManagedAccountAPI::restrictCloudReceipt(const TarvoManagedReceipt& matching, std::uint64_t generation,
                                                  std::stop_token stop) {
    Platform::throwIfCancelled(stop);
    std::lock_guard lock(mutex_);
    requireGenerationLocked(generation);
    auto saved = receipt();
    if (!saved || !saved->matches(matching)) throw TarvoManagedError(Case::identityUnavailable);
    saved->cloudAccessRestricted = true;
    store_.storage()->write(saved->jsonBytes(), TarvoManagedReceipt::recordName);
}

TarvoManagedTransport TarvoManagedAccountAPI::makeTransport(std::shared_ptr<const TarvoManagedDeviceSigner> signer,
                                                            std::function<void()> onAccessLost,
                                                            std::function<void()> onCloudConsentLost) const {
    TarvoManagedTransport transport(apiBase_, http_, std::move(signer), clock_);
    transport.onAccessLost = std::move(onAccessLost);
    transport.onCloudConsentLost = std::move(onCloudConsentLost);
    transport.privacyOnly = false;
    return transport;
}

} // namespace TarvoVuvoApp
