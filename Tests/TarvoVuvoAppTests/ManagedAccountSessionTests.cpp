#include "TarvoVuvoApp/Managed/TarvoManagedAccountAPI.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ManagedAccountFixture.hpp"

namespace {

using namespace ManagedFake;
using TarvoVuvoApp::TarvoManagedAccountAPI;
using TarvoVuvoApp::TarvoManagedError;

constexpr const char* otpPath = "/api/auth/native-otp/verify";
constexpr const char* refreshPath = "/api/auth/native-otp/refresh";
constexpr const char* identityPath = "/api/v1/identity/native";

const std::string pendingSnapshot = snapshotReply({{"status", "pending"}});

class AccountSession : public AccountTest {};

TEST_F(AccountSession, VerifySendsDigitsAndKeepsTheTypedEmail) {
    // The reply's session names another address: the session kept is the one that was typed.
    service.on("POST " + std::string(otpPath), 200,
               R"({"session":{"accessToken":")" + token("a1") +
                   R"(","refreshToken":"r1","expiresAt":1704070800,"email":"other@elsewhere.example"},)"
                   R"("onboarding":{"status":"pending","analysisState":"running"}})");

    const auto snapshot = api->verify("  Jane@ACME.example ", "123 456");

    EXPECT_EQ(snapshot.analysisState, "running");
    const auto sent = service.received(otpPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"email":"jane@acme.example","token":"123456","workspaceName":"Acme"})");
    EXPECT_EQ(sent[0].header("authorization"), std::nullopt);
    EXPECT_EQ(sent[0].header("cache-control"), "no-store");
    EXPECT_TRUE(service.received(identityPath).empty()) << "the reply brought the account";
    EXPECT_EQ(savedSession()->email, email);
    EXPECT_EQ(savedSession()->accessToken, token("a1"));
}

TEST_F(AccountSession, VerifyWithoutAccountAsksTheIdentityWithTheNewToken) {
    service.on("POST " + std::string(otpPath), 200,
               R"({"session":)" + sessionJSON(token("a1"), "r1", start + 3600) + "}");
    service.on("POST " + std::string(identityPath), 200, pendingSnapshot);

    EXPECT_EQ(api->verify(email, "123456").status, "pending");
    const auto identity = service.received(identityPath);
    ASSERT_EQ(identity.size(), 1u);
    EXPECT_EQ(identity[0].header("authorization"), "Bearer " + token("a1"));
    EXPECT_EQ(identity[0].body, R"({"workspaceName":"Acme"})");
}

TEST_F(AccountSession, VerifyOfTheSignedInAddressSendsNoCode) {
    saveSession();
    service.on("POST " + std::string(identityPath), 200, pendingSnapshot);
    EXPECT_EQ(api->verify(email, "123456").status, "pending");
    EXPECT_TRUE(service.received(otpPath).empty());
}

TEST(AccountCode, OnlyDecimalDigitsOfAnyScriptCount) {
    const struct {
        const char* typed;
        std::optional<std::string> digits;
    } cases[] = {
        {"123 456", "123456"},
        {"12-34-56-78", "12345678"},
        {"code: 1234567", "1234567"},
        {"\u0661\u0662\u0663\u0664\u0665\u0666", "123456"},  // Arabic-Indic digits
        {"\uff11\uff12\uff13\uff14\uff15\uff16", "123456"},  // full-width digits
        {"12345", std::nullopt},
        {"123456789", std::nullopt},
        {"12345\u00b2", std::nullopt},                       // superscript two is no digit
        {"\u00bd123456", std::nullopt},                      // a fraction is no digit
        {"\u2166123456", std::nullopt},                      // a Roman numeral is no digit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TarvoManagedAccountAPI::codeDigits(c.typed), c.digits) << c.typed;
    }
}

