#pragma once

// The facts a provider reply gives about the call itself: status, why an incomplete reply
// stopped, the provider's error code and the token usage. ResponseDiagnosticsEnvelope reads them
// tolerantly from a reply body; the record's own JSON form is read strictly.

#include <cstdint>
#include <optional>
#include <string_view>

#include "Platform/JSONValue.hpp"

namespace UnderstandingEngine {

struct UnderstandingResponseDiagnostics {
    enum class Status { completed, failed, incomplete, cancelled, queued, unknown, inProgress };
    enum class IncompleteReason { maxOutputTokens, maxMessages, contentFilter, steered, unknown };
    enum class ProviderError { serverError, rateLimitExceeded, invalidPrompt, unknown };
    enum class UsageState { absent, valid, invalid };

    Status status = Status::unknown;
    std::optional<IncompleteReason> incompleteReason;
    std::optional<ProviderError> providerError;
    UsageState usageState = UsageState::absent;
    std::optional<std::int64_t> inputTokens;
    std::optional<std::int64_t> outputTokens;
    std::optional<std::int64_t> reasoningTokens;

    bool operator==(const UnderstandingResponseDiagnostics&) const = default;
};

std::string_view toString(UnderstandingResponseDiagnostics::Status value);
std::string_view toString(UnderstandingResponseDiagnostics::IncompleteReason value);
std::string_view toString(UnderstandingResponseDiagnostics::ProviderError value);
std::string_view toString(UnderstandingResponseDiagnostics::UsageState value);
std::optional<UnderstandingResponseDiagnostics::Status> parseResponseStatus(std::string_view text);
std::optional<UnderstandingResponseDiagnostics::IncompleteReason> parseIncompleteReason(std::string_view text);
std::optional<UnderstandingResponseDiagnostics::ProviderError> parseProviderError(std::string_view text);
std::optional<UnderstandingResponseDiagnostics::UsageState> parseUsageState(std::string_view text);

// The tolerant reader of a provider reply.
struct ResponseDiagnosticsEnvelope {
    UnderstandingResponseDiagnostics diagnostics;

    // Throws Platform::JSON::DecodingError when the body is not JSON or not an object; every
    // irregular member is absorbed into a defined value.
    static ResponseDiagnosticsEnvelope decode(std::string_view body);
    // The same, absent instead of throwing.
    static std::optional<UnderstandingResponseDiagnostics> read(std::string_view body);
};

} // namespace UnderstandingEngine

template <>
struct Platform::JSON::Coding<UnderstandingEngine::UnderstandingResponseDiagnostics> {
    static Value encode(const UnderstandingEngine::UnderstandingResponseDiagnostics& value, const Encoder& encoder);
    static UnderstandingEngine::UnderstandingResponseDiagnostics decode(const Node& node);
};
