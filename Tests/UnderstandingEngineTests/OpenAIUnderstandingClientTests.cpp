#include <gtest/gtest.h>

#include <filesystem>
#include <variant>

#include <sys/stat.h>
#include <unistd.h>

#include "LedgerFileFaults.hpp"
#include "ModelClientTestSupport.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/ModelSpendLedger.hpp"
#include "UnderstandingEngine/ModelSpendLedgerError.hpp"
#include "UnderstandingEngine/PreparedUnderstandingPrompt.hpp"
#include "UnderstandingEngine/UnderstandingCost.hpp"
#include "UnderstandingEngine/UnderstandingResponseDiagnostics.hpp"

using namespace UnderstandingEngine;
using namespace UnderstandingEngineTests;
using Case = UnderstandingModelError::Case;

namespace {

const std::string secretKey = "sk-test-5ecret-key-value";

PreparedUnderstandingPrompt prompt(std::string input = "the input") {
    return {"Answer in JSON.", std::move(input), R"({"type":"object","properties":{"url":{"const":"a/b"}}})", "v1", "plain"};
}

std::string message(const std::string& text) {
    Platform::JSON::Value item = {{"type", "message"}, {"role", "assistant"}, {"status", "completed"},
                                  {"content", Platform::JSON::Value::array({{{"type", "output_text"}, {"text", text}}})}};
    return Platform::JSON::write(item);
}

std::string reply(const std::string& output, const std::string& extra = R"("usage":{"input_tokens":1000,"output_tokens":200})",
                  const std::string& model = "gpt-5.4-mini") {
    return R"({"model":")" + model + R"(","status":"completed",)" + extra + R"(,"output":[)" + output + "]}";
}

const std::string goodReply = reply(R"({"type":"reasoning","status":"completed","summary":[]},)" + message(R"({"ok":true})"));

// A sender that answers every request with one reply, counting calls.
struct CannedSender {
    std::int32_t status = 200;
    std::string body = goodReply;
    int calls = 0;
    std::optional<UnderstandingHTTPRequest> last;

    UnderstandingDirectSender direct() {
        return [this](const UnderstandingHTTPRequest& request, std::size_t, std::stop_token) {
            ++calls;
            last = request;
            return UnderstandingTransportReply{status, body};
        };
    }
};

struct Fixture {
    std::shared_ptr<RecordingGate> gate = std::make_shared<RecordingGate>();
    CannedSender sender;
    std::vector<UnderstandingResponseDiagnostics> reported;

    OpenAIUnderstandingClient client(std::string model = "gpt-5.4-mini", std::string effort = "low",
                                     std::int64_t maximum = 100, std::string key = secretKey,
                                     std::optional<std::string> origin = std::nullopt) {
        return OpenAIUnderstandingClient(key, std::move(model), std::move(effort), maximum, gate, sender.direct(),
                                         [this](const UnderstandingResponseDiagnostics& d) { reported.push_back(d); },
                                         std::move(origin));
    }
};

// The case of the model error thrown by `operation`, or absent when it succeeded.
template <class F>
std::optional<UnderstandingModelError> modelError(F&& operation) {
    try {
        operation();
    } catch (const UnderstandingModelError& error) {
        EXPECT_EQ(error.message().find(secretKey), std::string::npos);
        return error;
    }
    return std::nullopt;
}

} // namespace

