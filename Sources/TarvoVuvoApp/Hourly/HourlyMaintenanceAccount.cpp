#include "TarvoVuvoApp/Hourly/HourlyMaintenanceAccount.hpp"

#include <atomic>
#include <cstdlib>
#include <string_view>
#include <exception>

#include "Platform/Bundle.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/DeviceKeyStore.hpp"
#include "TarvoVuvoApp/Entry/TarvoInstallation.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedContract.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedDeviceSigner.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedError.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedHTTPClient.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedReceipt.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedStorage.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedTransport.hpp"
#include "TarvoVuvoApp/Spend/TarvoGoalModelBudget.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

namespace TarvoVuvoApp {

namespace {

using UnderstandingEngine::UnderstandingModelError;

std::string lowerHost(std::string_view base) {
    auto rest = base.substr(base.find("://") + 3);
    std::string host(rest.substr(0, rest.find_first_of("/:")));
    for (auto& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return host;
}

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// A relay failure as the model client reports it.
UnderstandingModelError modelError(const TarvoManagedError& error) {
    using Kind = TarvoManagedRelayFailure::Kind;
    using Case = UnderstandingModelError::Case;
    const auto failure = TarvoManagedTransport::relayFailure(error);
    switch (failure.kind) {
    case Kind::tarvoConnectionRequired: return UnderstandingModelError(Case::tarvoConnectionRequired);
    case Kind::rateLimited: return UnderstandingModelError(Case::rateLimited);
    case Kind::httpError: return UnderstandingModelError::httpError(failure.statusCode);
    case Kind::invalidResponse: return UnderstandingModelError(Case::invalidResponse);
    case Kind::responseTooLarge: return UnderstandingModelError(Case::responseTooLarge);
    case Kind::timedOut: return UnderstandingModelError(Case::timedOut);
    case Kind::serviceUnavailable: return UnderstandingModelError(Case::serviceUnavailable);
    case Kind::requestFailed: break;
    }
    return UnderstandingModelError(Case::requestFailed);
}

std::optional<HourlyMaintenance::Account> restore(const std::string& apiBase, const TarvoManagedStorage& storage,
                                                  const Platform::DeviceKeyStore& keys,
                                                  std::shared_ptr<const TarvoManagedHTTPClient> http) {
    try {
        const auto bytes = storage.read(TarvoManagedReceipt::recordName);
        if (!bytes) return std::nullopt;
        const auto receipt = TarvoManagedReceipt::decode(*bytes);
        if (receipt.cloudAccessRestricted == true || lower(receipt.apiHost) != lowerHost(apiBase)) return std::nullopt;
        auto signer = TarvoManagedKeychainSigner::loadExisting(storage, keys);
        if (!signer || lower(signer->deviceID()) != lower(receipt.deviceID) ||
            Platform::base64Encode(signer->publicKey()) != receipt.publicKeyX963) {
            return std::nullopt;
        }
        auto ready = std::make_shared<std::atomic<bool>>(true);
        TarvoManagedTransport transport(apiBase, std::move(http),
                                        std::make_shared<const TarvoManagedKeychainSigner>(std::move(*signer)));
        transport.onAccessLost = [ready] { ready->store(false); };
        transport.onCloudConsentLost = [ready] { ready->store(false); };
        HourlyMaintenance::Account account;
        account.sender = [transport](const std::string& body, std::size_t maximumBytes, std::stop_token stop) {
            try {
                const auto reply = transport.send(body, static_cast<std::int64_t>(maximumBytes), stop);
                return UnderstandingEngine::UnderstandingTransportReply{reply.response.status, reply.body};
            } catch (const TarvoManagedError& error) {
                throw modelError(error);
            }
        };
        account.isReady = [ready] { return ready->load(); };
        return account;
    } catch (const std::exception&) {
        // A damaged or unreadable sign-in is no sign-in.
        return std::nullopt;
    }
}

#ifdef TARVO_LOOPBACK_SERVICE_FOR_TESTS
// Test builds only: "TARVO_TEST_SERVICE_PORT" sends the run's service calls to a local stand-in
// at http://127.0.0.1:<port>. Builds without tests have no such setting.
std::optional<std::string> loopbackBase() {
    const char* port = std::getenv("TARVO_TEST_SERVICE_PORT");
    if (!port || *port == '\0' || std::string_view(port).size() > 5) return std::nullopt;
    for (const char* c = port; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return std::nullopt;
    }
    return "http://127.0.0.1:" + std::string(port);
}
#endif

} // namespace

std::optional<HourlyMaintenance::Account> restoreHeadlessAccount(const std::string& apiBase,
                                                                 const TarvoManagedStorage& storage,
                                                                 const Platform::DeviceKeyStore& keys,
                                                                 std::shared_ptr<const TarvoManagedHTTPClient> http) {
    try {
        TarvoManagedContract::validateBase(apiBase);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return restore(apiBase, storage, keys, std::move(http));
}

std::optional<HourlyMaintenance::Account> restoreHeadlessAccount(const Platform::Bundle& bundle) {
    std::string base;
    try {
        base = TarvoManagedContract::configuredBase(bundle);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const TarvoManagedKeychainStorage storage(TarvoInstallation::fromBundle(bundle).credentialService());
    auto http = std::make_shared<TarvoManagedEphemeralHTTPClient>();
#ifdef TARVO_LOOPBACK_SERVICE_FOR_TESTS
    if (const auto loopback = loopbackBase()) return restore(*loopback, storage, Platform::OpenSSLDeviceKeyStore(), http);
#endif
    return restoreHeadlessAccount(base, storage, Platform::OpenSSLDeviceKeyStore(), http);
}

std::shared_ptr<UnderstandingEngine::UnderstandingModelClient> productHourlyClient(const std::string& key,
                                                                                   const HourlyMaintenance::Account& account) {
    TarvoGoalModelBudget::ClientOptions options;
    options.managedRequestSender = key.empty() ? account.sender : nullptr;
    options.managedAccessReady = account.isReady;
    options.apiKey = key;
    options.model = "gpt-5.6-luna";
    options.reasoningEffort = "medium";
    options.maximumOutputTokens = 4000;
    return TarvoGoalModelBudget::shared().client(std::move(options));
}

} // namespace TarvoVuvoApp