TEST_F(AccountSession, BadCodesAndAddressesSendNothing) {
    EXPECT_EQ(managedError([&] { api->verify(email, "12345"); }), Case::invalidCode);
    EXPECT_EQ(managedError([&] { api->verify(email, "12345\u00b2"); }), Case::invalidCode);
    EXPECT_EQ(managedError([&] { api->verify("not an address", "123456"); }), Case::invalidEmail);
    EXPECT_EQ(managedError([&] { api->requestCode("jane@"); }), Case::invalidEmail);
    EXPECT_TRUE(service.received().empty());
}

TEST_F(AccountSession, ServiceRefusalsBecomeErrors) {
    const struct {
        int status;
        std::string body;
        Case kind;
        std::string code;
    } cases[] = {
        {400, R"({"error":{"code":"code_rejected"}})", Case::server, "code_rejected"},
        {400, R"({"error":"code_expired"})", Case::server, "code_expired"},
        {500, "", Case::server, "request_failed"},
        {404, R"({"error":"code_rejected"})", Case::serviceNotConfigured, ""},
        {426, "{}", Case::versionMismatch, ""},
    };
    for (const auto& c : cases) {
        service.on("POST /api/auth/native-otp/request", c.status, c.body);
        try {
            api->requestCode(email);
            ADD_FAILURE() << c.status;
        } catch (const TarvoManagedError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.status;
            EXPECT_EQ(error.code(), c.code) << c.status;
        }
    }
}

TEST_F(AccountSession, ExpiredCodeKeepsNoSession) {
    service.on("POST " + std::string(otpPath), 400, R"({"error":{"code":"otp_expired"}})");
    try {
        api->verify(email, "123456");
        FAIL();
    } catch (const TarvoManagedError& error) {
        EXPECT_EQ(error.code(), "otp_expired");
    }
    EXPECT_FALSE(api->hasSavedSession());
}

TEST_F(AccountSession, MalformedRepliesAreRefusedWithoutSaving) {
    for (const char* body : {"not json", R"({"onboarding":{"status":"pending"}})",
                             R"({"session":{"accessToken":"a","refreshToken":"r"}})"}) {
        service.on("POST " + std::string(otpPath), 200, body);
        EXPECT_THROW(api->verify(email, "123456"), Platform::JSON::DecodingError) << body;
        EXPECT_FALSE(storage->has("managed-account-session-v1")) << body;
    }
}

TEST_F(AccountSession, SessionExpiringThisSecondIsRefreshedFirst) {
    saveSession(token("a1"), "r1", 0); // expiresAt equals the current whole second
    TarvoVuvoApp::TarvoManagedSession pending{token("a1"), "r1", start, email, "key", "event-1"};
    storage->set("managed-account-session-v1", pending.jsonBytes());
    service.on("POST " + std::string(refreshPath), 200,
               R"({"email":"Jane@Acme.example","session":)" + sessionJSON(token("a2"), "r2", start + 3600) + "}");
    service.on("GET /api/auth/onboarding", 200, pendingSnapshot);

    api->loadSnapshot();

    const auto refresh = service.received(refreshPath);
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_EQ(refresh[0].body, R"({"refreshToken":"r1"})");
    EXPECT_EQ(refresh[0].header("authorization"), std::nullopt);
    EXPECT_EQ(service.received("/api/auth/onboarding")[0].header("authorization"), "Bearer " + token("a2"));
    const auto saved = savedSession();
    EXPECT_EQ(saved->refreshToken, "r2");
    EXPECT_EQ(saved->pendingAnalysisEventID, "event-1") << "the pending start survives a refresh";
}

