#include "TarvoVuvoApp/Managed/TarvoManagedAccountAPI.hpp"

#include <gtest/gtest.h>

#include "ManagedAccountFixture.hpp"
#include "Platform/JSON.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedOnboardingTypes.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedReceipt.hpp"

namespace {

using namespace ManagedFake;
using TarvoVuvoApp::TarvoManagedPairing;
using TarvoVuvoApp::TarvoManagedReceipt;

constexpr const char* startPath = "/api/v1/devices/pair/start";
constexpr const char* approvalPath = "/api/v1/devices/pair/native";
constexpr const char* completePath = "/api/v1/devices/pair/complete";
const std::string secret32(32, 's');

std::string startReply(const std::string& code = "PAIR-1", const std::string& secret = secret32, int lifetime = 600) {
    return Platform::JSON::write(
        Platform::JSON::Value{{"code", code}, {"pollSecret", secret}, {"expiresInSeconds", lifetime}});
}

class AccountPairing : public AccountTest {
protected:
    void SetUp() override {
        saveSession();
        service.on("POST " + std::string(startPath), 200, startReply());
        service.on("POST " + std::string(approvalPath), 200, R"({"ignored":true})");
        pollAnswers({"pending", "approved", "active"});
        service.on("POST /api/v1/devices/challenge", 200, R"({"nonce":")" + std::string(40, 'n') + R"(","expiresIn":60})");
        service.on("POST /api/v1/app/understanding/status", 200,
                   R"({"schemaVersion":"tarvo-understanding-v1","status":"ready","vazozerMode":"accessible_text"})");
    }

    // The poll answers in turn; the last one repeats.
    void pollAnswers(std::vector<std::string> statuses) {
        auto remaining = std::make_shared<std::vector<std::string>>(std::move(statuses));
        auto mutex = std::make_shared<std::mutex>();
        service.on("POST " + std::string(completePath), [remaining, mutex](const Received&) {
            std::lock_guard lock(*mutex);
            const std::string status = remaining->front();
            if (remaining->size() > 1) remaining->erase(remaining->begin());
            // The service may write the device id in upper case.
            return Answer{200, R"({"status":")" + status + R"(","deviceId":"0F8FAD5B-D9CB-469F-A165-70867728950E"})"};
        });
    }

    TarvoVuvoApp::TarvoManagedAccountSnapshot snapshot(bool active = false, bool consent = false) const {
        auto members = confirmedMembers();
        members["status"] = active ? "active" : "pending";
        members["cloudConsentConfirmed"] = consent;
        return Platform::JSON::decode<TarvoVuvoApp::TarvoManagedAccountSnapshot>(members);
    }
    TarvoManagedReceipt activate() { return api->activate(signer, snapshot(), false, true); }
    std::optional<TarvoManagedPairing> pending() const {
        const auto bytes = storage->read("pending-pairing-v1");
        if (!bytes) return std::nullopt;
        return TarvoManagedPairing::decode(*bytes);
    }
    std::vector<Platform::JSON::Value> approvals() const {
        std::vector<Platform::JSON::Value> bodies;
        for (const auto& request : service.received(approvalPath)) bodies.push_back(request.json());
        return bodies;
    }

