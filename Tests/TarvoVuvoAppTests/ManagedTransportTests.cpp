#include "TarvoVuvoApp/Managed/TarvoManagedTransport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ManagedTestSupport.hpp"
#include "Platform/Clock.hpp"
#include "Platform/DeviceKeyStore.hpp"
#include "Platform/InMemoryKeychain.hpp"
#include "Platform/JSON.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedDeviceSigner.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedEnrollment.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedError.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedStorage.hpp"
#include "TarvoVuvoApp/Sales/TarvoSalesError.hpp"

namespace {

using namespace TarvoVuvoApp;
using ManagedTestSupport::reply;
using ManagedTestSupport::ScriptedHTTPClient;
using Case = TarvoManagedError::Case;

constexpr const char* deviceID = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* nonce = "n0nce-0123456789abcdefghijklmnopq"; // 33 characters

// Signs by naming the text it was given, so tests see exactly what was signed.
class EchoSigner final : public TarvoManagedDeviceSigner {
public:
    const std::string& deviceID() const override { return id_; }
    std::string publicKey() const override { return std::string(65, '\x04'); }
    std::string signature(std::string_view message) const override {
        std::lock_guard lock(mutex_);
        signed_.emplace_back(message);
        return "signature-" + std::to_string(signed_.size());
    }
    std::vector<std::string> signedTexts() const {
        std::lock_guard lock(mutex_);
        return signed_;
    }

private:
    std::string id_ = ::deviceID;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> signed_;
};

Platform::HTTPReply challengeReply(const std::string& value = nonce) {
    return reply(200, R"({"nonce":")" + value + R"(","expiresIn":60})");
}

bool isChallenge(const Platform::HTTPRequest& request) { return request.url.ends_with("/api/v1/devices/challenge"); }

class Transport : public ::testing::Test {
protected:
    // Challenges succeed; signed requests are answered by `answer`.
    void answerWith(std::function<Platform::HTTPReply(const Platform::HTTPRequest&)> answer) {
        http = std::make_shared<ScriptedHTTPClient>([this, answer](const Platform::HTTPRequest& request) {
            if (isChallenge(request)) {
                clock->advance(2.5); // the timestamp must be taken after the challenge
                return challenge(request);
            }
            return answer(request);
        });
    }
    TarvoManagedTransport transport() {
        TarvoManagedTransport value("https://app.tarvo.sh/", http, signer, clock,
                                    [this](double seconds, std::stop_token) { sleeps.push_back(seconds); });
        value.onAccessLost = [this] { ++accessLost; };
        value.onCloudConsentLost = [this] { ++consentLost; };
        return value;
    }
    std::vector<ManagedTestSupport::SentRequest> signedRequests() const {
        std::vector<ManagedTestSupport::SentRequest> result;
        for (const auto& sent : http->sent()) {
            if (!isChallenge(sent.request)) result.push_back(sent);
        }
        return result;
    }