TEST(OpenAIUnderstandingClient, BuildsTheRequest) {
    Fixture f;
    const auto request = f.client("gpt-5.4-mini", "high", 100, "  \n" + secretKey + "\t\n").makeRequest(prompt());
    EXPECT_EQ(request.url, "https://api.openai.com/v1/responses");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.timeoutSeconds, 180);
    EXPECT_EQ(request.headers, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer " + secretKey},
                                                                                  {"Content-Type", "application/json"},
                                                                                  {"Accept", "application/json"},
                                                                                  {"Cache-Control", "no-store"}}));
    EXPECT_EQ(request.body,
              R"({"background":false,"input":"the input","instructions":"Answer in JSON.","max_output_tokens":100,)"
              R"("model":"gpt-5.4-mini","reasoning":{"effort":"high"},"service_tier":"default","store":false,)"
              R"("text":{"format":{"name":"tarvo_sequence","schema":{"properties":{"url":{"const":"a\/b"}},"type":"object"},)"
              R"("strict":true,"type":"json_schema"}},"tool_choice":"none","tools":[]})");

    EXPECT_EQ(Platform::JSON::parse(f.client("gpt-4.1-nano").makeRequest(prompt()).body).count("reasoning"), 0u);
    EXPECT_EQ(Platform::JSON::parse(f.client("gpt-9-unknown").makeRequest(prompt()).body).count("reasoning"), 1u);

    // The allow-listed origin setting; a trailing slash is tolerated.
    EXPECT_EQ(f.client("gpt-5.4-mini", "low", 100, secretKey, "https://eu.api.openai.com/").makeRequest(prompt()).url,
              "https://eu.api.openai.com/v1/responses");
}

TEST(OpenAIUnderstandingClient, RefusesBadConfigurationBeforeAnythingIsReserved) {
    Fixture f;
    PreparedUnderstandingPrompt arraySchema = prompt();
    arraySchema.schema = "[1]";
    PreparedUnderstandingPrompt brokenSchema = prompt();
    brokenSchema.schema = "{";
    const std::string model200(200, 'm');
    const struct {
        const char* name;
        std::function<OpenAIUnderstandingClient()> make;
        PreparedUnderstandingPrompt prompt;
        std::optional<Case> expected;
    } cases[] = {
        {"empty key", [&] { return f.client("gpt-5.4-mini", "low", 100, " \n "); }, prompt(), Case::missingAPIKey},
        {"line break inside key", [&] { return f.client("gpt-5.4-mini", "low", 100, "sk-a\nb"); }, prompt(), Case::invalidConfiguration},
        {"empty model", [&] { return f.client(""); }, prompt(), Case::invalidConfiguration},
        {"model of 201 bytes", [&] { return f.client(std::string(201, 'm')); }, prompt(), Case::invalidConfiguration},
        {"model of 200 bytes", [&] { return f.client(model200); }, prompt(), std::nullopt},
        {"effort in capitals", [&] { return f.client("gpt-5.4-mini", "High"); }, prompt(), Case::invalidConfiguration},
        {"unknown effort", [&] { return f.client("gpt-5.4-mini", "extreme"); }, prompt(), Case::invalidConfiguration},
        {"no output tokens", [&] { return f.client("gpt-5.4-mini", "low", 0); }, prompt(), Case::invalidConfiguration},
        {"array schema", [&] { return f.client(); }, arraySchema, Case::invalidSchema},
        {"broken schema", [&] { return f.client(); }, brokenSchema, Case::invalidSchema},
        {"plain http origin", [&] { return f.client("gpt-5.4-mini", "low", 100, secretKey, "http://api.openai.com"); }, prompt(),
         Case::invalidConfiguration},
        {"unlisted origin", [&] { return f.client("gpt-5.4-mini", "low", 100, secretKey, "https://collector.example"); }, prompt(),
         Case::invalidConfiguration},
        {"listed host as a suffix", [&] { return f.client("gpt-5.4-mini", "low", 100, secretKey, "https://api.openai.com.example"); },
         prompt(), Case::invalidConfiguration},
        {"origin with user", [&] { return f.client("gpt-5.4-mini", "low", 100, secretKey, "https://me@api.openai.com"); }, prompt(),
         Case::invalidConfiguration},
        {"origin with path", [&] { return f.client("gpt-5.4-mini", "low", 100, secretKey, "https://api.openai.com/proxy"); }, prompt(),
         Case::invalidConfiguration},
    };
    for (const auto& c : cases) {
        const auto client = c.make();
        const auto error = modelError([&] { client.makeRequest(c.prompt); });
        EXPECT_EQ(error ? std::optional(error->kind()) : std::nullopt, c.expected) << c.name;
        if (c.expected) {
            auto generating = c.make();
            EXPECT_EQ(modelError([&] { generating.generate(c.prompt, {}); })->kind(), *c.expected) << c.name;
        }
    }
    EXPECT_TRUE(f.gate->admissions.empty());
    EXPECT_EQ(f.sender.calls, 0);
}

