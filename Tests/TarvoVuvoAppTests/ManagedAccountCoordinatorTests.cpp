#include "TarvoVuvoApp/Managed/TarvoManagedAccountCoordinator.hpp"

#include <gtest/gtest.h>

#include "ManagedAccountFixture.hpp"
#include "Platform/Background.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedAccountFeatures.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedOnboardingTypes.hpp"

namespace {

using namespace ManagedFake;
using TarvoVuvoApp::TarvoManagedAccountCoordinator;
using TarvoVuvoApp::TarvoManagedReceipt;
using TarvoVuvoApp::TarvoManagedTransport;

// Records what managed access asks of the account-level coordinators.
class RecordingFeatures final : public TarvoVuvoApp::TarvoManagedAccountFeatures {
public:
    void resetPreferences() override { calls.push_back("preferences.reset"); }
    void configurePreferences(const std::string& owner, PreferencesSender sender, SessionLost lost) override {
        calls.push_back("preferences.configure");
        preferencesOwner = owner;
        preferencesSender = std::move(sender);
        sessionLost = std::move(lost);
    }
    void reloadPreferences() override { calls.push_back("preferences.reload"); }
    void configureOnboardingLinkedIn(const std::string& owner, SessionLost lost, ConversationAccess,
                                     LinkedInOperation operation) override {
        calls.push_back("onboardingLinkedIn.configure");
        preferencesOwner = owner;
        sessionLost = std::move(lost);
        linkedInOperation = std::move(operation);
    }
    void configureOnboardingGrow(const std::string&, const TarvoVuvoApp::TarvoManagedProposal&, GrowSender) override {
        calls.push_back("onboardingGrow.configure");
    }
    void resetOnboardingLinkedIn() override { calls.push_back("onboardingLinkedIn.reset"); }
    void resetOnboardingGrow() override { calls.push_back("onboardingGrow.reset"); }
    void disconnectLinkedIn() override { calls.push_back("linkedIn.disconnect"); }
    void connectLinkedIn(const TarvoManagedTransport&) override { calls.push_back("linkedIn.connect"); }
    void connectLinkedInPrivacy(const TarvoManagedTransport& transport) override {
        calls.push_back("linkedIn.connectPrivacy");
        privacyTransport = transport;
    }
    void disconnectGrow() override { calls.push_back("grow.disconnect"); }
    void connectGrow(const TarvoManagedTransport&, const TarvoVuvoApp::TarvoManagedAccountSnapshot&,
                     const std::string& connectionID) override {
        calls.push_back("grow.connect");
        growConnectionID = connectionID;
    }
    void beginGrowPreparationIfNeeded() override { calls.push_back("grow.begin"); }
    void disconnectLeads() override { calls.push_back("leads.disconnect"); }
    void connectLeads(const std::string& identity, LeadsRequest) override {
        calls.push_back("leads.connect");
        leadsIdentity = identity;
    }
    void disconnectProfile() override { calls.push_back("profile.disconnect"); }
    void connectProfile(const TarvoManagedTransport&, ProfileAcceptance accept) override {
        calls.push_back("profile.connect");
        profileAcceptance = std::move(accept);
    }