TEST_F(AccountSession, RefusedOrInvalidRefreshSignsOut) {
    const std::string good = sessionJSON(token("a2"), "r2", start + 3600);
    const struct {
        const char* name;
        int status;
        std::string body;
    } cases[] = {
        {"401", 401, "{}"},
        {"403", 403, "{}"},
        {"no email", 200, R"({"session":)" + good + "}"},
        {"another account", 200, R"({"email":"bob@acme.example","session":)" + good + "}"},
        {"another subject", 200,
         R"({"email":"jane@acme.example","session":)" + sessionJSON(token("a2", otherAccountID), "r2", start + 60) + "}"},
        {"empty token", 200, R"({"email":"jane@acme.example","session":)" + sessionJSON("", "r2", start + 60) + "}"},
        {"already expired", 200,
         R"({"email":"jane@acme.example","session":)" + sessionJSON(token("a2"), "r2", start) + "}"},
    };
    for (const auto& c : cases) {
        api = makeAPI();
        saveSession(token("a1"), "r1", -1);
        service.on("POST " + std::string(refreshPath), c.status, c.body);
        EXPECT_EQ(managedError([&] { api->resume(); }), Case::missingSession) << c.name;
        EXPECT_FALSE(storage->has("managed-account-session-v1")) << c.name;
    }
}

TEST_F(AccountSession, FailedRefreshForOtherReasonsKeepsTheSession) {
    saveSession(token("a1"), "r1", -1);
    service.on("POST " + std::string(refreshPath), 503, R"({"error":"maintenance"})");
    EXPECT_EQ(managedError([&] { api->resume(); }), Case::server);
    service.on("POST " + std::string(refreshPath), 200, "{\"session\":");
    EXPECT_THROW(api->resume(), Platform::JSON::DecodingError);
    EXPECT_EQ(savedSession()->refreshToken, "r1");
}

TEST_F(AccountSession, UnreachableServiceIsBackendUnavailable) {
    int port = 0;
    {
        TestSupport::LocalHTTPServer closed;
        port = closed.port();
    }
    class ClosedClient final : public TarvoVuvoApp::TarvoManagedHTTPClient {
    public:
        explicit ClosedClient(int port) : port_(port) {}
        Platform::HTTPReply send(const Platform::HTTPRequest& request, std::int64_t cap,
                                 std::stop_token stop) const override {
            auto local = request;
            local.url = "http://127.0.0.1:" + std::to_string(port_) + request.url.substr(std::string(base).size());
            return live_.send(local, cap, stop);
        }
        int port_;
        TarvoVuvoApp::TarvoManagedEphemeralHTTPClient live_;
    };
    saveSession(token("a1"), "r1", -1);
    TarvoManagedAccountAPI unreachable(base, std::make_shared<ClosedClient>(port),
                                       TarvoVuvoApp::TarvoManagedSessionStore(storage), {clock, {}, "1", "os"});
    EXPECT_EQ(managedError([&] { unreachable.resume(); }), Case::backendUnavailable);
    EXPECT_EQ(savedSession()->refreshToken, "r1");
}

TEST_F(AccountSession, CallersFindingTheSessionExpiredShareOneRefresh) {
    saveSession(token("a1"), "r1", -1);
    Gate gate;
    service.on("POST " + std::string(refreshPath), [&](const Received&) {
        gate.arrive();
        gate.wait();
        return Answer{200, R"({"email":"jane@acme.example","session":)" + sessionJSON(token("a2"), "r2", start + 3600) + "}"};
    });
    service.on("POST " + std::string(identityPath), 200, pendingSnapshot);

    auto first = std::async(std::launch::async, [&] { return api->resume(); });
    gate.waitForArrivals(1);
    // The second caller reads the clock under the session lock, so once it has, it holds the
    // refresh in flight and cannot miss it.
    const int readsBefore = clock->reads();
    auto second = std::async(std::launch::async, [&] { return api->resume(); });
    clock->waitForReadsAbove(readsBefore);
    gate.open();

    EXPECT_EQ(first.get().status, "pending");
    EXPECT_EQ(second.get().status, "pending");
    EXPECT_EQ(service.received(refreshPath).size(), 1u);
    for (const auto& identity : service.received(identityPath)) {
        EXPECT_EQ(identity.header("authorization"), "Bearer " + token("a2"));
    }
}