TEST(OpenAIUnderstandingClient, ManagedBodyLimit) {
    auto gate = std::make_shared<RecordingGate>();
    int sent = 0;
    OpenAIUnderstandingClient client([&](const std::string&, std::size_t, std::stop_token) {
        ++sent;
        return UnderstandingTransportReply{200, goodReply};
    }, "gpt-5.4-mini", "low", 100, gate);
    const auto baseSize = client.makeRequest(prompt("")).body.size();
    EXPECT_EQ(client.makeRequest(prompt("")).headers.front().first, "Content-Type"); // no key header
    const auto exact = prompt(std::string(4'000'000 - baseSize, 'x'));
    EXPECT_EQ(client.makeRequest(exact).body.size(), 4'000'000u);
    EXPECT_EQ(modelError([&] { client.makeRequest(prompt(std::string(4'000'001 - baseSize, 'x'))); })->kind(), Case::requestTooLarge);
    EXPECT_EQ(client.generate(prompt(), {}).data, R"({"ok":true})");
    EXPECT_EQ(sent, 1);
}

TEST(OpenAIUnderstandingClient, ParsesRepliesStrictly) {
    const std::string done = message(R"({"ok":true})");
    const std::string refusal = R"({"type":"message","role":"assistant","status":"completed","content":[{"type":"refusal","refusal":"no"}]})";
    const struct {
        const char* name;
        std::string body;
        std::optional<Case> expected;
    } cases[] = {
        {"reasoning then message", goodReply, std::nullopt},
        {"two messages", reply(done + "," + done), Case::unexpectedOutput},
        {"tool call", reply(R"({"type":"function_call","name":"x"},)" + done), Case::unexpectedOutput},
        {"reasoning in progress", reply(R"({"type":"reasoning","status":"in_progress"},)" + done), Case::incompleteResponse},
        {"refusal", reply(refusal), Case::refusedResponse},
        {"refusal inside reasoning", reply(R"({"type":"reasoning","content":[{"type":"refusal"}]},)" + done), Case::refusedResponse},
        {"refusal after the message", reply(done + R"(,{"type":"reasoning","content":[{"type":"refusal"}]})"), Case::refusedResponse},
        {"user message", reply(R"({"type":"message","role":"user","status":"completed","content":[{"type":"output_text","text":"{}"}]})"),
         Case::unexpectedOutput},
        {"two content items", reply(R"({"type":"message","role":"assistant","status":"completed","content":[{"type":"output_text","text":"{}"},{"type":"output_text","text":"{}"}]})"),
         Case::unexpectedOutput},
        {"no message", reply(R"({"type":"reasoning"})"), Case::invalidResponse},
        {"empty output", reply(""), Case::invalidResponse},
        {"incomplete status", R"({"model":"gpt-5.4-mini","status":"incomplete","output":[)" + done + "]}", Case::incompleteResponse},
        {"provider error", reply(done, R"("error":{"code":"server_error"})"), Case::incompleteResponse},
        {"invalid usage", reply(done, R"("usage":{"input_tokens":-1})"), Case::invalidResponse},
        {"array text", reply(message("[1]")), Case::invalidJSONOutput},
        {"text not JSON", reply(message("sure!")), Case::invalidJSONOutput},
        {"output not an array", R"({"model":"gpt-5.4-mini","status":"completed","output":{}})", Case::invalidResponse},
        {"text of 1,000,001 bytes", reply(message("{\"a\":\"" + std::string(1'000'001 - 8, 'x') + "\"}")), Case::responseTooLarge},
        {"text of 1,000,000 bytes", reply(message("{\"a\":\"" + std::string(1'000'000 - 8, 'x') + "\"}")), std::nullopt},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.sender.body = c.body;
        auto client = f.client();
        std::optional<UnderstandingModelResponse> response;
        const auto error = modelError([&] { response = client.generate(prompt(), {}); });
        EXPECT_EQ(error ? std::optional(error->kind()) : std::nullopt, c.expected) << c.name;
        // Every reply here was settled, and every 200 JSON object reply was reported.
        EXPECT_EQ(f.gate->settlements.size(), 1u) << c.name;
        EXPECT_EQ(f.reported.size(), 1u) << c.name;
        if (!c.expected && std::string(c.name) == "reasoning then message") {
            EXPECT_EQ(*response, (UnderstandingModelResponse{R"({"ok":true})", "gpt-5.4-mini", 1000, 200, false}));
        }
    }
}

