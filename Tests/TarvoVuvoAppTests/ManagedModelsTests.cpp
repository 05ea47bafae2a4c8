#include "TarvoVuvoApp/Managed/TarvoManagedModels.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Platform/JSON.hpp"

namespace {

using namespace TarvoVuvoApp;

TarvoManagedReview validReview() {
    return TarvoManagedReview{
        .audience = "Founders of small B2B software firms",
        .targetRoles = {"Founder", "CEO"},
        .companyTraits = {"B2B SaaS"},
        .problems = {"Slow sales cycles"},
        .offer = "Positioning workshops",
        .expertise = {"Positioning", "Pricing", "Sales"},
        .differentiators = {},
        .editorialHypotheses = {},
        .confidentialityBoundaries = {},
        .targetCountries = std::vector<std::string>{"FR", "BE"},
    };
}

TEST(ManagedModels, TextIsNormalisedBeforeItIsMeasured) {
    EXPECT_EQ(normalizedManagedText(" \n a \t\u00a0 b\u2003 "), "a b");
    EXPECT_EQ(normalizedManagedText("   "), "");
}

TEST(ManagedModels, ReviewBoundsAreInclusiveAndCountCharactersAfterNormalisation) {
    using Edit = std::function<void(TarvoManagedReview&)>;
    const std::pair<Edit, bool> rows[] = {
        {[](auto&) {}, true},
        {[](auto& r) { r.audience = std::string(19, 'a'); }, false},
        {[](auto& r) { r.audience = std::string(20, 'a'); }, true},
        {[](auto& r) { r.audience = "  " + std::string(19, 'a') + "   \n"; }, false},
        {[](auto& r) { r.audience = std::string(18, 'a') + " \u00e9"; }, true},     // 20 user-perceived characters
        {[](auto& r) { r.audience = std::string(18, 'a') + "e\u0301"; }, false}, // 19: e + accent is one character
        {[](auto& r) { r.offer = std::string(9, 'o'); }, false},
        {[](auto& r) { r.offer = std::string(10, 'o'); }, true},
        {[](auto& r) { r.offer = std::string(2000, 'o'); }, true},
        {[](auto& r) { r.offer = std::string(2001, 'o'); }, false},
        {[](auto& r) { r.expertise = {"Positioning", "Pricing"}; }, false},
        {[](auto& r) { r.expertise = {"A1", "B1", "C1", "D1"}; }, true},
        {[](auto& r) { r.expertise = {"A1", "B1", "C1", "D1", "E1"}; }, false},
        {[](auto& r) { r.differentiators = std::vector<std::string>(7, "x"); }, false},
        {[](auto& r) { r.differentiators = {"d1", "d2", "d3", "d4", "d5", "d6"}; }, true},
        {[](auto& r) { r.editorialHypotheses = {"h1", "h2", "h3", "h4", "h5", "h6", "h7", "h8", "h9"}; }, false},
        {[](auto& r) { r.targetRoles = {"Head of  Sales", "Head of Sales"}; }, false},
        {[](auto& r) { r.targetRoles = {"Head of Sales", "head of sales"}; }, true},
        {[](auto& r) { r.targetRoles = {"Caf\u00e9 owner", "Cafe\u0301 owner"}; }, false},
        {[](auto& r) { r.targetRoles = {"Founder", "C"}; }, false},
        {[](auto& r) { r.targetRoles = {"Founder", "   "}; }, false},
        {[](auto& r) { r.targetRoles = {}; }, false},
        {[](auto& r) { r.problems = {std::string(101, 'p')}; }, false},
        {[](auto& r) { r.targetCountries = std::nullopt; }, true}, // countries are checked apart
    };
    int row = 0;
    for (const auto& [edit, valid] : rows) {
        auto review = validReview();
        edit(review);
        EXPECT_EQ(review.isValid(), valid) << "row " << row;
        ++row;
    }
}

TEST(ManagedModels, TargetCountriesMustBeAFewExactRegionCodes) {
    using Countries = std::optional<std::vector<std::string>>;
    const std::pair<Countries, bool> rows[] = {
        {std::nullopt, false},
        {std::vector<std::string>{}, true},
        {std::vector<std::string>{"FR", "DE", "US", "GB", "ES"}, true},
        {std::vector<std::string>{"FR", "DE", "US", "GB", "ES", "IT"}, false},
        {std::vector<std::string>{"FR", "FR"}, false},
        {std::vector<std::string>{"fr"}, false},
        {std::vector<std::string>{"XX"}, false},
        {std::vector<std::string>{"FRA"}, false},
    };
    for (const auto& [countries, valid] : rows) {
        auto review = validReview();
        review.targetCountries = countries;
        EXPECT_EQ(review.hasValidCountries(), valid) << (countries ? countries->size() : 99);
    }
}

TarvoManagedAccountSnapshot confirmedSnapshot() {
    const auto review = validReview();
    TarvoManagedAccountSnapshot snapshot;
    snapshot.status = "active";
    snapshot.positioningValidated = true;
    snapshot.exactOfferConfirmed = true;
    snapshot.icpDescription = review.audience;
    snapshot.targetRoles = review.targetRoles;
    snapshot.targetCompanyKeywords = review.companyTraits;
    snapshot.targetPains = review.problems;
    snapshot.commercialOffer = review.offer;
    snapshot.authorityTopics = review.expertise;
    snapshot.differentiators = review.differentiators;
    snapshot.editorialHypotheses = review.editorialHypotheses;
    snapshot.confidentialityBoundaries = review.confidentialityBoundaries;
    snapshot.targetCountries = review.targetCountries;
    return snapshot;
}

TEST(ManagedModels, TheConfirmedReviewNeedsBothConfirmationsAndAValidPositioning) {
    EXPECT_EQ(confirmedSnapshot().confirmedReview(), validReview());
    using Edit = std::function<void(TarvoManagedAccountSnapshot&)>;
    const Edit absent[] = {
        [](auto& s) { s.exactOfferConfirmed = std::nullopt; },
        [](auto& s) { s.positioningValidated = false; },
        [](auto& s) { s.differentiators = std::nullopt; },
        [](auto& s) { s.icpDescription = std::nullopt; },
        [](auto& s) { s.authorityTopics = std::vector<std::string>{"One", "Two"}; },
    };
    for (const auto& edit : absent) {
        auto snapshot = confirmedSnapshot();
        edit(snapshot);
        EXPECT_EQ(snapshot.confirmedReview(), std::nullopt);
    }
}

const char* proposalJSON = R"({
  "version": 3, "sourceFingerprint": "fp", "generatedAt": "2026-12-01",
  "target": {"value": "Founders", "evidenceRefs": ["e1"], "confidence": "high", "extra": 1},
  "targetRoles": {"value": ["Founder"], "evidenceRefs": ["e1", "e2"]},
  "targetCompanyTraits": {"value": ["B2B"], "evidenceRefs": []},
  "offer": {"value": "Workshops", "evidenceRefs": ["e2"], "rationale": null},
  "problemsSolved": {"value": ["Churn"], "evidenceRefs": ["e3"]},
  "expertiseTopics": {"value": ["A", "B", "C"], "evidenceRefs": ["e1"]},
  "differentiators": {"value": [], "evidenceRefs": []},
  "editorialHypotheses": {"value": [], "evidenceRefs": ["e4"]},
  "confidentialityBoundaries": {"value": [], "evidenceRefs": []}
})";

