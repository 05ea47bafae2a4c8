#include "TarvoVuvoApp/Managed/TarvoManagedAccountAPI.hpp"

#include <gtest/gtest.h>

#include <future>

#include "ManagedAccountFixture.hpp"
#include "Platform/JSON.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedOnboardingTypes.hpp"

namespace {

using namespace ManagedFake;
using TarvoVuvoApp::TarvoLinkedInError;
using TarvoVuvoApp::TarvoManagedLinkedInCommand;

constexpr const char* linkedInPath = "/api/auth/onboarding/linkedin";
constexpr const char* accessPath = "/api/auth/onboarding/linkedin/access";
constexpr const char* growPath = "/api/auth/onboarding/grow";
constexpr const char* preferencesPath = "/api/auth/preferences";

const std::string envelope =
    R"({"schemaVersion":"tarvo-linkedin-onboarding-v1","connection":{"state":"connected"},"authorizationUrl":"https://www.linkedin.com/x"})";
const std::string growReply =
    R"({"grow":{"state":"running","companyCount":3,"peopleCount":9,"reservedCredits":10,"maxCredits":40}})";

class AccountOnboarding : public AccountTest {
protected:
    void SetUp() override {
        saveSession();
        owner = *api->onboardingDraftOwner();
        service.on("GET " + std::string(linkedInPath), 200, envelope);
        service.on("POST " + std::string(linkedInPath), 200, envelope);
        service.on("POST " + std::string(accessPath), 200, R"({"granted":true})");
        service.on("GET " + std::string(growPath), 200, growReply);
        service.on("POST " + std::string(growPath), 200, growReply);
        service.on("POST " + std::string(preferencesPath), 200, R"({"preferences":{}})");
    }
    Platform::HTTPRequest lastRequest() const { return client->sent().back(); }
    std::optional<std::string> header(const Platform::HTTPRequest& request, const std::string& name) const {
        for (const auto& [key, value] : request.headers) {
            if (key == name) return value;
        }
        return std::nullopt;
    }

    std::string owner;
};

TEST_F(AccountOnboarding, LinkedInStepMethodsBodiesAndTimeouts) {
    const auto read = api->onboardingLinkedIn(owner, std::nullopt);
    EXPECT_EQ(read.schemaVersion, "tarvo-linkedin-onboarding-v1");
    EXPECT_EQ(Platform::JSON::parse(read.connection)["state"], "connected");
    auto request = lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_TRUE(request.body.empty());
    EXPECT_EQ(header(request, "Content-Type"), std::nullopt);
    EXPECT_EQ(header(request, "Authorization"), "Bearer " + token("a1"));
    EXPECT_EQ(request.timeoutSeconds, 60);

    const struct {
        TarvoManagedLinkedInCommand command;
        std::string body;
        double timeout;
    } cases[] = {
        {TarvoManagedLinkedInCommand::connectNative("chal", "nonce"),
         R"({"nativeNonce":"nonce","operation":"connect_native","schemaVersion":"tarvo-linkedin-onboarding-v1","verifierChallenge":"chal"})",
         60},
        {TarvoManagedLinkedInCommand::completeNative("t", "g", "v"),
         R"({"grant":"g","operation":"complete_native","schemaVersion":"tarvo-linkedin-onboarding-v1","ticket":"t","verifier":"v"})",
         65},
        {TarvoManagedLinkedInCommand::simple(TarvoManagedLinkedInCommand::Case::syncProvider),
         R"({"operation":"sync_provider","schemaVersion":"tarvo-linkedin-onboarding-v1"})", 65},
        {TarvoManagedLinkedInCommand::simple(TarvoManagedLinkedInCommand::Case::disconnect),
         R"({"operation":"disconnect","schemaVersion":"tarvo-linkedin-onboarding-v1"})", 60},
        {TarvoManagedLinkedInCommand::simple(TarvoManagedLinkedInCommand::Case::erase),
         R"({"operation":"erase","schemaVersion":"tarvo-linkedin-onboarding-v1"})", 60},
    };
    for (const auto& c : cases) {
        api->onboardingLinkedIn(owner, c.command);
        request = lastRequest();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.body, c.body);
        EXPECT_EQ(request.timeoutSeconds, c.timeout) << c.body;
        EXPECT_EQ(header(request, "Content-Type"), "application/json");
    }
}

TEST_F(AccountOnboarding, ConversationAccessCarriesOurConsentVersion) {
    const auto reply = api->onboardingConversationAccess(owner, R"({"scope":"inbox","consentVersion":"old"})");
    EXPECT_EQ(reply.response.status, 200);
    const auto sent = service.received(accessPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json(), Platform::JSON::Value({{"scope", "inbox"}, {"consentVersion", "tarvo-linkedin-unified-2026-10-20"}}));

    for (const char* body : {R"({"scope":1})", R"({"scope":true})", R"(["scope"])", "nope"}) {
        EXPECT_THROW(api->onboardingConversationAccess(owner, body), Platform::JSON::DecodingError) << body;
    }
    EXPECT_EQ(service.received(accessPath).size(), 1u);
}