TEST(OpenAIUnderstandingClient, SettlesFromTheReplyBeforeJudgingIt) {
    const double known = costEstimate(UnderstandingModel::mini54, 1000, 200);
    const struct {
        const char* name;
        std::int32_t status;
        std::string body;
        std::optional<double> settled;
        std::variant<std::monostate, Case, UnderstandingModelError> expected;
    } cases[] = {
        {"valid usage", 200, goodReply, known, std::monostate{}},
        {"reply priced by its own model", 200, reply(message("{}"), R"("usage":{"input_tokens":1000,"output_tokens":200})", "gpt-5.6-luna"),
         costEstimate(UnderstandingModel::luna, 1000, 200), std::monostate{}},
        {"no usage", 200, reply(message("{}"), R"("usage":null)"), std::nullopt, std::monostate{}},
        {"usage without output count", 200, reply(message("{}"), R"("usage":{"input_tokens":3})"), std::nullopt, std::monostate{}},
        {"invalid usage", 200, reply(message("{}"), R"("usage":{"input_tokens":"3"})"), std::nullopt, Case::invalidResponse},
        {"body not JSON", 200, "<html>", std::nullopt, Case::invalidResponse},
        {"429 without model", 429, R"({"error":{"code":"rate_limit_exceeded"}})", std::nullopt, Case::rateLimited},
        {"429 spend code", 429, R"({"error":{"code":"ai_spend_budget_exceeded"}})", std::nullopt, Case::tarvoSpendBudgetExceeded},
        {"429 code not text", 429, R"({"error":{"code":7}})", std::nullopt, Case::rateLimited},
        {"429 empty", 429, "", std::nullopt, Case::rateLimited},
        {"401", 401, "", std::nullopt, Case::authenticationFailed},
        {"403", 403, "", std::nullopt, Case::accessDenied},
        {"500 with usage", 500, goodReply, known, UnderstandingModelError::httpError(500)},
        {"201", 201, goodReply, known, UnderstandingModelError::httpError(201)},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.sender.status = c.status;
        f.sender.body = c.body;
        auto client = f.client();
        const Platform::UUID reservation = Platform::UUID::random();
        client.setReservationIDFactory([&] { return reservation; });
        const auto error = modelError([&] { client.generate(prompt(), {}); });
        if (std::holds_alternative<std::monostate>(c.expected)) EXPECT_FALSE(error) << c.name;
        if (auto* kind = std::get_if<Case>(&c.expected)) EXPECT_EQ(error ? std::optional(error->kind()) : std::nullopt, *kind) << c.name;
        if (auto* exact = std::get_if<UnderstandingModelError>(&c.expected)) EXPECT_EQ(error, *exact) << c.name;
        ASSERT_EQ(f.gate->admissions.size(), 1u) << c.name;
        EXPECT_EQ(f.gate->admissions[0].first, reservation);
        ASSERT_EQ(f.gate->settlements.size(), 1u) << c.name;
        EXPECT_EQ(f.gate->settlements[0].id, reservation);
        if (c.settled) EXPECT_DOUBLE_EQ(f.gate->settlements[0].knownCostUSD.value_or(-1), *c.settled) << c.name;
        else EXPECT_FALSE(f.gate->settlements[0].knownCostUSD) << c.name;
        if (c.status != 200) EXPECT_TRUE(f.reported.empty()) << c.name;
    }

    // A complete reply naming a model without a price is settled as unknown, then refused.
    Fixture f;
    f.sender.body = reply(message("{}"), R"("usage":{"input_tokens":1,"output_tokens":1})", "gpt-9");
    auto client = f.client();
    EXPECT_THROW(client.generate(prompt(), {}), UnderstandingBudgetError);
    ASSERT_EQ(f.gate->settlements.size(), 1u);
    EXPECT_FALSE(f.gate->settlements[0].knownCostUSD);
}