    std::shared_ptr<FixedSigner> signer = std::make_shared<FixedSigner>();
};

TEST_F(AccountPairing, PairsAndKeepsAReceipt) {
    const auto receipt = activate();

    const auto start = service.received(startPath);
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].json(), Platform::JSON::Value({{"appVersion", "1.4.2"},
                                                      {"deviceId", signer->deviceID()},
                                                      {"osVersion", "Debian GNU/Linux 12 (bookworm)"},
                                                      {"publicKeyX963", Platform::base64Encode(signer->publicKey())}}));
    EXPECT_EQ(start[0].header("x-tarvo-device-id"), signer->deviceID());
    EXPECT_EQ(start[0].header("authorization"), std::nullopt);
    EXPECT_TRUE(start[0].header("x-tarvo-signature").has_value());

    const auto approval = service.received(approvalPath);
    ASSERT_EQ(approval.size(), 1u);
    EXPECT_EQ(approval[0].header("authorization"), "Bearer " + token("a1"));
    const auto body = approval[0].json();
    EXPECT_EQ(body["operation"], "activate");
    EXPECT_EQ(body["code"], "PAIR-1");
    EXPECT_EQ(body["cloudConsentAccepted"], true);
    EXPECT_EQ(body["cloudConsentVersion"], "core-v1-2026-08-26");
    EXPECT_EQ(body["macPermissions"], Platform::JSON::Value({"accessibility"}));
    EXPECT_EQ(body["macPermissionsAcknowledged"], true);
    EXPECT_EQ(body["vazozerMode"], "accessible_text");
    EXPECT_FALSE(body.contains("reuseExistingConsent"));

    const auto polls = service.received(completePath);
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_EQ(polls[0].json(), Platform::JSON::Value({{"deviceId", signer->deviceID()}, {"pollSecret", secret32}}));
    EXPECT_EQ(pauses, 2);

    EXPECT_EQ(receipt.apiHost, "app.tarvo.sh");
    EXPECT_EQ(receipt.consentVersion, "core-v1-2026-08-26");
    EXPECT_EQ(receipt.snapshot.status, "active");
    EXPECT_EQ(receipt.snapshot.cloudConsentConfirmed, true);
    EXPECT_EQ(receipt.cloudAccessRestricted, std::nullopt);
    EXPECT_EQ(api->receipt(), receipt);
    EXPECT_FALSE(pending());
}

TEST_F(AccountPairing, ResumesAfterACrashAtEachStep) {
    // Crash points: after the start was saved (approval lost), between the approval and its
    // record, and after the approval (polling not finished). Each new process resends the same
    // code and event id, and never starts a second attempt.
    const struct {
        const char* name;
        std::function<void()> crash;
        bool approvedAfterCrash;
        std::size_t approvalsOnResume;
    } cases[] = {
        {"approval failed", [this] { service.on("POST " + std::string(approvalPath), 502, "{}"); },
         false, 1},
        {"record of the approval lost", [this] { storage->failWrite("pending-pairing-v1", 2); },
         false, 1},
        {"still pending after the polls", [this] { pollAnswers({"pending"}); }, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage->remove("pending-pairing-v1");
        storage->remove("paired-receipt-v1");
        SetUp();
        const auto approvalsBefore = approvals().size();
        const auto startsBefore = service.received(startPath).size();
        c.crash();
        EXPECT_ANY_THROW(activate());
        ASSERT_TRUE(pending());
        EXPECT_EQ(pending()->approved, c.approvedAfterCrash);
        const auto attempt = *pending();

        SetUp();
        api = makeAPI();
        const auto receipt = activate();
        EXPECT_EQ(service.received(startPath).size(), startsBefore + 1) << "one attempt only";
        const auto sent = approvals();
        EXPECT_EQ(sent.size(), approvalsBefore + (c.approvedAfterCrash ? 1 : 1 + c.approvalsOnResume));
        for (std::size_t i = approvalsBefore; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i]["clientEventId"], attempt.activationEventID);
            EXPECT_EQ(sent[i]["code"], attempt.code);
        }
        EXPECT_FALSE(pending());
        EXPECT_EQ(api->receipt(), receipt);
    }
}

TEST_F(AccountPairing, FifteenWaitingAnswersLeaveThePairingPending) {
    pollAnswers({"approved"});
    EXPECT_EQ(managedError([&] { activate(); }), Case::pairingPending);
    EXPECT_EQ(service.received(completePath).size(), 15u);
    EXPECT_EQ(pauses, 15);
    EXPECT_TRUE(pending()->approved);
    EXPECT_FALSE(api->receipt());
}

TEST_F(AccountPairing, AttemptLeftByAnotherDeviceIsReplaced) {
    TarvoManagedPairing foreign{"11111111-2222-4333-8444-555555555555", "OLD", secret32,
                                Platform::Date::fromSecondsSince1970(start + 300), "old-event", false,
                                "core-v1-2026-08-26", true};
    storage->set("pending-pairing-v1", foreign.jsonBytes());

    const auto receipt = activate();
    EXPECT_EQ(receipt.deviceID, signer->deviceID());
    EXPECT_EQ(service.received(startPath).size(), 1u);
    EXPECT_EQ(approvals()[0]["code"], "PAIR-1");
    EXPECT_NE(approvals()[0]["clientEventId"], "old-event");
    EXPECT_FALSE(pending());
}

