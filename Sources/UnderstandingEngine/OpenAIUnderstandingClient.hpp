#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/UUID.hpp"
#include "UnderstandingEngine/UnderstandingModelClient.hpp"

namespace UnderstandingEngine {

class ModelSpendAdmissionGate;
struct UnderstandingResponseDiagnostics;

// One HTTP request of the model client.
struct UnderstandingHTTPRequest {
    std::string method = "POST";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    double timeoutSeconds = 180;         // per request (idle)
    double resourceTimeoutSeconds = 300; // whole transfer
};

// The reply of one transfer: the HTTP status and the body bytes.
struct UnderstandingTransportReply {
    std::int32_t status = 0;
    std::string body;
};

// One direct transfer to the provider. It must never follow a redirect (the 3xx reply comes back
// as it is, or it throws UnderstandingModelError(redirectRejected)), must stop reading past
// `maximumBytes` with responseTooLarge, report a time-out as timedOut and a stop as
// Platform::CancellationError, and keep no cookie, cache or credential. Anything else it throws
// becomes requestFailed.
using UnderstandingDirectSender =
    std::function<UnderstandingTransportReply(const UnderstandingHTTPRequest& request, std::size_t maximumBytes, std::stop_token stop)>;
// The managed relay: posts the body to the managed service, which relays it to the provider.
// Its failures are passed on unchanged.
using UnderstandingManagedSender =
    std::function<UnderstandingTransportReply(const std::string& body, std::size_t maximumBytes, std::stop_token stop)>;

// The model client that reaches the provider's Responses interface, directly with the user's key
// or through the managed relay. Every generation builds its request, is admitted through the spend
// gate with the request's upper bound before anything is sent, is settled from the reply before
// its status is judged, and its reply is checked strictly. The client is immutable and keeps no
// state between calls; it may be used from several threads at once.
//
// The key only ever goes to the provider origin: the default https origin, or a configured one
// whose host is on the https allow-list. Any other configured origin refuses the call before
// anything is sent.
class OpenAIUnderstandingClient : public UnderstandingModelClient {
public:
    using DiagnosticsCallback = std::function<void(const UnderstandingResponseDiagnostics&)>;

    static constexpr std::string_view defaultProviderOrigin = "https://api.openai.com";
    // Hosts a configured origin may name (https only).
    static const std::vector<std::string>& allowedProviderHosts();

    static constexpr std::size_t maximumResponseBytes = 2'000'000;
    static constexpr std::size_t maximumOutputTextBytes = 1'000'000;
    static constexpr std::size_t maximumManagedRequestBytes = 4'000'000;
    static constexpr std::size_t maximumModelIdentifierBytes = 200;

    // A direct client. `providerOrigin` is the setting that may move the provider host.
    OpenAIUnderstandingClient(std::string apiKey, std::string model, std::string reasoningEffort,
                              std::int64_t maximumOutputTokens, std::shared_ptr<ModelSpendAdmissionGate> spendGate,
                              UnderstandingDirectSender directSender, DiagnosticsCallback onResponseDiagnostics = {},
                              std::optional<std::string> providerOrigin = std::nullopt);
    // A managed client: the key is empty and the body goes to `managedRequestSender`.
    OpenAIUnderstandingClient(UnderstandingManagedSender managedRequestSender, std::string model,
                              std::string reasoningEffort, std::int64_t maximumOutputTokens,
                              std::shared_ptr<ModelSpendAdmissionGate> spendGate,
                              DiagnosticsCallback onResponseDiagnostics = {});

    // Replaces the source of reservation ids (a random UUID per call by default).
    void setReservationIDFactory(std::function<Platform::UUID()> factory);

    std::string model() const override { return model_; }
    std::int64_t maximumOutputTokens() const override { return maximumOutputTokens_; }
    // Every client is under spend admission: nothing is counted remotely.
    std::int64_t countInputTokens(const PreparedUnderstandingPrompt& prompt, std::stop_token stop) override;
    UnderstandingModelResponse generate(const PreparedUnderstandingPrompt& prompt, std::stop_token stop) override;

    // A stored provider reply as a response with reusedResponse true; nothing is admitted,
    // settled or reported.
    static UnderstandingModelResponse decodeRecordedResponse(std::string_view bytes);

    // The request this client would send for `prompt`. Throws as generate does before sending.
    UnderstandingHTTPRequest makeRequest(const PreparedUnderstandingPrompt& prompt) const;

private:
    UnderstandingTransportReply send(const UnderstandingHTTPRequest& request, std::size_t maximumBytes,
                                     std::stop_token stop) const;
    double spendBound(const UnderstandingHTTPRequest& request) const;
    void settleSpend(const Platform::UUID& reservation, std::string_view data,
                     const std::optional<UnderstandingResponseDiagnostics>& diagnostics) const;

    std::string model_;
    std::int64_t maximumOutputTokens_;
    UnderstandingManagedSender managedRequestSender_;
    UnderstandingDirectSender directSender_;
    std::string apiKey_;
    std::string reasoningEffort_;
    DiagnosticsCallback onResponseDiagnostics_;
    std::shared_ptr<ModelSpendAdmissionGate> spendGate_;
    std::function<Platform::UUID()> reservationIDFactory_;
    std::optional<std::string> providerOrigin_;
};

} // namespace UnderstandingEngine