TEST(OpenAIUnderstandingClient, AdmissionComesFirst) {
    {
        Fixture f;
        auto client = f.client();
        const auto request = client.makeRequest(prompt());
        client.generate(prompt(), {});
        ASSERT_EQ(f.gate->admissions.size(), 1u);
        EXPECT_DOUBLE_EQ(f.gate->admissions[0].second,
                         costEstimate(UnderstandingModel::mini54, static_cast<std::int64_t>(request.body.size()) + 4096, 100));
    }
    {
        Fixture f;
        f.gate->authorize = false;
        auto client = f.client();
        EXPECT_EQ(modelError([&] { client.generate(prompt(), {}); })->kind(), Case::modelSpendAlreadyReserved);
        EXPECT_EQ(f.sender.calls, 0);
    }
    {
        struct Refusal : Platform::Error, ModelSpendAdmissionRefusal {
            Refusal() : Platform::Error("daily limit") {}
        };
        Fixture f;
        f.gate->refuse = [] { throw Refusal(); };
        auto client = f.client();
        try {
            client.generate(prompt(), {});
            FAIL();
        } catch (const Platform::Error& error) {
            EXPECT_TRUE(isModelSpendAdmissionRefusal(error));
        }
        EXPECT_EQ(f.sender.calls, 0);
    }
    {
        Fixture f;
        auto client = f.client("gpt-9-unknown");
        EXPECT_THROW(client.generate(prompt(), {}), UnderstandingBudgetError);
        EXPECT_TRUE(f.gate->admissions.empty());
        EXPECT_EQ(f.sender.calls, 0);
    }
    {
        Fixture f;
        auto client = f.client();
        std::stop_source stop;
        stop.request_stop();
        EXPECT_THROW(client.generate(prompt(), stop.get_token()), Platform::CancellationError);
        EXPECT_TRUE(f.gate->admissions.empty());
    }
}

TEST(OpenAIUnderstandingClient, TransferFailuresLeaveTheReservationOpen) {
    const struct {
        const char* name;
        std::function<UnderstandingTransportReply()> transfer;
        Case expected;
    } cases[] = {
        {"time-out", [] () -> UnderstandingTransportReply { throw UnderstandingModelError(Case::timedOut); }, Case::timedOut},
        {"other failure", [] () -> UnderstandingTransportReply { throw std::runtime_error("connection reset"); }, Case::requestFailed},
        {"no HTTP reply", [] { return UnderstandingTransportReply{0, ""}; }, Case::invalidResponse},
        {"redirect", [] { return UnderstandingTransportReply{307, ""}; }, Case::redirectRejected},
        {"oversized", [] { return UnderstandingTransportReply{200, std::string(2'000'001, ' ')}; }, Case::responseTooLarge},
    };
    for (const auto& c : cases) {
        auto gate = std::make_shared<RecordingGate>();
        OpenAIUnderstandingClient client(secretKey, "gpt-5.4-mini", "low", 100, gate,
                                         [&](const UnderstandingHTTPRequest&, std::size_t, std::stop_token) { return c.transfer(); });
        EXPECT_EQ(modelError([&] { client.generate(prompt(), {}); })->kind(), c.expected) << c.name;
        EXPECT_EQ(gate->admissions.size(), 1u) << c.name;
        EXPECT_TRUE(gate->settlements.empty()) << c.name;
    }
}

