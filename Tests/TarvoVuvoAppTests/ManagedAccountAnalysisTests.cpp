#include "TarvoVuvoApp/Managed/TarvoManagedAccountAPI.hpp"

#include <gtest/gtest.h>

#include "ManagedAccountFixture.hpp"
#include "Platform/JSON.hpp"

namespace {

using namespace ManagedFake;
using TarvoVuvoApp::TarvoManagedProposal;

constexpr const char* path = "/api/auth/onboarding";
constexpr const char* site = "https://acme.example/";

std::string analysisReply(const std::string& state, bool withProposal = false) {
    Platform::JSON::Value onboarding{{"status", "pending"}, {"analysisState", state}};
    if (withProposal) onboarding["positioningProposal"] = Platform::JSON::encode(TarvoManagedProposal{});
    return Platform::JSON::write(
        Platform::JSON::Value{{"onboarding", onboarding}, {"analysis", {{"reservationState", "reserved"}}}});
}

class AccountAnalysis : public AccountTest {
protected:
    void SetUp() override { saveSession(); }

    std::vector<std::string> startEventIDs() const {
        std::vector<std::string> ids;
        for (const auto& request : service.received(path)) {
            if (request.method == "POST") ids.push_back(request.json()["clientEventId"].get<std::string>());
        }
        return ids;
    }
};

TEST_F(AccountAnalysis, StartNeedsConsentAndOneValidSource) {
    EXPECT_EQ(managedError([&] { api->analyze("", site, false); }), Case::consentRequired);
    EXPECT_EQ(managedError([&] { api->analyze("  \n", " ", true); }), Case::invalidWebsite);
    EXPECT_EQ(managedError([&] { api->analyze("https://elsewhere.example/in/x", site, true); }), Case::invalidLinkedIn);
    EXPECT_EQ(managedError([&] { api->analyze("", "not a site", true); }), Case::invalidWebsite);
    EXPECT_TRUE(service.received().empty());
}

TEST_F(AccountAnalysis, StartBodySendsAnAbsentSourceAsNull) {
    service.on("POST " + std::string(path), 200, analysisReply("running"));
    api->analyze(" \t", " https://acme.example ", true);

    const auto sent = service.received(path);
    ASSERT_EQ(sent.size(), 1u);
    const auto body = sent[0].json();
    EXPECT_TRUE(body["linkedinProfileUrl"].is_null());
    EXPECT_EQ(body["websiteUrl"], site);
    EXPECT_EQ(body["operation"], "start_analysis");
    EXPECT_EQ(body["publicResearchAuthorized"], true);
    EXPECT_EQ(body["publicResearchDisclosureVersion"], "onboarding-public-research-grow-v2");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + token("a1"));
}

TEST_F(AccountAnalysis, RetriesOfTheSameSourcesResendTheSameEvent) {
    // Failures and degraded or running outcomes keep the pending start; only a proposal ends it.
    service.on("POST " + std::string(path), 503, "{}");
    EXPECT_EQ(managedError([&] { api->analyze("", site, true); }), Case::server);
    service.on("POST " + std::string(path), 200, analysisReply("provider_degraded"));
    api->analyze("", site, true);
    service.on("POST " + std::string(path), 200, analysisReply("running"));
    api->analyze("", site, true);

    auto ids = startEventIDs();
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(ids[1], ids[2]);
    EXPECT_EQ(savedSession()->pendingAnalysisEventID, ids[0]);

    // Another process resumes from the keychain record alone.
    api = makeAPI();
    api->analyze("", site, true);
    EXPECT_EQ(startEventIDs().back(), ids[0]);

    api->analyze("", "https://other.example", true);
    EXPECT_NE(startEventIDs().back(), ids[0]);
    EXPECT_EQ(savedSession()->pendingAnalysisEventID, startEventIDs().back());

    service.on("POST " + std::string(path), 200, analysisReply("proposal_ready", true));
    api->analyze("", "https://other.example", true);
    EXPECT_EQ(savedSession()->pendingAnalysisEventID, std::nullopt);
    EXPECT_EQ(savedSession()->pendingAnalysisInput, std::nullopt);
    const auto settled = startEventIDs().back();
    api->analyze("", "https://other.example", true);
    EXPECT_NE(startEventIDs().back(), settled);
}

TEST_F(AccountAnalysis, UnknownOrIncompleteOutcomesAreRefused) {
    for (const auto& body : {analysisReply("proposal_ready", false), analysisReply("finished"),
                             std::string(R"({"onboarding":{"status":"pending"}})")}) {
        service.on("POST " + std::string(path), 200, body);
        EXPECT_EQ(managedError([&] { api->analyze("", site, true); }), Case::invalidResponse) << body;
    }
    service.on("POST " + std::string(path), 200, R"({"onboarding":{"status":"pending","analysisState":"running"},"analysis":{"reservationState":3}})");
    EXPECT_THROW(api->analyze("", site, true), Platform::JSON::DecodingError);
}