    std::vector<std::string> calls;
    std::string preferencesOwner;
    PreferencesSender preferencesSender;
    SessionLost sessionLost;
    LinkedInOperation linkedInOperation;
    std::string growConnectionID;
    std::string leadsIdentity;
    ProfileAcceptance profileAcceptance;
    std::optional<TarvoManagedTransport> privacyTransport;
};

class AccountCoordinator : public AccountTest {
protected:
    void SetUp() override {
        service.on("POST /api/v1/devices/challenge", 200, R"({"nonce":")" + std::string(40, 'n') + R"(","expiresIn":60})");
        receipt.deviceID = signer->deviceID();
        receipt.publicKeyX963 = Platform::base64Encode(signer->publicKey());
        receipt.apiHost = "app.tarvo.sh";
        receipt.consentVersion = "core-v1-2026-08-26";
        receipt.completedAt = Platform::Date::fromSecondsSince1970(1'704'067'200.5);
        auto members = confirmedMembers();
        members["status"] = "active";
        members["cloudConsentConfirmed"] = true;
        members["version"] = 3;
        receipt.snapshot = Platform::JSON::decode<TarvoVuvoApp::TarvoManagedAccountSnapshot>(members);
        storage->set("paired-receipt-v1", receipt.jsonBytes());
    }

    void acceptReceipt(const TarvoManagedReceipt& accepted) {
        Platform::runToCompletion(queue, coordinator->accept(accepted, signer, coordinator->accountGeneration()));
    }
    // The transport meets `status` with `error` on an application endpoint.
    void serviceAnswers(const TarvoManagedTransport& transport, int status, const std::string& error) {
        service.on("POST /api/v1/app/grow", status, R"({"error":")" + error + R"("})");
        transport.grow(R"({"operation":"read"})");
        queue.runUntilIdle();
    }
    std::vector<std::string> callsSince(std::size_t start) const {
        return {features->calls.begin() + static_cast<std::ptrdiff_t>(start), features->calls.end()};
    }

    Platform::ManualClock queueClock;
    Platform::ManualMainQueue queue{queueClock};
    Platform::InlineBackground background{queue};
    std::shared_ptr<RecordingFeatures> features = std::make_shared<RecordingFeatures>();
    std::shared_ptr<API> shared{makeAPI().release()};
    std::shared_ptr<TarvoManagedAccountCoordinator> coordinator =
        std::make_shared<TarvoManagedAccountCoordinator>(queue, background, shared, features);
    std::shared_ptr<FixedSigner> signer = std::make_shared<FixedSigner>();
    TarvoManagedReceipt receipt;
};

TEST_F(AccountCoordinator, ReadyOnlyWithAnAcceptedTransport) {
    EXPECT_FALSE(coordinator->isReady());
    EXPECT_FALSE(coordinator->confirmedReview());

    acceptReceipt(receipt);

    EXPECT_TRUE(coordinator->isReady());
    EXPECT_EQ(coordinator->confirmedReview(), validReview());
    EXPECT_EQ(coordinator->accountGeneration(), 1u);
    const std::string owner = std::string(base) + "|" + signer->deviceID() + "|1704067200.5";
    EXPECT_EQ(features->preferencesOwner, owner);
    EXPECT_EQ(coordinator->connectionNamespace(), Platform::sha256Hex(owner));
    EXPECT_EQ(features->growConnectionID, "1704067200.5");
    EXPECT_EQ(features->leadsIdentity, signer->deviceID());
    EXPECT_EQ(features->calls, (std::vector<std::string>{"preferences.configure", "onboardingLinkedIn.reset",
                                                         "onboardingGrow.reset", "grow.connect", "leads.connect",
                                                         "linkedIn.connect", "profile.connect", "grow.begin"}));
}

TEST_F(AccountCoordinator, SecondsTextIsTheShortestDecimal) {
    EXPECT_EQ(TarvoManagedAccountCoordinator::secondsText(1'704'067'200), "1704067200.0");
    EXPECT_EQ(TarvoManagedAccountCoordinator::secondsText(1'704'067'200.25), "1704067200.25");
    EXPECT_EQ(TarvoManagedAccountCoordinator::secondsText(0.1), "0.1");
}

TEST_F(AccountCoordinator, StaleAcceptanceIsCancelled) {
    acceptReceipt(receipt);
    EXPECT_THROW(Platform::runToCompletion(queue, coordinator->accept(receipt, signer, 0)), Platform::CancellationError);
    EXPECT_EQ(coordinator->accountGeneration(), 1u);
}

TEST_F(AccountCoordinator, RestrictedReceiptKeepsOnlyLinkedInErasure) {
    auto restricted = receipt;
    restricted.cloudAccessRestricted = true;
    acceptReceipt(restricted);

    EXPECT_FALSE(coordinator->isReady());
    EXPECT_FALSE(coordinator->connectionNamespace());
    EXPECT_EQ(coordinator->phase().kind, TarvoVuvoApp::TarvoManagedPhase::Case::disconnected);
    ASSERT_TRUE(features->privacyTransport);
    EXPECT_TRUE(features->privacyTransport->privacyOnly);
    EXPECT_EQ(coordinator->snapshot()->cloudConsentConfirmed, false);
    EXPECT_EQ(coordinator->message(),
              "Cloud processing consent needs review. LinkedIn data deletion remains available in Settings.");
    EXPECT_EQ(std::count(features->calls.begin(), features->calls.end(), "preferences.configure"), 0);
}

TEST_F(AccountCoordinator, RefusedDeviceTearsAccessDownAndForgetsTheReceipt) {
    acceptReceipt(receipt);
    const auto transport = *coordinator->transport();
    const auto before = features->calls.size();
    serviceAnswers(transport, 401, "device_revoked");

    EXPECT_FALSE(coordinator->isReady());
    EXPECT_FALSE(coordinator->transport());
    EXPECT_FALSE(coordinator->connectionNamespace());
    EXPECT_FALSE(coordinator->isRevoking());
    EXPECT_EQ(coordinator->message(), "This computer needs to reconnect to Tarvo.");
    EXPECT_EQ(callsSince(before),
              (std::vector<std::string>{"preferences.reset", "onboardingLinkedIn.reset", "onboardingGrow.reset",
                                        "linkedIn.disconnect", "grow.disconnect", "leads.disconnect",
                                        "profile.disconnect"}));
    EXPECT_FALSE(storage->has("paired-receipt-v1"));

    // The same transport reporting again, or reporting a consent loss, changes nothing.
    const auto after = features->calls.size();
    serviceAnswers(transport, 401, "device_revoked");
    serviceAnswers(transport, 401, "cloud_consent_required");
    EXPECT_EQ(features->calls.size(), after);
    EXPECT_EQ(coordinator->accountGeneration(), 2u);
}

TEST_F(AccountCoordinator, LostConsentRestrictsTheReceiptOnce) {
    acceptReceipt(receipt);
    const auto transport = *coordinator->transport();
    serviceAnswers(transport, 401, "cloud_consent_required");

    EXPECT_FALSE(coordinator->isReady());
    EXPECT_FALSE(coordinator->cloudConsentAccepted());
    EXPECT_EQ(coordinator->snapshot()->cloudConsentConfirmed, false);
    EXPECT_EQ(coordinator->message(),
              "Cloud processing consent needs review. LinkedIn data deletion remains available in Settings.");
    EXPECT_EQ(shared->receipt()->cloudAccessRestricted, true);
    ASSERT_TRUE(features->privacyTransport);
    EXPECT_EQ(coordinator->accountGeneration(), 2u);

    const auto after = features->calls.size();
    serviceAnswers(transport, 401, "cloud_consent_required");
    serviceAnswers(transport, 403, "device_revoked");
    EXPECT_EQ(features->calls.size(), after) << "callbacks of the replaced transport do nothing";

    // The privacy-only transport carries the new generation: its own report is handled again.
    features->privacyTransport->onCloudConsentLost();
    queue.runUntilIdle();
    EXPECT_EQ(coordinator->accountGeneration(), 3u);
    EXPECT_FALSE(coordinator->isRevoking());
}

TEST_F(AccountCoordinator, UnsavedRestrictionSaysSo) {
    acceptReceipt(receipt);
    storage->remove("paired-receipt-v1");
    serviceAnswers(*coordinator->transport(), 401, "cloud_consent_required");
    EXPECT_EQ(coordinator->message(),
              "Cloud processing is paused. LinkedIn deletion remains available now, but Tarvo could not save this "
              "restricted connection. Reconnect if needed after restarting.");
    EXPECT_FALSE(coordinator->isRevoking());
    EXPECT_TRUE(features->privacyTransport);
}

TEST_F(AccountCoordinator, ProfileAcceptanceUpdatesTheReceiptWhileConnected) {
    acceptReceipt(receipt);
    TarvoVuvoApp::TarvoProfileDocument document{"tarvo-profile-v1", receipt.snapshot};
    document.onboarding.version = 9;
    Platform::runToCompletion(queue, features->profileAcceptance(document));
    EXPECT_EQ(coordinator->snapshot()->version, 9);
    EXPECT_EQ(shared->receipt()->snapshot.version, 9);

    serviceAnswers(*coordinator->transport(), 401, "device_revoked");
    try {
        Platform::runToCompletion(queue, features->profileAcceptance(document));
        FAIL();
    } catch (const TarvoVuvoApp::TarvoManagedError& error) {
        EXPECT_EQ(error.kind(), Case::missingSession);
    }
}

TEST_F(AccountCoordinator, PreferencesTravelSignedOnceConnected) {
    acceptReceipt(receipt);
    service.on("POST /api/v1/app/preferences", 200, R"({"languages":["en"]})");
    EXPECT_EQ(Platform::runToCompletion(queue, features->preferencesSender(R"({"operation":"read"})")),
              R"({"languages":["en"]})");
    const auto sent = service.received("/api/v1/app/preferences");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("x-tarvo-device-id"), signer->deviceID());
    service.on("POST /api/v1/app/preferences", 409, R"({"error":"stale"})");
    EXPECT_THROW(Platform::runToCompletion(queue, features->preferencesSender("{}")), TarvoVuvoApp::TarvoManagedError);
}

TEST_F(AccountCoordinator, OnboardingHandOffsUseTheSessionAndTheirGeneration) {
    saveSession();
    Platform::runToCompletion(queue, coordinator->preparePreferences(0));
    EXPECT_EQ(features->preferencesOwner, std::string(base) + "|" + accountID);
    EXPECT_EQ(callsSince(0), (std::vector<std::string>{"preferences.configure", "preferences.reload"}));

    service.on("POST /api/auth/preferences", 200, R"({"ok":true})");
    EXPECT_EQ(Platform::runToCompletion(queue, features->preferencesSender(R"({"operation":"read"})")), R"({"ok":true})");
    EXPECT_EQ(service.received("/api/auth/preferences")[0].header("authorization"), "Bearer " + token("a1"));

    Platform::runToCompletion(queue, coordinator->prepareOnboardingLinkedIn(0));
    service.on("GET /api/auth/onboarding/linkedin", 200, R"({"schemaVersion":"v","connection":{}})");
    EXPECT_EQ(Platform::runToCompletion(queue, features->linkedInOperation(std::nullopt)).schemaVersion, "v");

    coordinator->setHasSavedSetup(true);
    coordinator->setCloudConsentAccepted(true);
    const auto lost = features->sessionLost;
    acceptReceipt(receipt); // the generation moves on
    lost();
    EXPECT_TRUE(coordinator->isReady()) << "a handler of an older generation does nothing";

    Platform::runToCompletion(queue, coordinator->prepareOnboardingLinkedIn(coordinator->accountGeneration()));
    features->sessionLost();
    EXPECT_FALSE(coordinator->hasSavedSetup());
    EXPECT_FALSE(coordinator->cloudConsentAccepted());
    EXPECT_EQ(coordinator->message(), "Your verification expired. Request a new code.");

    storage->remove("managed-account-session-v1");
    auto fresh = std::make_shared<TarvoManagedAccountCoordinator>(queue, background, std::shared_ptr<API>(makeAPI()), features);
    try {
        Platform::runToCompletion(queue, fresh->preparePreferences(0));
        FAIL();
    } catch (const TarvoVuvoApp::TarvoManagedError& error) {
        EXPECT_EQ(error.kind(), Case::missingSession);
    }
}

} // namespace