TEST(OpenAIUnderstandingClient, NeverCountsRemotely) {
    Fixture f;
    auto direct = f.client();
    int managedCalls = 0;
    OpenAIUnderstandingClient managed([&](const std::string&, std::size_t, std::stop_token) {
        ++managedCalls;
        return UnderstandingTransportReply{};
    }, "gpt-5.4-mini", "low", 100, f.gate);
    for (UnderstandingModelClient* client : {static_cast<UnderstandingModelClient*>(&direct), static_cast<UnderstandingModelClient*>(&managed)}) {
        EXPECT_EQ(modelError([&] { client->countInputTokens(prompt(), {}); })->kind(), Case::goalTokenCountUnavailable);
    }
    EXPECT_EQ(f.sender.calls + managedCalls, 0);
    EXPECT_TRUE(f.gate->admissions.empty());
}

TEST(OpenAIUnderstandingClient, RecordedReplies) {
    const auto recorded = OpenAIUnderstandingClient::decodeRecordedResponse(goodReply);
    EXPECT_TRUE(recorded.reusedResponse);
    EXPECT_EQ(recorded.data, R"({"ok":true})");
    EXPECT_EQ(recorded.inputTokens, 1000);

    for (const auto& body : {reply(message("{}"), R"("usage":{"input_tokens":0,"output_tokens":0})"),
                             reply(message("{}"), R"("usage":null)"), reply(message("{}"), R"("usage":{"output_tokens":3})")}) {
        EXPECT_EQ(modelError([&] { OpenAIUnderstandingClient::decodeRecordedResponse(body); })->kind(), Case::invalidResponse) << body;
    }
    // Without a settlement in the way, the model identifier's own rules show.
    EXPECT_EQ(modelError([&] {
                  OpenAIUnderstandingClient::decodeRecordedResponse(
                      reply(message("{}"), R"("usage":{"input_tokens":1,"output_tokens":1})", "gpt-5.4-mini\\n"));
              })->kind(),
              Case::invalidResponse);
    EXPECT_EQ(modelError([&] { OpenAIUnderstandingClient::decodeRecordedResponse(std::string(2'000'001, ' ')); })->kind(),
              Case::responseTooLarge);
    EXPECT_THROW(OpenAIUnderstandingClient::decodeRecordedResponse("[]"), Platform::JSON::DecodingError);
}