TEST(ManagedModels, ProposalsDecodeStrictlyAndCountDistinctEvidence) {
    const auto proposal = Platform::JSON::decodeBytes<TarvoManagedProposal>(proposalJSON);
    EXPECT_EQ(proposal.version, 3);
    EXPECT_EQ(proposal.target.confidence, "high");
    EXPECT_EQ(proposal.offer.rationale, std::nullopt);
    EXPECT_EQ(proposal.evidenceCount(), 4u);
    EXPECT_EQ(Platform::JSON::decode<TarvoManagedProposal>(Platform::JSON::encode(proposal)), proposal);

    const auto review = TarvoManagedReview::fromProposal(proposal);
    EXPECT_EQ(review.audience, "Founders");
    EXPECT_EQ(review.expertise, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(review.targetCountries, std::nullopt);

    auto value = Platform::JSON::parse(proposalJSON);
    value.erase("generatedAt");
    EXPECT_NO_THROW(Platform::JSON::decode<TarvoManagedProposal>(value));
    const std::function<void(Platform::JSON::Value&)> breaking[] = {
        [](auto& v) { v.erase("sourceFingerprint"); },
        [](auto& v) { v["target"].erase("evidenceRefs"); },
        [](auto& v) { v["targetRoles"]["value"] = "Founder"; },
        [](auto& v) { v["version"] = "3"; },
    };
    for (const auto& edit : breaking) {
        auto broken = Platform::JSON::parse(proposalJSON);
        edit(broken);
        EXPECT_THROW(Platform::JSON::decode<TarvoManagedProposal>(broken), Platform::JSON::DecodingError);
    }

    auto same = Platform::JSON::parse(proposalJSON);
    for (auto& field : same.items()) {
        if (field.value().is_object()) field.value()["evidenceRefs"] = {"same"};
    }
    EXPECT_EQ(Platform::JSON::decode<TarvoManagedProposal>(same).evidenceCount(), 1u);
}

TEST(ManagedModels, SnapshotsKeepOnlyWhatTheyHave) {
    const auto minimal = Platform::JSON::decodeBytes<TarvoManagedAccountSnapshot>(R"({"status":"pending","unknown":[1]})");
    EXPECT_EQ(Platform::JSON::write(Platform::JSON::encode(minimal)), R"({"status":"pending"})");
    EXPECT_THROW(Platform::JSON::decodeBytes<TarvoManagedAccountSnapshot>(R"({"version":1})"), Platform::JSON::DecodingError);
    EXPECT_THROW(Platform::JSON::decodeBytes<TarvoManagedAccountSnapshot>(R"({"status":"a","targetRoles":"x"})"),
                 Platform::JSON::DecodingError);

    // Absent, false and true stay three values.
    auto snapshot = confirmedSnapshot();
    snapshot.cloudConsentConfirmed = false;
    snapshot.positioningProposal = Platform::JSON::decodeBytes<TarvoManagedProposal>(proposalJSON);
    const auto again = Platform::JSON::decode<TarvoManagedAccountSnapshot>(Platform::JSON::encode(snapshot));
    EXPECT_EQ(again, snapshot);
    EXPECT_EQ(again.cloudConsentConfirmed, false);
    EXPECT_EQ(again.acceptedCloudConsentVersion, std::nullopt);
}

TEST(ManagedModels, PhasesCompareTheirEmail) {
    EXPECT_EQ(TarvoManagedPhase::codeRequested("a@b.co"), TarvoManagedPhase::codeRequested("a@b.co"));
    EXPECT_NE(TarvoManagedPhase::codeRequested("a@b.co"), TarvoManagedPhase::codeRequested("c@b.co"));
    EXPECT_NE(TarvoManagedPhase{TarvoManagedPhase::Case::ready}, TarvoManagedPhase{TarvoManagedPhase::Case::pairing});
}

} // namespace