    std::shared_ptr<Platform::ManualClock> clock =
        std::make_shared<Platform::ManualClock>(Platform::Date::fromSecondsSince1970(1767225597.75));
    std::shared_ptr<EchoSigner> signer = std::make_shared<EchoSigner>();
    std::function<Platform::HTTPReply(const Platform::HTTPRequest&)> challenge = [](const Platform::HTTPRequest&) {
        return challengeReply();
    };
    std::shared_ptr<ScriptedHTTPClient> http;
    std::vector<double> sleeps;
    int accessLost = 0;
    int consentLost = 0;
};

TEST_F(Transport, AChallengeSignedRequestIsByteExact) {
    answerWith([](const Platform::HTTPRequest&) { return reply(200, R"({"ok":true})"); });
    const auto result = transport().send(R"({"input":"hello","model":"m"})", 1'000'000);
    EXPECT_EQ(result.body, R"({"ok":true})");

    const auto sent = http->sent();
    ASSERT_EQ(sent.size(), 2u);
    const auto& challengeRequest = sent[0];
    EXPECT_EQ(challengeRequest.request.method, "POST");
    EXPECT_EQ(challengeRequest.request.url, "https://app.tarvo.sh/api/v1/devices/challenge");
    EXPECT_EQ(challengeRequest.request.body, R"({"deviceId":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
    EXPECT_EQ(challengeRequest.request.headers,
              (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"}}));
    EXPECT_EQ(challengeRequest.request.timeoutSeconds, 15);
    EXPECT_EQ(challengeRequest.cap, 16'384);

    const auto& signedRequest = sent[1];
    const auto key = Platform::HTTPResponse{0, signedRequest.request.headers}.header("Idempotency-Key");
    ASSERT_TRUE(key);
    EXPECT_EQ(Platform::UUID::parse(*key)->lowercased(), *key);
    const std::string expectedText = "POST\n"
                                     "/api/v1/app/understanding\n"
                                     "0f8fad5b-d9cb-469f-a165-70867728950e\n"
                                     "1767225600\n"
                                     "n0nce-0123456789abcdefghijklmnopq\n" +
                                     *key +
                                     "\n"
                                     "5f9ee8651733b6ab374beac5cee1d9a9d3eb111f728d12c3cb6b32cd3b3c1cb7";
    EXPECT_EQ(signer->signedTexts(), std::vector<std::string>{expectedText});
    EXPECT_EQ(signedRequest.request.method, "POST");
    EXPECT_EQ(signedRequest.request.url, "https://app.tarvo.sh/api/v1/app/understanding");
    EXPECT_EQ(signedRequest.request.body, R"({"input":"hello","model":"m"})");
    EXPECT_EQ(signedRequest.request.headers, (std::vector<std::pair<std::string, std::string>>{
                                                 {"Content-Type", "application/json"},
                                                 {"Cache-Control", "no-store"},
                                                 {"X-Tarvo-Device-ID", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                                                 {"X-Tarvo-Timestamp", "1767225600"},
                                                 {"Idempotency-Key", *key},
                                                 {"X-Tarvo-Signature", "signature-1"},
                                                 {"X-Tarvo-Nonce", "n0nce-0123456789abcdefghijklmnopq"},
                                             }));
    EXPECT_EQ(signedRequest.request.timeoutSeconds, 180);
    EXPECT_EQ(signedRequest.cap, 1'000'000);
}

TEST_F(Transport, TheCanonicalTextCoversPathAndEveryBodyByte) {
    const auto text = TarvoManagedTransport::canonicalText("/api/v1/app/grow", "id", "1", "n", "k", "");
    EXPECT_EQ(text, "POST\n/api/v1/app/grow\nid\n1\nn\nk\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_NE(TarvoManagedTransport::canonicalText("/a", "id", "1", "n", "k", "{}"),
              TarvoManagedTransport::canonicalText("/a", "id", "1", "n", "k", "{ }"));
    EXPECT_NE(TarvoManagedTransport::canonicalText("/a", "id", "1", "n", "k", "{}"),
              TarvoManagedTransport::canonicalText("/b", "id", "1", "n", "k", "{}"));
}

TEST_F(Transport, RealDeviceSignaturesVerifyOverTheCanonicalText) {
    auto keychain = std::make_shared<Platform::InMemoryKeychain>();
    const TarvoManagedKeychainStorage storage("svc.device", keychain);
    const auto realSigner = std::make_shared<TarvoManagedKeychainSigner>(
        TarvoManagedKeychainSigner::createOrLoad(storage, Platform::OpenSSLDeviceKeyStore()));
    answerWith([](const Platform::HTTPRequest&) { return reply(200, "{}"); });
    TarvoManagedTransport value("https://app.tarvo.sh", http, realSigner, clock);
    value.post("/api/v1/app/profile", R"({"a":"\u00e9"})", 262'144);

    const auto request = signedRequests().at(0).request;
    const Platform::HTTPResponse headers{0, request.headers};
    const std::string text = TarvoManagedTransport::canonicalText(
        "/api/v1/app/profile", *headers.header("X-Tarvo-Device-ID"), *headers.header("X-Tarvo-Timestamp"),
        *headers.header("X-Tarvo-Nonce"), *headers.header("Idempotency-Key"), request.body);
    EXPECT_EQ(request.url, "https://app.tarvo.sh/api/v1/app/profile");
    EXPECT_TRUE(ManagedTestSupport::verifies(realSigner->publicKey(), text, *headers.header("X-Tarvo-Signature")));
}

TEST_F(Transport, NoncesShorterThan32CharactersAreRefused) {
    answerWith([](const Platform::HTTPRequest&) { return reply(200, "{}"); });
    struct Row {
        std::string body;
        bool accepted;
    };
    const Row rows[] = {
        {R"({"nonce":")" + std::string(32, 'n') + R"("})", true},
        {R"({"nonce":")" + std::string(31, 'n') + R"("})", false},
        {R"({"nonce":32})", false},
        {R"({"other":"x"})", false},
        {"not json", false},
    };
    for (const auto& row : rows) {
        challenge = [&row](const Platform::HTTPRequest&) { return reply(200, row.body); };
        const auto before = signedRequests().size();
        try {
            transport().post("/api/v1/app/profile", "{}", 100);
            EXPECT_TRUE(row.accepted) << row.body;
        } catch (const TarvoManagedError& error) {
            EXPECT_FALSE(row.accepted) << row.body;
            EXPECT_EQ(error.kind(), Case::invalidResponse);
            EXPECT_EQ(signedRequests().size(), before);
        }
    }
}

TEST_F(Transport, RefusalsOfTheSignedRequestCallTheMatchingCallbackAndReturnTheReply) {
    struct Row {
        int status;
        std::string body;
        int accessLost;
        int consentLost;
    };
    const Row rows[] = {
        {401, R"({"error":"cloud_consent_required"})", 0, 1},
        {401, R"({"error":{"code":"cloud_consent_required"}})", 1, 0},
        {401, "denied", 1, 0},
        {403, R"({"error":"cloud_consent_required"})", 1, 0},
        {200, R"({"error":"cloud_consent_required"})", 0, 0},
        {500, "{}", 0, 0},
    };
    for (const auto& row : rows) {
        accessLost = consentLost = 0;
        answerWith([&row](const Platform::HTTPRequest&) { return reply(row.status, row.body); });
        const auto result = transport().post("/api/v1/app/linkedin", "{}", 32'768);
        EXPECT_EQ(result.response.status, row.status);
        EXPECT_EQ(result.body, row.body);
        EXPECT_EQ(accessLost, row.accessLost) << row.status << " " << row.body;
        EXPECT_EQ(consentLost, row.consentLost) << row.status << " " << row.body;
    }
}

TEST_F(Transport, ARefusedChallengeCallsAccessLostAndSendsNothingSigned) {
    answerWith([](const Platform::HTTPRequest&) { return reply(200, "{}"); });
    challenge = [](const Platform::HTTPRequest&) { return reply(401, R"({"error":"device_revoked"})"); };
    try {
        transport().post("/api/v1/app/profile", "{}", 100);
        ADD_FAILURE() << "returned";
    } catch (const TarvoManagedError& error) {
        EXPECT_EQ(error, TarvoManagedError::server(401, "device_revoked"));
    }
    EXPECT_EQ(accessLost, 1);
    EXPECT_THROW(transport().interactAction("{}"), TarvoInteractDeliveryError);
    EXPECT_EQ(accessLost, 2);
    EXPECT_TRUE(signedRequests().empty());
}

TEST_F(Transport, PrivacyOnlySendsNothingButLinkedInErasureOrDisconnection) {
    answerWith([](const Platform::HTTPRequest&) { return reply(200, "{}"); });
    auto privacy = transport();
    privacy.privacyOnly = true;
    privacy.post("/api/v1/app/linkedin", R"({"schemaVersion":"tarvo-linkedin-v1","operation":"erase"})", 32'768);
    privacy.post("/api/v1/app/linkedin", R"({"operation":"disconnect","schemaVersion":"tarvo-linkedin-v1"})", 32'768);
    EXPECT_EQ(http->sent().size(), 4u);

    const std::pair<std::string, std::string> refused[] = {
        {"/api/v1/app/linkedin", R"({"schemaVersion":"tarvo-linkedin-v1","operation":"erase","extra":"x"})"},
        {"/api/v1/app/linkedin", R"({"schemaVersion":"tarvo-linkedin-v1","operation":"publish"})"},
        {"/api/v1/app/linkedin", R"({"schemaVersion":"tarvo-linkedin-v2","operation":"erase"})"},
        {"/api/v1/app/linkedin", R"({"schemaVersion":"tarvo-linkedin-v1","operation":["erase"]})"},
        {"/api/v1/app/linkedin", "erase"},
        {"/api/v1/app/linkedin/access", R"({"schemaVersion":"tarvo-linkedin-v1","operation":"erase"})"},
        {"/api/v1/app/understanding", "{}"},
    };
    for (const auto& [path, body] : refused) {
        try {
            privacy.post(path, body, 32'768);
            ADD_FAILURE() << path << " " << body;
        } catch (const TarvoManagedError& error) {
            EXPECT_EQ(error.kind(), Case::consentRequired);
        }
    }
    EXPECT_THROW(privacy.interactAction("{}"), TarvoManagedError); // refused as it is, not as notSent
    EXPECT_EQ(http->sent().size(), 4u);
    EXPECT_EQ(TarvoManagedTransport::relayFailure(TarvoManagedError(Case::consentRequired)).kind,
              TarvoManagedRelayFailure::Kind::tarvoConnectionRequired);
}

TEST_F(Transport, CapsBelowOneSendNothing) {
    answerWith([](const Platform::HTTPRequest&) { return reply(200, "{}"); });
    for (const std::int64_t cap : {0, -5}) {
        try {
            transport().send("{}", cap);
            ADD_FAILURE() << cap;
        } catch (const TarvoManagedError& error) {
            EXPECT_EQ(error.kind(), Case::responseTooLarge);
        }
    }
    EXPECT_TRUE(http->sent().empty());
}

TEST_F(Transport, FeedActionsRetryOnceWhenTheServiceSaysNotSent) {
    answerWith([](const Platform::HTTPRequest&) { return reply(503, R"({"error":"interaction_not_sent"})"); });
    EXPECT_THROW(transport().interactAction(R"({"action":"like"})"), TarvoInteractDeliveryError);
    const auto sent = http->sent();
    ASSERT_EQ(sent.size(), 4u); // two challenges, two signed requests
    const auto requests = signedRequests();
    const auto keyOf = [](const Platform::HTTPRequest& request) {
        return Platform::HTTPResponse{0, request.headers}.header("Idempotency-Key");
    };
    EXPECT_NE(keyOf(requests[0].request), keyOf(requests[1].request));
    EXPECT_EQ(requests[0].cap, 16'384);
    EXPECT_EQ(sleeps, std::vector<double>{0.6});

    struct Row {
        int status;
        std::string body;
        bool notSent;
    };
    const Row rows[] = {
        {503, R"({"error":"overloaded"})", false},
        {503, R"({"error":"interaction_not_sent","retry":1})", false},
        {409, R"({"error":"post_no_longer_available"})", true},
        {409, R"({"error":"linkedin_account_changed"})", true},
        {409, R"({"error":"duplicate"})", false},
        {200, "{}", false},
    };
    for (const auto& row : rows) {
        answerWith([&row](const Platform::HTTPRequest&) { return reply(row.status, row.body); });
        try {
            EXPECT_EQ(transport().interactAction("{}").response.status, row.status);
            EXPECT_FALSE(row.notSent) << row.body;
        } catch (const TarvoInteractDeliveryError&) {
            EXPECT_TRUE(row.notSent) << row.body;
        }
        EXPECT_EQ(signedRequests().size(), 1u) << row.body;
    }
}

TEST_F(Transport, GrowReadsUseAShortTimeOut) {
    const std::pair<std::string, double> rows[] = {
        {R"({"operation":"read"})", 30},   {R"({"operation":"direct_page","x":1})", 30}, {R"({"operation":"search"})", 180},
        {R"({"query":"read"})", 180},      {"not json", 180},                            {R"({"operation":1})", 180},
    };
    for (const auto& [body, timeout] : rows) {
        answerWith([](const Platform::HTTPRequest&) { return reply(200, "{}"); });
        transport().grow(body);
        const auto request = signedRequests().at(0);
        EXPECT_EQ(request.request.timeoutSeconds, timeout) << body;
        EXPECT_EQ(request.cap, 5'242'880);
        EXPECT_TRUE(request.request.url.ends_with("/api/v1/app/grow"));
    }
}

TEST_F(Transport, OutreachContextTokens) {
    answerWith([](const Platform::HTTPRequest&) { return reply(200, R"({"contextToken":"ctx-1"})"); });
    EXPECT_EQ(transport().outreachContext("p1", std::nullopt), "ctx-1");
    EXPECT_EQ(signedRequests().at(0).request.body, R"({"personId":"p1"})");
    EXPECT_EQ(signedRequests().at(0).cap, 614'400);
    answerWith([](const Platform::HTTPRequest&) { return reply(200, R"({"contextToken":"ctx-2"})"); });
    transport().outreachContext("p1", "s9");
    EXPECT_EQ(signedRequests().at(0).request.body, R"({"personId":"p1","sourceId":"s9"})");

    for (const int status : {404, 501}) {
        answerWith([status](const Platform::HTTPRequest&) { return reply(status, "{}"); });
        try {
            transport().outreachContext("p1", std::nullopt);
            ADD_FAILURE() << status;
        } catch (const TarvoSalesError& error) {
            EXPECT_EQ(error, TarvoSalesError::service("outreach_context_unavailable"));
            EXPECT_EQ(error.message(), "Lead context is not available yet. Your draft is kept; no message was sent.");
        }
    }
    const std::string invalid[] = {R"({"contextToken":""})", R"({"contextToken":")" + std::string(524'289, 't') + R"("})",
                                   R"({"contextToken":5})", R"({"token":"x"})", "[]"};
    for (const auto& body : invalid) {
        answerWith([&body](const Platform::HTTPRequest&) { return reply(200, body); });
        try {
            transport().outreachContext("p1", std::nullopt);
            ADD_FAILURE() << body.substr(0, 40);
        } catch (const TarvoManagedError& error) {
            EXPECT_EQ(error.kind(), Case::invalidResponse);
        }
    }
    const std::string longest(524'288, 't');
    answerWith([&longest](const Platform::HTTPRequest&) { return reply(200, R"({"contextToken":")" + longest + R"("})"); });
    EXPECT_EQ(transport().outreachContext("p1", std::nullopt).size(), 524'288u);
}

TEST_F(Transport, TheServiceCheckWantsTheExpectedContract) {
    const std::string ready = R"({"schemaVersion":"tarvo-understanding-v1","status":"ready","vazozerMode":"accessible_text")";
    struct Row {
        int status;
        std::string body;
        std::optional<TarvoManagedError> error;
    };
    const Row rows[] = {
        {200, ready + "}", std::nullopt},
        {200, ready + R"(,"region":"eu"})", std::nullopt},
        {200, ready + R"(,"extra":1})", TarvoManagedError(Case::versionMismatch)},
        {200, R"({"schemaVersion":"tarvo-understanding-v1","status":"degraded","vazozerMode":"accessible_text"})",
         TarvoManagedError(Case::versionMismatch)},
        {200, R"({"schemaVersion":"tarvo-understanding-v1","status":"ready"})", TarvoManagedError(Case::versionMismatch)},
        {426, "{}", TarvoManagedError(Case::versionMismatch)},
        {404, "{}", TarvoManagedError(Case::serviceNotConfigured)},
        {503, R"({"error":"relay_down"})", TarvoManagedError::server(503, "relay_down")},
    };
    for (const auto& row : rows) {
        answerWith([&row](const Platform::HTTPRequest&) { return reply(row.status, row.body); });
        try {
            transport().verifyService();
            EXPECT_FALSE(row.error) << row.body;
        } catch (const TarvoManagedError& error) {
            ASSERT_TRUE(row.error) << row.body;
            EXPECT_EQ(error, *row.error) << row.body;
        }
        EXPECT_EQ(signedRequests().at(0).request.body, "{}");
    }
}

TEST_F(Transport, RelayFailuresMapToModelCallFailures) {
    using Kind = TarvoManagedRelayFailure::Kind;
    const std::pair<TarvoManagedError, TarvoManagedRelayFailure> rows[] = {
        {TarvoManagedError::server(401, "x"), {Kind::tarvoConnectionRequired}},
        {TarvoManagedError::server(403, "x"), {Kind::tarvoConnectionRequired}},
        {TarvoManagedError::server(429, "x"), {Kind::rateLimited}},
        {TarvoManagedError::server(500, "x"), {Kind::httpError, 500}},
        {TarvoManagedError(Case::missingSession), {Kind::tarvoConnectionRequired}},
        {TarvoManagedError(Case::credentialUnavailable), {Kind::tarvoConnectionRequired}},
        {TarvoManagedError(Case::identityUnavailable), {Kind::tarvoConnectionRequired}},
        {TarvoManagedError(Case::invalidResponse), {Kind::invalidResponse}},
        {TarvoManagedError(Case::responseTooLarge), {Kind::responseTooLarge}},
        {TarvoManagedError(Case::timedOut), {Kind::timedOut}},
        {TarvoManagedError(Case::backendUnavailable), {Kind::serviceUnavailable}},
        {TarvoManagedError(Case::serviceNotConfigured), {Kind::requestFailed}},
        {TarvoManagedError(Case::versionMismatch), {Kind::requestFailed}},
    };
    for (const auto& [error, failure] : rows) {
        EXPECT_EQ(TarvoManagedTransport::relayFailure(error), failure) << error.message();
    }

    // A challenge answered 403 reaches the caller as a server error after onAccessLost; a signed
    // request answered 500 is a reply, not an error.
    answerWith([](const Platform::HTTPRequest&) { return reply(500, "{}"); });
    EXPECT_EQ(transport().send("{}", 100).response.status, 500);
    challenge = [](const Platform::HTTPRequest&) { return reply(403, "{}"); };
    try {
        transport().send("{}", 100);
        ADD_FAILURE() << "returned";
    } catch (const TarvoManagedError& error) {
        EXPECT_EQ(TarvoManagedTransport::relayFailure(error).kind, Kind::tarvoConnectionRequired);
    }
    EXPECT_EQ(accessLost, 1);
}

TEST(Enrollment, AnEnrolmentRequestIsByteExactAndHasNoChallenge) {
    const EchoSigner signer;
    Platform::JSON::Value object = Platform::JSON::Value::object();
    object["publicKeyX963"] = "BAAA";
    object["deviceId"] = deviceID;
    object["osVersion"] = "Debian 12";
    object["appVersion"] = "1.0";
    const auto request = TarvoManagedEnrollment::request("https://app.tarvo.sh/", "/api/v1/devices/pair/start", object,
                                                         signer, Platform::Date::fromSecondsSince1970(1767225600.999));

    const auto key = Platform::HTTPResponse{0, request.headers}.header("Idempotency-Key");
    ASSERT_TRUE(key);
    EXPECT_EQ(Platform::UUID::parse(*key)->lowercased(), *key);
    EXPECT_EQ(request.body, R"({"appVersion":"1.0","deviceId":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
                            R"("osVersion":"Debian 12","publicKeyX963":"BAAA"})");
    EXPECT_EQ(signer.signedTexts(), std::vector<std::string>{"POST\n"
                                                             "/api/v1/devices/pair/start\n"
                                                             "0f8fad5b-d9cb-469f-a165-70867728950e\n"
                                                             "1767225600\n" +
                                                             *key +
                                                             "\n"
                                                             "61d0f1823f35e0bda3526576025f726d27b4b99e4beef9291a395e7dbc187820"});
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, "https://app.tarvo.sh/api/v1/devices/pair/start");
    EXPECT_EQ(request.timeoutSeconds, 180);
    EXPECT_EQ(request.headers, (std::vector<std::pair<std::string, std::string>>{
                                   {"Content-Type", "application/json"},
                                   {"Cache-Control", "no-store"},
                                   {"X-Tarvo-Device-ID", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                                   {"X-Tarvo-Timestamp", "1767225600"},
                                   {"Idempotency-Key", *key},
                                   {"X-Tarvo-Signature", "signature-1"},
                               }));
}

} // namespace
