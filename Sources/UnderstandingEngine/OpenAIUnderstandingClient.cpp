#include "UnderstandingEngine/OpenAIUnderstandingClient.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "Platform/Error.hpp"
#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"
#include "Platform/URL.hpp"
#include "UnderstandingEngine/ModelSpendAdmissionGate.hpp"
#include "UnderstandingEngine/OpenAIKeyLoader.hpp"
#include "UnderstandingEngine/PreparedUnderstandingPrompt.hpp"
#include "UnderstandingEngine/UnderstandingCost.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"
#include "UnderstandingEngine/UnderstandingResponseDiagnostics.hpp"

// The client's flow, per generation: build the request (nothing reserved when that fails), admit
// its upper bound through the gate, send once, settle from whatever body came back, then judge
// the status and the reply. A transfer that fails leaves its reservation open at the bound.

namespace UnderstandingEngine {

namespace {

using Case = UnderstandingModelError::Case;
using Diagnostics = UnderstandingResponseDiagnostics;
using Platform::JSON::Node;
using Platform::JSON::Value;

[[noreturn]] void fail(Case kind) { throw UnderstandingModelError(kind); }

constexpr std::array<std::string_view, 5> reasoningEfforts{"low", "medium", "high", "xhigh", "max"};

// The origin a request may go to, or absent when the configured one is not allowed.
std::optional<std::string> providerOrigin(const std::optional<std::string>& configured) {
    if (!configured) return std::string(OpenAIUnderstandingClient::defaultProviderOrigin);
    auto text = std::string_view(*configured);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    const auto url = Platform::URL::parse(text);
    if (!url || url->scheme != "https" || url->user || url->password || !url->host || url->port || !url->path.empty() ||
        url->query || url->fragment) {
        return std::nullopt;
    }
    const auto host = Platform::IDNA::toASCII(*url->host);
    if (!host) return std::nullopt;
    const auto& allowed = OpenAIUnderstandingClient::allowedProviderHosts();
    if (std::find(allowed.begin(), allowed.end(), *host) == allowed.end()) return std::nullopt;
    return "https://" + *host;
}

bool isForbiddenModelScalar(std::string_view model) {
    for (std::size_t position = 0; position < model.size();) {
        const auto length = Platform::Text::utf8SequenceLength(model, position);
        if (length == 0) return true;
        const auto scalar = model.substr(position, length);
        position += length;
        if (scalar.size() == 1 && scalar[0] >= 0x0A && scalar[0] <= 0x0D) return true;
        if (scalar == "\u0085" || scalar == "\u2028" || scalar == "\u2029") return true;
    }
    return false;
}

struct ContentItem {
    std::string type;
    std::optional<std::string> text;
};

struct OutputItem {
    std::string type;
    std::optional<std::string> role;
    std::optional<std::string> status;
    std::optional<std::vector<ContentItem>> content;
};

struct ResponseEnvelope {
    std::string model;
    std::vector<OutputItem> output;
};

ResponseEnvelope decodeEnvelope(std::string_view bytes) {
    const Value value = Platform::JSON::parse(bytes);
    const Node node(value, {});
    ResponseEnvelope envelope;
    envelope.model = node.required<std::string>("model");
    for (const auto& itemNode : node.member("output").elements()) {
        OutputItem item;
        item.type = itemNode.required<std::string>("type");
        item.role = itemNode.optional<std::string>("role");
        item.status = itemNode.optional<std::string>("status");
        if (itemNode.has("content")) {
            item.content.emplace();
            for (const auto& contentNode : itemNode.member("content").elements()) {
                item.content->push_back({contentNode.required<std::string>("type"), contentNode.optional<std::string>("text")});
            }
        }
        envelope.output.push_back(std::move(item));
    }
    return envelope;
}

void validateHTTPStatus(std::int32_t status, std::string_view body) {
    switch (status) {
    case 200: return;
    case 401: fail(Case::authenticationFailed);
    case 403: fail(Case::accessDenied);
    case 429: {
        bool spendCode = false;
        try {
            const Value value = Platform::JSON::parse(body);
            if (value.is_object()) {
                const auto error = value.find("error");
                if (error != value.end() && error->is_object()) {
                    const auto code = error->find("code");
                    spendCode = code != error->end() && code->is_string() && code->get<std::string>() == "ai_spend_budget_exceeded";
                }
            }
        } catch (const Platform::JSON::DecodingError&) {
        }
        fail(spendCode ? Case::tarvoSpendBudgetExceeded : Case::rateLimited);
    }
    default: throw UnderstandingModelError::httpError(status);
    }
}

UnderstandingModelResponse parseResponse(std::string_view bytes, const Diagnostics& diagnostics) {
    if (diagnostics.status != Diagnostics::Status::completed || diagnostics.incompleteReason || diagnostics.providerError) {
        fail(Case::incompleteResponse);
    }
    if (diagnostics.usageState == Diagnostics::UsageState::invalid) fail(Case::invalidResponse);

    ResponseEnvelope envelope;
    try {
        envelope = decodeEnvelope(bytes);
    } catch (const Platform::JSON::DecodingError&) {
        fail(Case::invalidResponse);
    }
    if (envelope.model.empty() || envelope.model.size() > OpenAIUnderstandingClient::maximumModelIdentifierBytes ||
        isForbiddenModelScalar(envelope.model) || envelope.output.empty()) {
        fail(Case::invalidResponse);
    }

    std::optional<std::string> text;
    for (const auto& item : envelope.output) {
        if (item.content) {
            for (const auto& content : *item.content) {
                if (content.type == "refusal") fail(Case::refusedResponse);
            }
        }
        if (item.type == "reasoning") {
            if (item.status && *item.status != "completed") fail(Case::incompleteResponse);
            continue;
        }
        if (item.type != "message") fail(Case::unexpectedOutput);
        if (text || item.role != "assistant" || item.status != "completed" || !item.content || item.content->size() != 1 ||
            item.content->front().type != "output_text" || !item.content->front().text) {
            fail(Case::unexpectedOutput);
        }
        text = item.content->front().text;
    }
    if (!text) fail(Case::invalidResponse);
    if (text->size() > OpenAIUnderstandingClient::maximumOutputTextBytes) fail(Case::responseTooLarge);
    try {
        if (!Platform::JSON::parse(*text).is_object()) fail(Case::invalidJSONOutput);
    } catch (const Platform::JSON::DecodingError&) {
        fail(Case::invalidJSONOutput);
    }
    return {std::move(*text), envelope.model, diagnostics.inputTokens, diagnostics.outputTokens, false};
}

} // namespace

const std::vector<std::string>& OpenAIUnderstandingClient::allowedProviderHosts() {
    static const std::vector<std::string> hosts{"api.openai.com", "eu.api.openai.com"};
    return hosts;
}

OpenAIUnderstandingClient::OpenAIUnderstandingClient(std::string apiKey, std::string model, std::string reasoningEffort,
                                                     std::int64_t maximumOutputTokens,
                                                     std::shared_ptr<ModelSpendAdmissionGate> spendGate,
                                                     UnderstandingDirectSender directSender,
                                                     DiagnosticsCallback onResponseDiagnostics,
                                                     std::optional<std::string> providerOrigin)
    : model_(std::move(model)),
      maximumOutputTokens_(maximumOutputTokens),
      directSender_(std::move(directSender)),
      apiKey_(std::move(apiKey)),
      reasoningEffort_(std::move(reasoningEffort)),
      onResponseDiagnostics_(std::move(onResponseDiagnostics)),
      spendGate_(std::move(spendGate)),
      reservationIDFactory_(&Platform::UUID::random),
      providerOrigin_(std::move(providerOrigin)) {}

OpenAIUnderstandingClient::OpenAIUnderstandingClient(UnderstandingManagedSender managedRequestSender, std::string model,
                                                     std::string reasoningEffort, std::int64_t maximumOutputTokens,
                                                     std::shared_ptr<ModelSpendAdmissionGate> spendGate,
                                                     DiagnosticsCallback onResponseDiagnostics)
    : model_(std::move(model)),
      maximumOutputTokens_(maximumOutputTokens),
      managedRequestSender_(std::move(managedRequestSender)),
      reasoningEffort_(std::move(reasoningEffort)),
      onResponseDiagnostics_(std::move(onResponseDiagnostics)),
      spendGate_(std::move(spendGate)),
      reservationIDFactory_(&Platform::UUID::random) {}

void OpenAIUnderstandingClient::setReservationIDFactory(std::function<Platform::UUID()> factory) {
    reservationIDFactory_ = std::move(factory);
}

UnderstandingHTTPRequest OpenAIUnderstandingClient::makeRequest(const PreparedUnderstandingPrompt& prompt) const {
    const bool managed = static_cast<bool>(managedRequestSender_);
    const std::string key = OpenAIKeyLoader::trimmedWhitespaceAndNewlines(apiKey_);
    if (!managed && key.empty()) fail(Case::missingAPIKey);
    if (key.find_first_of("\r\n") != std::string::npos || model_.empty() ||
        model_.size() > maximumModelIdentifierBytes ||
        std::find(reasoningEfforts.begin(), reasoningEfforts.end(), reasoningEffort_) == reasoningEfforts.end() ||
        maximumOutputTokens_ < 1) {
        fail(Case::invalidConfiguration);
    }
    const auto origin = providerOrigin(providerOrigin_);
    if (!managed && !origin) fail(Case::invalidConfiguration);

    Value schema;
    try {
        schema = Platform::JSON::parse(prompt.schema);
    } catch (const Platform::JSON::DecodingError&) {
        fail(Case::invalidSchema);
    }
    if (!schema.is_object()) fail(Case::invalidSchema);

    Value format = Value::object();
    format["type"] = "json_schema";
    format["name"] = "tarvo_sequence";
    format["strict"] = true;
    format["schema"] = std::move(schema);
    Value body = Value::object();
    body["model"] = model_;
    body["instructions"] = prompt.instructions;
    body["input"] = prompt.input;
    body["tools"] = Value::array();
    body["tool_choice"] = "none";
    body["text"] = Value::object({{"format", std::move(format)}});
    if (model_ != "gpt-4.1-mini" && model_ != "gpt-4.1-nano") body["reasoning"] = Value::object({{"effort", reasoningEffort_}});
    body["store"] = false;
    body["background"] = false;
    body["max_output_tokens"] = maximumOutputTokens_;
    body["service_tier"] = "default";

    UnderstandingHTTPRequest request;
    request.url = (origin ? *origin : std::string(defaultProviderOrigin)) + "/v1/responses";
    if (!managed) request.headers.emplace_back("Authorization", "Bearer " + key);
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("Accept", "application/json");
    request.headers.emplace_back("Cache-Control", "no-store");
    try {
        request.body = Platform::JSON::write(body, {Platform::JSON::KeyOrder::sorted});
    } catch (const Platform::JSON::EncodingError&) {
        fail(Case::invalidSchema);
    }
    if (managed && request.body.size() > maximumManagedRequestBytes) fail(Case::requestTooLarge);
    return request;
}

std::int64_t OpenAIUnderstandingClient::countInputTokens(const PreparedUnderstandingPrompt&, std::stop_token stop) {
    Platform::throwIfCancelled(stop);
    fail(Case::goalTokenCountUnavailable);
}

UnderstandingModelResponse OpenAIUnderstandingClient::generate(const PreparedUnderstandingPrompt& prompt, std::stop_token stop) {
    Platform::throwIfCancelled(stop);
    const auto request = makeRequest(prompt);
    if (!spendGate_) fail(Case::invalidConfiguration);

    const Platform::UUID reservation = reservationIDFactory_();
    const double bound = spendBound(request);
    if (!spendGate_->admitSpend(reservation, bound).authorizesSend) fail(Case::modelSpendAlreadyReserved);

    const auto reply = send(request, maximumResponseBytes, stop);
    const auto diagnostics = ResponseDiagnosticsEnvelope::read(reply.body);
    settleSpend(reservation, reply.body, diagnostics);
    validateHTTPStatus(reply.status, reply.body);
    if (!diagnostics) fail(Case::invalidResponse);
    if (onResponseDiagnostics_) onResponseDiagnostics_(*diagnostics);
    return parseResponse(reply.body, *diagnostics);
}

UnderstandingTransportReply OpenAIUnderstandingClient::send(const UnderstandingHTTPRequest& request, std::size_t maximumBytes,
                                                            std::stop_token stop) const {
    Platform::throwIfCancelled(stop);
    UnderstandingTransportReply reply;
    if (managedRequestSender_) {
        if (request.body.empty()) fail(Case::invalidConfiguration);
        reply = managedRequestSender_(request.body, maximumBytes, stop);
    } else {
        if (!directSender_) fail(Case::invalidConfiguration);
        try {
            reply = directSender_(request, maximumBytes, stop);
        } catch (const Platform::CancellationError&) {
            throw;
        } catch (const UnderstandingModelError&) {
            if (stop.stop_requested()) throw Platform::CancellationError();
            throw;
        } catch (...) {
            if (stop.stop_requested()) throw Platform::CancellationError();
            fail(Case::requestFailed);
        }
        if (reply.status < 100 || reply.status > 599) fail(Case::invalidResponse);
    }
    Platform::throwIfCancelled(stop);
    if (reply.status >= 300 && reply.status <= 399) fail(Case::redirectRejected);
    if (reply.body.size() > maximumBytes) fail(Case::responseTooLarge);
    return reply;
}

double OpenAIUnderstandingClient::spendBound(const UnderstandingHTTPRequest& request) const {
    const auto model = parseUnderstandingModel(model_);
    if (!model) throw UnderstandingBudgetError::unsupportedModel();
    std::int64_t inputBound = 0;
    if (request.body.size() > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()) ||
        __builtin_add_overflow(static_cast<std::int64_t>(request.body.size()), inputBoundMargin, &inputBound)) {
        fail(Case::invalidConfiguration);
    }
    return costEstimate(*model, inputBound, maximumOutputTokens_);
}