TEST_F(AccountSession, CallersSharingARefusedRefreshBothLoseTheSession) {
    saveSession(token("a1"), "r1", -1);
    Gate gate;
    service.on("POST " + std::string(refreshPath), [&](const Received&) {
        gate.arrive();
        gate.wait();
        return Answer{401, "{}"};
    });
    auto first = std::async(std::launch::async, [&] { return managedError([&] { api->resume(); }); });
    gate.waitForArrivals(1);
    const int readsBefore = clock->reads();
    auto second = std::async(std::launch::async, [&] { return managedError([&] { api->resume(); }); });
    clock->waitForReadsAbove(readsBefore);
    gate.open();

    EXPECT_EQ(first.get(), Case::missingSession);
    EXPECT_EQ(second.get(), Case::missingSession);
    EXPECT_EQ(service.received(refreshPath).size(), 1u);
}

TEST_F(AccountSession, ReplyAfterInvalidationIsDroppedEvenWhenSuccessful) {
    saveSession();
    Gate gate;
    service.on("POST " + std::string(identityPath), [&](const Received&) {
        gate.arrive();
        gate.wait();
        return Answer{401, "{}"};
    });
    auto call = std::async(std::launch::async, [&] { api->resume(); });
    gate.waitForArrivals(1);
    api->invalidateInFlightOperations();
    gate.open();
    EXPECT_THROW(call.get(), Platform::CancellationError);
    EXPECT_TRUE(storage->has("managed-account-session-v1")) << "a stale 401 signs nobody out";
}

TEST_F(AccountSession, AuthenticatedRefusalSignsOut) {
    saveSession();
    service.on("POST " + std::string(identityPath), 401, "{}");
    EXPECT_EQ(managedError([&] { api->resume(); }), Case::missingSession);
    EXPECT_FALSE(storage->has("managed-account-session-v1"));
    EXPECT_FALSE(api->hasSavedSession());
}

TEST_F(AccountSession, CorruptSavedSession) {
    storage->set("managed-account-session-v1", "{broken");
    EXPECT_EQ(managedError([&] { api->hasSavedSession(); }), Case::invalidResponse);
    EXPECT_EQ(managedError([&] { api->verify(email, "123456"); }), Case::invalidResponse);
    service.on("POST /api/auth/native-otp/request", 200, "{}");
    EXPECT_EQ(api->requestCode(email), email);
    EXPECT_EQ(service.received().size(), 1u);
}

TEST_F(AccountSession, DraftOwnerComesFromTheTokenSubject) {
    saveSession(token("a1"));
    EXPECT_EQ(api->onboardingDraftOwner(), std::string(base) + "|" + accountID);

    const std::string upper = "3F2A9C1E-7B4D-4E8A-9C0F-1A2B3C4D5E6F";
    for (const auto& [access, owner] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {token("a1", upper), std::string(base) + "|" + accountID},
             {"only.two", std::nullopt},
             {"a.%%%.c", std::nullopt},
             {token("a1", "not-a-uuid"), std::nullopt},
         }) {
        api = makeAPI();
        saveSession(access);
        EXPECT_EQ(api->onboardingDraftOwner(), owner) << access;
    }
    api = makeAPI();
    saveSession(token("a1"), "r1", 0);
    EXPECT_EQ(managedError([&] { api->onboardingDraftOwner(); }), Case::missingSession);
}

TEST(AccountWorkspace, NameIsTheCapitalisedFirstDomainLabel) {
    const std::pair<const char*, const char*> cases[] = {
        {"jane@acme.example", "Acme"},
        {"jane@ACME-group.co.uk", "Acme-group"},
        {"acme.example", "Acme"},
        {"", "Workspace"},
        {"jane@", "Jane"},
        {"jane@...", "Workspace"},
        {"jos\u00e9@\u00c9cole.example", "\u00c9cole"},
    };
    for (const auto& [address, name] : cases) {
        EXPECT_EQ(TarvoManagedAccountAPI::workspaceName(address), name) << address;
    }
}

} // namespace