TEST_F(AccountOnboarding, GrowReadsAndAdvances) {
    const auto progress = api->onboardingGrow(owner, false);
    EXPECT_EQ(progress.state, "running");
    EXPECT_EQ(progress.peopleCount, 9);
    EXPECT_EQ(lastRequest().method, "GET");
    EXPECT_EQ(lastRequest().timeoutSeconds, 30);

    api->onboardingGrow(owner, true);
    EXPECT_EQ(lastRequest().method, "POST");
    EXPECT_EQ(lastRequest().timeoutSeconds, 300);
    EXPECT_EQ(lastRequest().body, R"({"operation":"continue"})");

    service.on("GET " + std::string(growPath), 200, R"({"grow":{"state":"running"}})");
    EXPECT_THROW(api->onboardingGrow(owner, false), Platform::JSON::DecodingError);
}

TEST_F(AccountOnboarding, PreferencesPassBytesThrough) {
    const std::string body = R"({"operation":"read"})";
    EXPECT_EQ(api->preferences(owner, body), R"({"preferences":{}})");
    EXPECT_EQ(service.received(preferencesPath)[0].body, body);
}

TEST_F(AccountOnboarding, AnotherOwnerIsRefusedBeforeSending) {
    const std::string stranger = std::string(base) + "|" + otherAccountID;
    EXPECT_EQ(managedError([&] { api->onboardingLinkedIn(stranger, std::nullopt); }), Case::missingSession);
    EXPECT_EQ(managedError([&] { api->onboardingConversationAccess(stranger, "{}"); }), Case::missingSession);
    EXPECT_EQ(managedError([&] { api->onboardingGrow(stranger, false); }), Case::missingSession);
    EXPECT_THROW(api->preferences(stranger, "{}"), Platform::CancellationError);
    EXPECT_TRUE(service.received().empty());
}

TEST_F(AccountOnboarding, ReplyForAReplacedTokenIsNeverReturned) {
    // While each call waits on the service, the user signs in again and gets a new token.
    service.on("POST /api/auth/native-otp/verify", 200,
               R"({"session":)" + sessionJSON(token("a2"), "r2", start + 3600) +
                   R"(,"onboarding":{"status":"pending"}})");
    const struct {
        const char* name;
        std::string path;
        std::function<void()> call;
        bool changed; // TarvoLinkedInError.changed rather than a cancellation
    } cases[] = {
        {"linkedin", "GET " + std::string(linkedInPath), [&] { api->onboardingLinkedIn(owner, std::nullopt); }, true},
        {"access", "POST " + std::string(accessPath), [&] { api->onboardingConversationAccess(owner, "{}"); }, true},
        {"grow", "GET " + std::string(growPath), [&] { api->onboardingGrow(owner, false); }, false},
        {"preferences", "POST " + std::string(preferencesPath), [&] { api->preferences(owner, "{}"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api = makeAPI();
        saveSession();
        auto gate = std::make_shared<Gate>();
        service.on(c.path, [gate](const Received&) {
            gate->arrive();
            gate->wait();
            return Answer{200, envelope};
        });
        auto pending = std::async(std::launch::async, [&] {
            try {
                c.call();
                return std::string("returned");
            } catch (const TarvoLinkedInError&) {
                return std::string("changed");
            } catch (const Platform::CancellationError&) {
                return std::string("cancelled");
            }
        });
        gate->waitForArrivals(1);
        api->verify("other@acme.example", "654321");
        gate->open();
        EXPECT_EQ(pending.get(), c.changed ? "changed" : "cancelled");
    }
}

TEST_F(AccountOnboarding, RepliesAreCappedPerCall) {
    const std::string large = R"({"pad":")" + std::string(40'000, 'x') + "\"}";
    service.on("POST " + std::string(preferencesPath), 200, large);
    EXPECT_EQ(managedError([&] { api->preferences(owner, "{}"); }), Case::responseTooLarge);
    service.on("GET " + std::string(linkedInPath), 200,
               R"({"schemaVersion":"v","connection":{"pad":")" + std::string(40'000, 'x') + "\"}}");
    EXPECT_NO_THROW(api->onboardingLinkedIn(owner, std::nullopt));
}

TEST_F(AccountOnboarding, RefusalOfTheCurrentTokenSignsOut) {
    service.on("GET " + std::string(growPath), 403, "{}");
    EXPECT_EQ(managedError([&] { api->onboardingGrow(owner, false); }), Case::missingSession);
    EXPECT_FALSE(storage->has("managed-account-session-v1"));
}

} // namespace