void OpenAIUnderstandingClient::settleSpend(const Platform::UUID& reservation, std::string_view data,
                                            const std::optional<Diagnostics>& diagnostics) const {
    std::string repliedModel;
    try {
        const Value value = Platform::JSON::parse(data);
        repliedModel = Node(value, {}).required<std::string>("model");
    } catch (const Platform::JSON::DecodingError&) {
        spendGate_->settleSpend(reservation, std::nullopt);
        return;
    }
    const auto model = parseUnderstandingModel(repliedModel);
    if (!model) {
        spendGate_->settleSpend(reservation, std::nullopt);
        throw UnderstandingBudgetError::unsupportedModel();
    }
    std::optional<double> cost;
    if (diagnostics && diagnostics->usageState == Diagnostics::UsageState::valid && diagnostics->inputTokens &&
        diagnostics->outputTokens) {
        cost = costEstimate(*model, *diagnostics->inputTokens, *diagnostics->outputTokens);
    }
    spendGate_->settleSpend(reservation, cost);
}

UnderstandingModelResponse OpenAIUnderstandingClient::decodeRecordedResponse(std::string_view bytes) {
    if (bytes.size() > maximumResponseBytes) fail(Case::responseTooLarge);
    const auto diagnostics = ResponseDiagnosticsEnvelope::decode(bytes).diagnostics;
    auto response = parseResponse(bytes, diagnostics);
    if (!response.inputTokens || !response.outputTokens || *response.inputTokens < 0 || *response.outputTokens < 0 ||
        (*response.inputTokens == 0 && *response.outputTokens == 0)) {
        fail(Case::invalidResponse);
    }
    response.reusedResponse = true;
    return response;
}

} // namespace UnderstandingEngine
