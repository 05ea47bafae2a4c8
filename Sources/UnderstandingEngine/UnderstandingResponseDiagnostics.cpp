#include "UnderstandingEngine/UnderstandingResponseDiagnostics.hpp"

#include <array>
#include <limits>
#include <string>
#include <utility>

#include "Platform/JSON.hpp"

namespace UnderstandingEngine {

namespace {

using Diagnostics = UnderstandingResponseDiagnostics;
using Value = Platform::JSON::Value;

template <class E, std::size_t N>
std::optional<E> lookup(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view text) {
    for (const auto& [value, wire] : table) {
        if (wire == text) return value;
    }
    return std::nullopt;
}

template <class E, std::size_t N>
std::string_view wireOf(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [candidate, wire] : table) {
        if (candidate == value) return wire;
    }
    return {};
}

constexpr std::array<std::pair<Diagnostics::Status, std::string_view>, 7> statusTable{{
    {Diagnostics::Status::completed, "completed"},
    {Diagnostics::Status::failed, "failed"},
    {Diagnostics::Status::incomplete, "incomplete"},
    {Diagnostics::Status::cancelled, "cancelled"},
    {Diagnostics::Status::queued, "queued"},
    {Diagnostics::Status::unknown, "unknown"},
    {Diagnostics::Status::inProgress, "in_progress"},
}};
constexpr std::array<std::pair<Diagnostics::IncompleteReason, std::string_view>, 5> reasonTable{{
    {Diagnostics::IncompleteReason::maxOutputTokens, "max_output_tokens"},
    {Diagnostics::IncompleteReason::maxMessages, "max_messages"},
    {Diagnostics::IncompleteReason::contentFilter, "content_filter"},
    {Diagnostics::IncompleteReason::steered, "steered"},
    {Diagnostics::IncompleteReason::unknown, "unknown"},
}};
constexpr std::array<std::pair<Diagnostics::ProviderError, std::string_view>, 4> errorTable{{
    {Diagnostics::ProviderError::serverError, "server_error"},
    {Diagnostics::ProviderError::rateLimitExceeded, "rate_limit_exceeded"},
    {Diagnostics::ProviderError::invalidPrompt, "invalid_prompt"},
    {Diagnostics::ProviderError::unknown, "unknown"},
}};
constexpr std::array<std::pair<Diagnostics::UsageState, std::string_view>, 3> usageTable{{
    {Diagnostics::UsageState::absent, "absent"},
    {Diagnostics::UsageState::valid, "valid"},
    {Diagnostics::UsageState::invalid, "invalid"},
}};

// The text of `key` in `object`, or the empty text when it is missing, null or not text.
std::string textMember(const Value& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

// A JSON integer in the signed 64-bit range; a whole floating number counts as one.
std::optional<std::int64_t> integerValue(const Value& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (number != number || number < -9223372036854775808.0 || number >= 9223372036854775808.0) return std::nullopt;
        if (static_cast<double>(static_cast<std::int64_t>(number)) != number) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

struct OptionalCount {
    bool readable = true;
    std::optional<std::int64_t> value;
};

OptionalCount countMember(const Value& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return {};
    auto value = integerValue(*found);
    if (!value) return {false, std::nullopt};
    return {true, value};
}

void readUsage(const Value& reply, Diagnostics& diagnostics) {
    const auto usage = reply.find("usage");
    if (usage == reply.end() || usage->is_null()) {
        diagnostics.usageState = Diagnostics::UsageState::absent;
        return;
    }
    diagnostics.usageState = Diagnostics::UsageState::invalid;
    if (!usage->is_object()) return;
    const auto input = countMember(*usage, "input_tokens");
    const auto output = countMember(*usage, "output_tokens");
    if (!input.readable || !output.readable) return;
    if ((input.value && *input.value < 0) || (output.value && *output.value < 0)) return;

    diagnostics.usageState = Diagnostics::UsageState::valid;
    diagnostics.inputTokens = input.value;
    diagnostics.outputTokens = output.value;

    const auto details = usage->find("output_tokens_details");
    if (details == usage->end() || !details->is_object()) return;
    const auto reasoningMember = details->find("reasoning_tokens");
    if (reasoningMember == details->end()) return;
    const auto reasoning = integerValue(*reasoningMember);
    if (!reasoning || *reasoning < 0) return;
    if (output.value && *output.value < *reasoning) return;
    diagnostics.reasoningTokens = reasoning;
}

} // namespace

std::string_view toString(Diagnostics::Status value) { return wireOf(statusTable, value); }
std::string_view toString(Diagnostics::IncompleteReason value) { return wireOf(reasonTable, value); }
std::string_view toString(Diagnostics::ProviderError value) { return wireOf(errorTable, value); }
std::string_view toString(Diagnostics::UsageState value) { return wireOf(usageTable, value); }
std::optional<Diagnostics::Status> parseResponseStatus(std::string_view text) { return lookup(statusTable, text); }
std::optional<Diagnostics::IncompleteReason> parseIncompleteReason(std::string_view text) { return lookup(reasonTable, text); }
std::optional<Diagnostics::ProviderError> parseProviderError(std::string_view text) { return lookup(errorTable, text); }
std::optional<Diagnostics::UsageState> parseUsageState(std::string_view text) { return lookup(usageTable, text); }

ResponseDiagnosticsEnvelope ResponseDiagnosticsEnvelope::decode(std::string_view body) {
    const Value reply = Platform::JSON::parse(body);
    if (!reply.is_object()) {
        throw Platform::JSON::DecodingError(Platform::JSON::DecodingError::Case::typeMismatch, "", "expected an object");
    }
    ResponseDiagnosticsEnvelope envelope;
    auto& diagnostics = envelope.diagnostics;

    const auto status = reply.find("status");
    const std::string statusText = status != reply.end() && status->is_string() ? status->get<std::string>() : "";
    diagnostics.status = parseResponseStatus(statusText).value_or(Diagnostics::Status::unknown);

    const auto incomplete = reply.find("incomplete_details");
    if (incomplete != reply.end() && !incomplete->is_null()) {
        diagnostics.incompleteReason =
            parseIncompleteReason(textMember(*incomplete, "reason")).value_or(Diagnostics::IncompleteReason::unknown);
    }
    const auto error = reply.find("error");
    if (error != reply.end() && !error->is_null()) {
        diagnostics.providerError = parseProviderError(textMember(*error, "code")).value_or(Diagnostics::ProviderError::unknown);
    }
    readUsage(reply, diagnostics);
    return envelope;
}

std::optional<UnderstandingResponseDiagnostics> ResponseDiagnosticsEnvelope::read(std::string_view body) {
    try {
        return decode(body).diagnostics;
    } catch (const Platform::JSON::DecodingError&) {
        return std::nullopt;
    }
}

} // namespace UnderstandingEngine

namespace Platform::JSON {

using UnderstandingEngine::UnderstandingResponseDiagnostics;

namespace {
using D = UnderstandingResponseDiagnostics;
struct StatusCoding : StringEnumCoding<D::Status, static_cast<std::string_view (*)(D::Status)>(UnderstandingEngine::toString),
                                       UnderstandingEngine::parseResponseStatus> {};
struct ReasonCoding
    : StringEnumCoding<D::IncompleteReason, static_cast<std::string_view (*)(D::IncompleteReason)>(UnderstandingEngine::toString),
                       UnderstandingEngine::parseIncompleteReason> {};
struct ErrorCoding
    : StringEnumCoding<D::ProviderError, static_cast<std::string_view (*)(D::ProviderError)>(UnderstandingEngine::toString),
                       UnderstandingEngine::parseProviderError> {};
struct UsageCoding : StringEnumCoding<D::UsageState, static_cast<std::string_view (*)(D::UsageState)>(UnderstandingEngine::toString),
                                      UnderstandingEngine::parseUsageState> {};

template <class C>
auto optionalEnum(const Node& node, std::string_view key) -> std::optional<decltype(C::decode(node))> {
    if (!node.has(key)) return std::nullopt;
    return C::decode(node.member(key));
}
} // namespace

Value Coding<UnderstandingResponseDiagnostics>::encode(const UnderstandingResponseDiagnostics& value, const Encoder& encoder) {
    ObjectBuilder builder(encoder);
    builder.setValue("status", StatusCoding::encode(value.status, encoder));
    if (value.incompleteReason) builder.setValue("incompleteReason", ReasonCoding::encode(*value.incompleteReason, encoder));
    if (value.providerError) builder.setValue("providerError", ErrorCoding::encode(*value.providerError, encoder));
    builder.setValue("usageState", UsageCoding::encode(value.usageState, encoder));
    builder.setIfPresent("inputTokens", value.inputTokens);
    builder.setIfPresent("outputTokens", value.outputTokens);
    builder.setIfPresent("reasoningTokens", value.reasoningTokens);
    return builder.take();
}

UnderstandingResponseDiagnostics Coding<UnderstandingResponseDiagnostics>::decode(const Node& node) {
    UnderstandingResponseDiagnostics result;
    result.status = StatusCoding::decode(node.member("status"));
    result.incompleteReason = optionalEnum<ReasonCoding>(node, "incompleteReason");
    result.providerError = optionalEnum<ErrorCoding>(node, "providerError");
    result.usageState = UsageCoding::decode(node.member("usageState"));
    result.inputTokens = node.optional<std::int64_t>("inputTokens");
    result.outputTokens = node.optional<std::int64_t>("outputTokens");
    result.reasoningTokens = node.optional<std::int64_t>("reasoningTokens");
    return result;
}

} // namespace Platform::JSON