// Against a local server speaking HTTP, through a real socket.
TEST(OpenAIUnderstandingClient, TalksToALocalResponsesServer) {
    FakeResponsesServer server;
    auto gate = std::make_shared<RecordingGate>();
    OpenAIUnderstandingClient client(secretKey, "gpt-5.4-mini", "medium", 100, gate, server.sender());

    const auto ok = [](const std::string& body) {
        return [body](const httplib::Request&, httplib::Response& response) { response.set_content(body, "application/json"); };
    };
    const std::string padded = goodReply.substr(0, goodReply.size() - 1) + std::string(2'000'000 - goodReply.size(), ' ') + "}";
    ASSERT_EQ(padded.size(), 2'000'000u);
    const struct {
        const char* name;
        FakeResponsesServer::Handler handler;
        std::optional<UnderstandingModelError> expected;
        bool settled;
    } cases[] = {
        {"success", ok(goodReply), std::nullopt, true},
        {"exactly the limit", ok(padded), std::nullopt, true},
        {"refusal",
         ok(reply(R"({"type":"message","role":"assistant","status":"completed","content":[{"type":"refusal","refusal":"no"}]})")),
         UnderstandingModelError(Case::refusedResponse), true},
        {"429",
         [](const httplib::Request&, httplib::Response& r) {
             r.status = 429;
             r.set_content(R"({"error":{"code":"rate_limit_exceeded"}})", "application/json");
         },
         UnderstandingModelError(Case::rateLimited), true},
        {"503",
         [](const httplib::Request&, httplib::Response& r) {
             r.status = 503;
             r.set_content("unavailable", "text/plain");
         },
         UnderstandingModelError::httpError(503), true},
        {"redirect",
         [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/elsewhere", 302); },
         UnderstandingModelError(Case::redirectRejected), false},
        {"truncated",
         [](const httplib::Request&, httplib::Response& r) {
             r.set_content_provider(1000, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
                 sink.write("{\"status\":", 10);
                 return false;
             });
         },
         UnderstandingModelError(Case::requestFailed), false},
        {"oversized", ok(std::string(2'000'001, ' ')), UnderstandingModelError(Case::responseTooLarge), false},
    };
    for (const auto& c : cases) {
        gate->settlements.clear();
        server.reply(c.handler);
        const auto error = modelError([&] { client.generate(prompt(), {}); });
        EXPECT_EQ(error, c.expected) << c.name;
        EXPECT_EQ(gate->settlements.size(), c.settled ? 1u : 0u) << c.name;
    }
    EXPECT_EQ(server.redirectTargetHits.load(), 0);
    const auto received = server.received();
    ASSERT_FALSE(received.empty());
    const auto& first = received.front();
    EXPECT_EQ(first.get_header_value("Authorization"), "Bearer " + secretKey);
    EXPECT_EQ(first.get_header_value("Cache-Control"), "no-store");
    EXPECT_FALSE(first.has_header("Cookie"));
    EXPECT_EQ(first.body, client.makeRequest(prompt()).body);
    for (const auto& url : server.sentURLs) EXPECT_EQ(url, "https://api.openai.com/v1/responses");
}

namespace {

// A gate whose only budget is a ledger on disk.
class LedgerGate : public ModelSpendAdmissionGate {
public:
    explicit LedgerGate(std::shared_ptr<ModelSpendLedger> ledger) : ledger_(std::move(ledger)) {}
    ModelSpendGateDecision admitSpend(const Platform::UUID& id, double upperBoundUSD) override {
        return {ledger_->reserve(id, upperBoundUSD).isNew};
    }
    void settleSpend(const Platform::UUID& id, std::optional<double> knownCostUSD) override { ledger_->settle(id, knownCostUSD); }

private:
    std::shared_ptr<ModelSpendLedger> ledger_;
};

} // namespace

