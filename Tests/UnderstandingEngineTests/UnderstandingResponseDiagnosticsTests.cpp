#include <gtest/gtest.h>

#include "Platform/JSON.hpp"
#include "UnderstandingEngine/UnderstandingResponseDiagnostics.hpp"

using namespace UnderstandingEngine;
using D = UnderstandingResponseDiagnostics;

namespace {

D diagnosticsOf(const std::string& body) { return ResponseDiagnosticsEnvelope::read(body).value(); }

} // namespace

TEST(ResponseDiagnosticsEnvelope, ReadsACompletedReply) {
    const auto d = diagnosticsOf(R"({"status":"completed","incomplete_details":null,"error":null,"model":"x",
        "usage":{"input_tokens":1200,"output_tokens":300,"output_tokens_details":{"reasoning_tokens":120}}})");
    EXPECT_EQ(d, (D{D::Status::completed, std::nullopt, std::nullopt, D::UsageState::valid, 1200, 300, 120}));
}

TEST(ResponseDiagnosticsEnvelope, StatusReasonAndErrorAreTolerant) {
    const struct {
        const char* body;
        D::Status status;
        std::optional<D::IncompleteReason> reason;
        std::optional<D::ProviderError> error;
    } cases[] = {
        {R"({})", D::Status::unknown, std::nullopt, std::nullopt},
        {R"({"status":"Completed"})", D::Status::unknown, std::nullopt, std::nullopt},
        {R"({"status":42})", D::Status::unknown, std::nullopt, std::nullopt},
        {R"({"status":"in_progress"})", D::Status::inProgress, std::nullopt, std::nullopt},
        {R"({"status":"unknown"})", D::Status::unknown, std::nullopt, std::nullopt},
        {R"({"incomplete_details":{"reason":"max_output_tokens"}})", D::Status::unknown, D::IncompleteReason::maxOutputTokens, std::nullopt},
        {R"({"incomplete_details":{}})", D::Status::unknown, D::IncompleteReason::unknown, std::nullopt},
        {R"({"incomplete_details":{"reason":null}})", D::Status::unknown, D::IncompleteReason::unknown, std::nullopt},
        {R"({"incomplete_details":null})", D::Status::unknown, std::nullopt, std::nullopt},
        {R"({"error":{"code":"rate_limit_exceeded"}})", D::Status::unknown, std::nullopt, D::ProviderError::rateLimitExceeded},
        {R"({"error":{}})", D::Status::unknown, std::nullopt, D::ProviderError::unknown},
        {R"({"error":{"code":"other"}})", D::Status::unknown, std::nullopt, D::ProviderError::unknown},
        {R"({"error":"boom"})", D::Status::unknown, std::nullopt, D::ProviderError::unknown},
        {R"({"status":"completed","error":{"code":"server_error"}})", D::Status::completed, std::nullopt, D::ProviderError::serverError},
    };
    for (const auto& c : cases) {
        const auto d = diagnosticsOf(c.body);
        EXPECT_EQ(d.status, c.status) << c.body;
        EXPECT_EQ(d.incompleteReason, c.reason) << c.body;
        EXPECT_EQ(d.providerError, c.error) << c.body;
    }
}

TEST(ResponseDiagnosticsEnvelope, Usage) {
    using O = std::optional<std::int64_t>;
    const struct {
        const char* usage;
        D::UsageState state;
        O input, output, reasoning;
    } cases[] = {
        {"", D::UsageState::absent, {}, {}, {}},
        {R"(,"usage":null)", D::UsageState::absent, {}, {}, {}},
        {R"(,"usage":{})", D::UsageState::valid, {}, {}, {}},
        {R"(,"usage":"lots")", D::UsageState::invalid, {}, {}, {}},
        {R"(,"usage":{"input_tokens":-1,"output_tokens":5})", D::UsageState::invalid, {}, {}, {}},
        {R"(,"usage":{"input_tokens":"10","output_tokens":5})", D::UsageState::invalid, {}, {}, {}},
        {R"(,"usage":{"input_tokens":1.5})", D::UsageState::invalid, {}, {}, {}},
        {R"(,"usage":{"input_tokens":10,"output_tokens":5,"output_tokens_details":"x"})", D::UsageState::valid, 10, 5, {}},
        {R"(,"usage":{"output_tokens":300,"output_tokens_details":{"reasoning_tokens":301}})", D::UsageState::valid, {}, 300, {}},
        {R"(,"usage":{"output_tokens":300,"output_tokens_details":{"reasoning_tokens":300}})", D::UsageState::valid, {}, 300, 300},
        {R"(,"usage":{"output_tokens_details":{"reasoning_tokens":50}})", D::UsageState::valid, {}, {}, 50},
        {R"(,"usage":{"output_tokens":3,"output_tokens_details":{"reasoning_tokens":-1}})", D::UsageState::valid, {}, 3, {}},
        {R"(,"usage":{"input_tokens":null,"output_tokens":7})", D::UsageState::valid, {}, 7, {}},
    };
    for (const auto& c : cases) {
        const auto body = std::string(R"({"status":"completed")") + c.usage + "}";
        const auto d = diagnosticsOf(body);
        EXPECT_EQ(d.usageState, c.state) << body;
        EXPECT_EQ(d.inputTokens, c.input) << body;
        EXPECT_EQ(d.outputTokens, c.output) << body;
        EXPECT_EQ(d.reasoningTokens, c.reasoning) << body;
    }
}

TEST(ResponseDiagnosticsEnvelope, OnlyObjectsCanBeRead) {
    for (const char* body : {"[1,2]", "not json", "", "\"text\""}) {
        EXPECT_FALSE(ResponseDiagnosticsEnvelope::read(body).has_value()) << body;
        EXPECT_THROW(ResponseDiagnosticsEnvelope::decode(body), Platform::JSON::DecodingError) << body;
    }
}

TEST(UnderstandingResponseDiagnostics, StoredFormIsStrict) {
    const D full{D::Status::incomplete, D::IncompleteReason::contentFilter, D::ProviderError::invalidPrompt, D::UsageState::valid,
                 1, 2, 1};
    const D sparse{D::Status::inProgress, std::nullopt, std::nullopt, D::UsageState::absent, {}, {}, {}};
    for (const auto& d : {full, sparse}) {
        const auto bytes = Platform::JSON::encodeBytes(d, {}, {Platform::JSON::KeyOrder::sorted});
        EXPECT_EQ(Platform::JSON::decodeBytes<D>(bytes), d) << bytes;
    }
    EXPECT_EQ(Platform::JSON::encodeBytes(sparse, {}, {Platform::JSON::KeyOrder::sorted}),
              R"({"status":"in_progress","usageState":"absent"})");
    for (const char* bad : {R"({"status":"done","usageState":"absent"})", R"({"usageState":"absent"})",
                            R"({"status":"completed"})", R"({"status":"completed","usageState":"valid","inputTokens":"1"})"}) {
        EXPECT_THROW(Platform::JSON::decodeBytes<D>(bad), Platform::JSON::DecodingError) << bad;
    }
}