TEST_F(AccountAnalysis, ObservationPausesThenReads) {
    service.on("GET " + std::string(path), 200, analysisReply("running"));
    EXPECT_EQ(api->observeAnalysis().analysisState, "running");
    EXPECT_EQ(pauses, 1);

    API::Options options{clock, {}, "1", "os"};
    std::unique_ptr<API> invalidated;
    options.sleep = [&](std::stop_token) { invalidated->invalidateInFlightOperations(); };
    invalidated = std::make_unique<API>(base, std::make_shared<LocalClient>(service),
                                        TarvoVuvoApp::TarvoManagedSessionStore(storage), options);
    EXPECT_THROW(invalidated->observeAnalysis(), Platform::CancellationError);
    EXPECT_EQ(service.received(path).size(), 1u) << "nothing is read after the invalidation";
}

class AccountConfirmation : public AccountAnalysis {
protected:
    TarvoManagedProposal proposal() const {
        TarvoManagedProposal proposal;
        proposal.version = 7;
        proposal.sourceFingerprint = "fp-7";
        return proposal;
    }
    std::string confirmedReply(const TarvoVuvoApp::TarvoManagedReview& review) const {
        auto onboarding = confirmedMembers(review);
        onboarding["status"] = "pending";
        return snapshotReply(onboarding);
    }
    std::vector<Platform::JSON::Value> bodies() const {
        std::vector<Platform::JSON::Value> result;
        for (const auto& request : service.received(path)) result.push_back(request.json());
        return result;
    }
};

TEST_F(AccountConfirmation, SameContentKeepsItsEventAndChangedContentGetsANewOne) {
    const auto review = validReview();
    service.on("POST " + std::string(path), 500, "{}");
    EXPECT_EQ(managedError([&] { api->confirm(proposal(), review); }), Case::server);
    service.on("POST " + std::string(path), 200, confirmedReply(review));
    EXPECT_TRUE(api->confirm(proposal(), review).confirmedReview());
    api->confirm(proposal(), review);

    auto changed = review;
    changed.expertise[2] = "fleet telemetry";
    service.on("POST " + std::string(path), 200, confirmedReply(changed));
    api->confirm(proposal(), changed);

    const auto sent = bodies();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0]["clientEventId"], sent[1]["clientEventId"]);
    EXPECT_EQ(sent[1]["clientEventId"], sent[2]["clientEventId"]);
    EXPECT_NE(sent[2]["clientEventId"], sent[3]["clientEventId"]);
    EXPECT_FALSE(sent[0].contains("targetCountries"));
    EXPECT_EQ(sent[0]["proposalVersion"], 7);
    EXPECT_EQ(sent[0]["authorityTopics"], Platform::JSON::Value(review.expertise));
    EXPECT_EQ(sent[0]["icpDescription"], review.audience);
    EXPECT_TRUE(storage->has("pending-confirmation-v1"));
}

TEST_F(AccountConfirmation, CountriesMustComeBackInTheSameOrder) {
    auto review = validReview();
    review.targetCountries = std::vector<std::string>{"FR", "BE"};
    auto reordered = review;
    reordered.targetCountries = std::vector<std::string>{"BE", "FR"};
    service.on("POST " + std::string(path), 200, confirmedReply(reordered));
    EXPECT_EQ(managedError([&] { api->confirm(proposal(), review); }), Case::invalidResponse);
    EXPECT_EQ(bodies()[0]["targetCountries"], Platform::JSON::Value({"FR", "BE"}));

    // Without countries of its own, a review accepts whatever the account holds.
    EXPECT_TRUE(api->confirm(proposal(), validReview()).confirmedReview());
}

TEST_F(AccountConfirmation, InvalidReviewsAndUnconfirmedRepliesAreRefused) {
    auto invalid = validReview();
    invalid.expertise = {"one"};
    EXPECT_EQ(managedError([&] { api->confirm(proposal(), invalid); }), Case::invalidResponse);
    EXPECT_TRUE(service.received().empty());
    EXPECT_FALSE(storage->has("pending-confirmation-v1"));

    service.on("POST " + std::string(path), 200, snapshotReply({{"status", "pending"}}));
    EXPECT_EQ(managedError([&] { api->confirm(proposal(), validReview()); }), Case::invalidResponse);
}

TEST_F(AccountConfirmation, AnUnreadablePendingRecordStopsBeforeSending) {
    storage->set("pending-confirmation-v1", R"({"fingerprint":1})");
    EXPECT_EQ(managedError([&] { api->confirm(proposal(), validReview()); }), Case::invalidResponse);
    EXPECT_TRUE(service.received().empty());
}

} // namespace