TEST(OpenAIUnderstandingClient, AdmitsAndSettlesOnTheLedger) {
    std::string pattern = (std::filesystem::temp_directory_path() / "client-ledger-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path root = pattern;
    auto ledger = std::make_shared<ModelSpendLedger>(root / "spend.json", 0.01, false);
    auto gate = std::make_shared<LedgerGate>(ledger);

    CannedSender sender;
    OpenAIUnderstandingClient client(secretKey, "gpt-5.4-mini", "low", 100, gate, sender.direct());
    Platform::UUID next = Platform::UUID::random();
    client.setReservationIDFactory([&] { return next; });

    // A reply settles at the cost its usage proves.
    client.generate(prompt(), {});
    auto snapshot = ledger->snapshot();
    ASSERT_EQ(snapshot.reservations.size(), 1u);
    EXPECT_EQ(snapshot.reservations[0].knownCostUSD, 0.001838); // 0.0018375 rounded up to whole micro-dollars

    // The same call id is never sent twice.
    EXPECT_EQ(modelError([&] { client.generate(prompt(), {}); })->kind(), Case::modelSpendAlreadyReserved);
    EXPECT_EQ(sender.calls, 1);

    // A failed transfer leaves its bound reserved.
    next = Platform::UUID::random();
    OpenAIUnderstandingClient failing(secretKey, "gpt-5.4-mini", "low", 100, gate,
                                      [](const UnderstandingHTTPRequest&, std::size_t, std::stop_token) -> UnderstandingTransportReply {
                                          throw UnderstandingModelError(Case::timedOut);
                                      });
    failing.setReservationIDFactory([&] { return next; });
    EXPECT_EQ(modelError([&] { failing.generate(prompt(), {}); })->kind(), Case::timedOut);
    snapshot = ledger->snapshot();
    ASSERT_EQ(snapshot.reservations.size(), 2u);
    EXPECT_FALSE(snapshot.reservations[1].knownCostUSD);
    EXPECT_GT(snapshot.reservations[1].upperBoundUSD, 0.0);

    // Once the ledger cannot hold another bound, the refusal is the ledger's own and nothing is sent.
    try {
        for (int i = 0; i < 100; ++i) {
            next = Platform::UUID::random();
            client.generate(prompt(), {});
        }
        FAIL() << "the ledger never refused";
    } catch (const ModelSpendLedgerError& error) {
        EXPECT_EQ(error.kind(), ModelSpendLedgerError::Case::budgetExceeded);
        EXPECT_TRUE(isModelSpendAdmissionRefusal(error));
    }
    const auto sent = sender.calls;
    EXPECT_THROW(client.generate(prompt(), {}), ModelSpendLedgerError);
    EXPECT_EQ(sender.calls, sent);
    std::filesystem::remove_all(root);
}

TEST(OpenAIUnderstandingClient, UncertainReservationIsNeverSent) {
    std::string pattern = (std::filesystem::temp_directory_path() / "client-ledger-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path root = pattern;
    ModelSpendLedger(root / "spend.json", 1.0, false);

    auto gate = std::make_shared<LedgerGate>(
        std::make_shared<ModelSpendLedger>(root / "spend.json", 1.0, false, failingFolderSync()));
    CannedSender sender;
    OpenAIUnderstandingClient client(secretKey, "gpt-5.4-mini", "low", 100, gate, sender.direct());
    try {
        client.generate(prompt(), {});
        FAIL() << "expected the uncertain reservation to stop the call";
    } catch (const ModelSpendLedgerError& error) {
        EXPECT_EQ(error, ModelSpendLedgerError::durabilityUncertain(EIO));
    }
    EXPECT_EQ(sender.calls, 0);
    // The reservation may well be recorded: a fresh ledger object sees it, still open.
    const auto snapshot = ModelSpendLedger(root / "spend.json", 1.0, false).snapshot();
    ASSERT_EQ(snapshot.reservations.size(), 1u);
    EXPECT_FALSE(snapshot.reservations[0].knownCostUSD);
    std::filesystem::remove_all(root);
}

namespace {

class ThrowingHTTPClient : public Platform::HTTPClient {
public:
    explicit ThrowingHTTPClient(Platform::HTTPError::Case kind) : kind_(kind) {}
    Platform::HTTPReply send(const Platform::HTTPRequest&, std::int64_t, std::stop_token) const override {
        throw Platform::HTTPError(kind_);
    }

private:
    Platform::HTTPError::Case kind_;
};

} // namespace

TEST(OpenAIUnderstandingClient, PlatformTransferFailuresKeepTheirMeaning) {
    using From = Platform::HTTPError::Case;
    const struct {
        From failure;
        Case expected;
    } cases[] = {
        {From::responseTooLarge, Case::responseTooLarge}, {From::redirectRejected, Case::redirectRejected},
        {From::invalidResponse, Case::invalidResponse},   {From::timedOut, Case::timedOut},
        {From::unreachable, Case::requestFailed},         {From::failed, Case::requestFailed},
    };
    for (const auto& c : cases) {
        auto gate = std::make_shared<RecordingGate>();
        OpenAIUnderstandingClient client(secretKey, "gpt-5.4-mini", "low", 100, gate,
                                         makeHTTPClientSender(std::make_shared<ThrowingHTTPClient>(c.failure)));
        EXPECT_EQ(modelError([&] { client.generate(prompt(), {}); })->kind(), c.expected);
        EXPECT_TRUE(gate->settlements.empty());
    }
}