TEST_F(AccountPairing, ExpiredAttemptStartsAgain) {
    TarvoManagedPairing expired{signer->deviceID(), "OLD", secret32, Platform::Date::fromSecondsSince1970(start),
                                "old-event", false, "core-v1-2026-08-26", true};
    storage->set("pending-pairing-v1", expired.jsonBytes());
    activate();
    EXPECT_EQ(service.received(startPath).size(), 1u);
    EXPECT_EQ(approvals()[0]["code"], "PAIR-1");

    // The same attempt expiring between two polls ends the activation.
    storage->remove("paired-receipt-v1");
    TarvoManagedPairing approved{signer->deviceID(), "NEW", secret32, Platform::Date::fromSecondsSince1970(start + 1),
                                 "event", false, "core-v1-2026-08-26", true};
    storage->set("pending-pairing-v1", approved.jsonBytes());
    pollAnswers({"pending"});
    API::Options options{clock, [this](std::stop_token) { clock->advance(1); }, "1", "os"};
    API ticking(base, std::make_shared<LocalClient>(service), TarvoVuvoApp::TarvoManagedSessionStore(storage), options);
    EXPECT_EQ(managedError([&] { ticking.activate(signer, snapshot(), false, true); }), Case::pairingExpired);
}

TEST_F(AccountPairing, DeviceAlreadyActiveSkipsTheAttempt) {
    TarvoManagedPairing expired{signer->deviceID(), "OLD", secret32, Platform::Date::fromSecondsSince1970(start - 1),
                                "old-event", false, "core-v1-2026-08-26", false};
    storage->set("pending-pairing-v1", expired.jsonBytes());
    service.on("POST " + std::string(startPath), 409, R"({"error":{"code":"device_already_active"}})");
    activate();
    EXPECT_TRUE(service.received(approvalPath).empty());
    EXPECT_TRUE(service.received(completePath).empty());
    EXPECT_TRUE(api->receipt());
    EXPECT_FALSE(pending());
}

TEST_F(AccountPairing, StartRepliesAreChecked) {
    const struct {
        std::string body;
        bool accepted;
    } cases[] = {
        {startReply("C", std::string(32, 'x'), 1), true},
        {startReply("C", std::string(32, 'x'), 900), true},
        {startReply("C", std::string(31, 'x'), 600), false},
        {startReply("C", std::string(32, 'x'), 0), false},
        {startReply("C", std::string(32, 'x'), 901), false},
        {startReply("", std::string(32, 'x'), 600), false},
    };
    for (const auto& c : cases) {
        storage->remove("pending-pairing-v1");
        storage->remove("paired-receipt-v1");
        service.on("POST " + std::string(startPath), 200, c.body);
        if (c.accepted) {
            EXPECT_NO_THROW(activate()) << c.body;
        } else {
            EXPECT_EQ(managedError([&] { activate(); }), Case::invalidResponse) << c.body;
            EXPECT_FALSE(pending()) << c.body;
        }
    }
    service.on("POST " + std::string(startPath), 200, "{\"code\":");
    EXPECT_THROW(activate(), Platform::JSON::DecodingError);
}

TEST_F(AccountPairing, PollAnswersOtherThanWaitOrActiveAreRefused) {
    for (const char* answer : {R"({"status":"revoked"})", R"({"status":"active"})",
                               R"({"status":"active","deviceId":"11111111-2222-4333-8444-555555555555"})"}) {
        service.on("POST " + std::string(completePath), 200, answer);
        EXPECT_EQ(managedError([&] { activate(); }), Case::invalidResponse) << answer;
    }
    EXPECT_FALSE(api->receipt());
}

TEST_F(AccountPairing, ConsentAndReviewAreRequiredBeforeAnyRequest) {
    EXPECT_EQ(managedError([&] { api->activate(signer, snapshot(true, false), true, false); }), Case::consentRequired);
    EXPECT_EQ(managedError([&] { api->activate(signer, snapshot(false, true), true, true); }), Case::consentRequired);
    EXPECT_EQ(managedError([&] { api->activate(signer, snapshot(), false, false); }), Case::consentRequired);
    EXPECT_EQ(managedError([&] { api->activate(signer, {"pending"}, false, true); }), Case::invalidResponse);
    EXPECT_TRUE(service.received().empty());

    api->activate(signer, snapshot(true, true), true, false);
    const auto body = approvals().back();
    EXPECT_EQ(body["reuseExistingConsent"], true);
    EXPECT_FALSE(body.contains("cloudConsentAccepted"));
    EXPECT_FALSE(body.contains("cloudConsentVersion"));
}

TEST_F(AccountPairing, ResumedAttemptKeepsItsConsentVersion) {
    TarvoManagedPairing older{signer->deviceID(), "OLD", secret32, Platform::Date::fromSecondsSince1970(start + 60),
                              "event", false, "core-v0", false};
    storage->set("pending-pairing-v1", older.jsonBytes());
    EXPECT_EQ(managedError([&] { activate(); }), Case::consentRequired);
    EXPECT_TRUE(service.received().empty());
}

TEST_F(AccountPairing, LostDeviceAtTheServiceCheckKeepsNoReceipt) {
    service.on("POST /api/v1/app/understanding/status", 401, R"({"error":"device_revoked"})");
    EXPECT_EQ(managedError([&] { activate(); }), Case::server);
    EXPECT_FALSE(api->receipt());
    EXPECT_TRUE(pending()) << "the attempt stays for the next activation";
}

TEST_F(AccountPairing, InvalidationDuringPollingStopsWithoutWriting) {
    pollAnswers({"pending"});
    API::Options options{clock, {}, "1", "os"};
    std::unique_ptr<API> session;
    options.sleep = [&](std::stop_token) { session->invalidateInFlightOperations(); };
    session = std::make_unique<API>(base, std::make_shared<LocalClient>(service),
                                    TarvoVuvoApp::TarvoManagedSessionStore(storage), options);
    EXPECT_THROW(session->activate(signer, snapshot(), false, true), Platform::CancellationError);
    EXPECT_EQ(service.received(completePath).size(), 2u) << "the answer after the invalidation is dropped";
    EXPECT_FALSE(session->receipt());
}

class AccountReceipt : public AccountPairing {
protected:
    void SetUp() override {
        AccountPairing::SetUp();
        saved = activate();
    }
    TarvoManagedReceipt saved;
};

TEST_F(AccountReceipt, RevocationMatchesThePairingNotTheSnapshot) {
    auto other = saved;
    other.snapshot.status = "pending";
    other.cloudAccessRestricted = true;
    const auto before = api->operationGeneration();
    api->revokeReceipt(other);
    EXPECT_FALSE(api->receipt());
    api->revokeReceipt(saved);
    EXPECT_EQ(api->operationGeneration(), before + 2);

    saved = activate();
    auto later = saved;
    later.completedAt = later.completedAt.addingSeconds(1);
    api->revokeReceipt(later);
    EXPECT_TRUE(api->receipt());
}

TEST_F(AccountReceipt, RestrictionAndProfileUpdatesKeepThePairing) {
    const auto generation = api->operationGeneration();
    api->restrictCloudReceipt(saved, generation);
    EXPECT_EQ(api->receipt()->cloudAccessRestricted, true);

    TarvoVuvoApp::TarvoProfileDocument document{"tarvo-profile-v1", snapshot(true, true)};
    document.onboarding.version = 4;
    api->persistProfile(document, saved, generation);
    const auto updated = *api->receipt();
    EXPECT_EQ(updated.snapshot.version, 4);
    EXPECT_EQ(updated.cloudAccessRestricted, true);
    EXPECT_EQ(updated.completedAt, saved.completedAt);

    EXPECT_THROW(api->persistProfile(document, saved, generation + 1), Platform::CancellationError);
    auto invalid = document;
    invalid.schemaVersion = "other";
    EXPECT_EQ(managedError([&] { api->persistProfile(invalid, saved, generation); }), Case::invalidResponse);

    auto stranger = saved;
    stranger.deviceID = "someone-else";
    EXPECT_EQ(managedError([&] { api->restrictCloudReceipt(stranger, generation); }), Case::identityUnavailable);
    EXPECT_EQ(managedError([&] { api->persistProfile(document, stranger, generation); }), Case::invalidResponse);
}

TEST_F(AccountReceipt, DamagedReceiptIsReportedAndKept) {
    storage->set("paired-receipt-v1", R"({"deviceID":1})");
    EXPECT_EQ(managedError([&] { api->receipt(); }), Case::invalidResponse);
    EXPECT_EQ(storage->read("paired-receipt-v1"), R"({"deviceID":1})");
}

} // namespace
