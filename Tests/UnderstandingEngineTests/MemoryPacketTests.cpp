#include <algorithm>

#include <gtest/gtest.h>

#include "MemoryFixtures.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/Memory/MemoryPacket.hpp"

namespace {

using namespace MemoryTesting;
namespace JSON = Platform::JSON;
using Tokens = std::set<std::string>;

TEST(MemoryPacketTokensTest, DistinctiveTokensFollowTheirRules) {
    const std::vector<std::pair<std::string, Tokens>> cases{
        {"Deploy to Kubernetes today.", {"Kubernetes"}},
        {"Ticket 12345 and build 2.0", {"12345"}},
        {"open smb://Share", {"smb://share"}},
        {"Mail Bob@Example.com now", {"bob@example.com"}},
        {"Kubernetes opens the text", {}},
        {"Done. Kubernetes after a full stop", {}},
        {"in Rome today", {}},
        {"near the Grand-Place square", {"Grand-Place"}},
        {"using Node.js daily", {}},
        {"ACME-Corp rollout", {}},
        {"the ACME-Corp rollout", {"ACME-Corp"}},
        {" \n ,;!? ", {}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(MemoryPacketBuilder::distinctiveTokens(text), expected) << text;
    }
}

MemoryClaimView view(int analysis, std::string claimID, std::vector<std::string> quotes,
                     ClaimKind kind = ClaimKind::result, MemoryClaimDisposition disposition = MemoryClaimDisposition::active,
                     std::string text = "Claim", int context = 1) {
    std::vector<SourceCitation> citations;
    for (auto& quote : quotes) citations.push_back(SourceCitation{.observationID = uuid(analysis), .evidenceID = "e1", .quote = quote});
    const MemoryClaimRef reference{MemoryReportRef{uuid(analysis), contextID(context), "v"}, claimID};
    return MemoryClaimView{MemoryClaimRecord{reference, memoryClaim(claimID, kind, std::move(text), std::move(citations)), {}},
                           disposition};
}

std::vector<GroundedFact> factsQuoting(std::vector<std::string> quotes) {
    std::vector<SourceCitation> citations;
    for (auto& quote : quotes) citations.push_back(SourceCitation{.observationID = uuid(1), .evidenceID = "e1", .quote = quote});
    return {GroundedFact{"f1", "s1", memoryClaim("f1", ClaimKind::result, "Fact", std::move(citations))}};
}

std::vector<std::string> aliasesAndReasons(const MemoryPacket& packet) {
    std::vector<std::string> result;
    for (const auto& claim : packet.claims) result.push_back(claim.alias + "=" + claim.reference.claimID);
    for (const auto& omission : packet.omissions) result.push_back(omission.reference.claimID + ":" + omission.reason);
    return result;
}

TEST(MemoryPacketTest, PromptObjectAndMeasuredSizeHaveTheirFixedForm) {
    MemoryPacket packet;
    const auto reference = view(1, "c1", {}).record.reference;
    MemoryPacketClaim claim{.alias = "m1", .reference = reference, .group = "g1", .kind = ClaimKind::decision,
                            .status = ClaimStatus::reported, .text = "a/b"};
    packet.groups.push_back({"g1", reference.report, {"m1"}, 1, 2});
    packet.claims.push_back(claim);
    for (const auto* alias : {"h2", "h10", "h1"}) {
        packet.humanAssertions.emplace(alias, HumanAssertion{uuid(5), alias, Platform::Date::fromSecondsSince1970(0.25), {{}, uuid(5)}});
    }
    packet.omissions.resize(3, MemoryPacketOmission{reference, "bytes"});
    packet.deferredGroups.push_back(reference.report);

    const auto object = packet.encoded();
    EXPECT_EQ(JSON::write(object["claims"][0], {.keys = JSON::KeyOrder::sorted, .slashes = JSON::Slashes::raw}),
              R"({"alias":"m1","capturedFrom":null,"capturedTo":null,"citationTextIDs":[],"disposition":"active",)"
              R"("group":"g1","humanAssertion":null,"kind":"decision","status":"reported","supersedes":[],"text":"a/b","uncertainty":null})");
    EXPECT_EQ(object["humanAssertions"][1]["alias"], "h10");
    EXPECT_EQ(object["humanAssertions"][0]["createdAt"], "1970-01-01T00:00:00.250Z");
    EXPECT_EQ(object["humanAssertions"][0]["provenance"], "humanAssertion");
    EXPECT_EQ(object["omittedClaims"], 3);
    EXPECT_EQ(object["deferredGroups"], 1);

    const auto measured = packet.measuredSize();
    auto without = object;
    without["omittedClaims"] = 0;
    without["deferredGroups"] = 0;
    EXPECT_EQ(measured, static_cast<std::int64_t>(JSON::write(without, {.keys = JSON::KeyOrder::sorted}).size()));
    EXPECT_NE(JSON::write(without, {.keys = JSON::KeyOrder::sorted}).find(R"("text":"a\/b")"), std::string::npos);

    const auto stored = JSON::encode(packet.claims[0]);
    EXPECT_FALSE(stored.contains("uncertainty") || stored.contains("capturedFrom") || stored.contains("humanAssertionAlias"));
    packet.utf8Bytes = measured;
    EXPECT_EQ(JSON::encode(JSON::decode<MemoryPacket>(JSON::encode(packet))), JSON::encode(packet));
    auto broken = JSON::encode(packet);
    broken.erase("utf8Bytes");
    EXPECT_THROW((void)JSON::decode<MemoryPacket>(broken), JSON::DecodingError);

    MemoryPacket empty;
    empty.groups = packet.groups;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.measuredSize(), 0);
}

TEST(MemoryPacketBuilderTest, RanksReportsAndClaimsAndRecordsEveryOmission) {
    MemorySnapshot snapshot;
    snapshot.claims = {
        view(3, "c1", {"Budget"}),                                   // report 3: one text match
        view(2, "a", {"nothing"}),                                   // report 2: rest tier
        view(2, "b", {"other"}, ClaimKind::openQuestion),            // report 2: question tier
        view(2, "c", {"Budget", "Budget"}),                          // report 2: two text matches
        view(2, "d", {"Budget"}),                                    // report 2: one text match
        view(2, "p", {"Budget"}, ClaimKind::result, MemoryClaimDisposition::pendingHumanReview),
        view(4, "z", {"unrelated"}),                                 // report 4: score 0
    };
    const auto packet = MemoryPacketBuilder::build(snapshot, factsQuoting({"Budget"}));
    EXPECT_EQ(aliasesAndReasons(packet), (std::vector<std::string>{"m1=c", "m2=d", "m3=b", "m4=a", "m5=c1", "p:pendingHumanReview"}));
    ASSERT_EQ(packet.groups.size(), 2u);
    EXPECT_EQ(packet.groups[0].id, "g1");
    EXPECT_EQ(packet.groups[0].matchedTexts, 3);
    EXPECT_EQ(packet.claims[0].citationTextIDs, std::vector<std::string>{"mq1"});
    EXPECT_EQ(packet.citationTexts.size(), 3u);
    EXPECT_EQ(packet.utf8Bytes, packet.measuredSize());

    const auto empty = MemoryPacketBuilder::build(snapshot, factsQuoting({}));
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.utf8Bytes, 0);
    EXPECT_EQ(empty.omissions.size(), 1u);
}

TEST(MemoryPacketBuilderTest, EqualCandidatesFollowATotalOrderWhateverTheSnapshotOrder) {
    // Same score; analyses 5 and 6, and two contexts of analysis 5.
    std::vector<MemoryClaimView> views{view(6, "x", {"Budget"}), view(5, "y", {"Budget"}, ClaimKind::result,
                                                                          MemoryClaimDisposition::active, "Claim", 2),
                                       view(5, "w", {"Budget"}, ClaimKind::result, MemoryClaimDisposition::active, "Claim", 1)};
    std::string first;
    std::sort(views.begin(), views.end(), [](const auto& a, const auto& b) { return a.record.reference.claimID < b.record.reference.claimID; });
    do {
        MemorySnapshot snapshot;
        snapshot.claims = views;
        const auto packet = MemoryPacketBuilder::build(snapshot, factsQuoting({"Budget"}));
        const auto text = JSON::write(JSON::encode(packet), {.keys = JSON::KeyOrder::sorted});
        if (first.empty()) first = text;
        EXPECT_EQ(text, first);
        EXPECT_EQ(aliasesAndReasons(packet), (std::vector<std::string>{"m1=w", "m2=y", "m3=x"}));
    } while (std::next_permutation(views.begin(), views.end(), [](const auto& a, const auto& b) {
        return a.record.reference.claimID < b.record.reference.claimID;
    }));
}

TEST(MemoryPacketBuilderTest, MandatoryContextThatDoesNotFitDefersTheWholeGroup) {
    MemorySnapshot snapshot;
    snapshot.claims = {view(1, "a", {"Budget"}), view(1, "b", {"other"}, ClaimKind::result, MemoryClaimDisposition::active,
                                                        "Divergence: " + std::string(400, 'x')),
                       view(2, "c", {"Budget"})};
    MemoryPacketBounds bounds;
    bounds.maximumBytes = 400;
    const auto packet = MemoryPacketBuilder::build(snapshot, factsQuoting({"Budget"}), bounds);
    EXPECT_EQ(aliasesAndReasons(packet),
              (std::vector<std::string>{"m1=c", "a:deferredMandatoryContext", "b:deferredMandatoryContext"}));
    ASSERT_EQ(packet.groups.size(), 1u);
    EXPECT_EQ(packet.groups[0].id, "g2");
    EXPECT_EQ(packet.deferredGroups.size(), 1u);
    EXPECT_LE(packet.utf8Bytes, 400);

    bounds = MemoryPacketBounds{};
    bounds.maximumGroups = 1;
    const auto limited = MemoryPacketBuilder::build(snapshot, factsQuoting({"Budget"}), bounds);
    EXPECT_EQ(aliasesAndReasons(limited), (std::vector<std::string>{"m1=a", "m2=b", "c:groups"}));
    bounds.maximumGroups = 16;
    bounds.maximumClaims = 1;
    const auto fewClaims = MemoryPacketBuilder::build(snapshot, factsQuoting({"Budget"}), bounds);
    EXPECT_EQ(aliasesAndReasons(fewClaims),
              (std::vector<std::string>{"m1=c", "a:deferredMandatoryContext", "b:deferredMandatoryContext"}));
}

TEST(MemoryPacketBuilderTest, CorrectionsSupersessionAndCaptureTimesAreCarried) {
    auto superseding = view(1, "new", {"Budget"});
    superseding.record.claim.supersedes = {"old", "elsewhere"};
    auto old = view(1, "old", {"Budget", "Budget approved"});
    MemorySnapshot snapshot;
    snapshot.claims = {superseding, old, view(1, "fix", {"misc"})};
    const auto target = snapshot.claims[2].record.reference;
    snapshot.corrections.push_back(HumanCorrection{HumanAssertion{uuid(9), "Really", {}, {{}, uuid(9)}}, target, {},
                                                   HumanCorrection::State::active, std::nullopt});
    const auto date = Platform::Date::fromSecondsSince1970(100);
    const auto packet = MemoryPacketBuilder::build(snapshot, factsQuoting({"Budget"}), {},
                                                   [&](const SourceCitation&) { return std::optional(date); });
    // "new" and "old" have equal scores and rank by claim id; "fix" is mandatory context.
    EXPECT_EQ(aliasesAndReasons(packet), (std::vector<std::string>{"m1=new", "m2=old", "m3=fix"}));
    EXPECT_TRUE(packet.claims[0].supersedes.empty()); // "old" was admitted after it
    EXPECT_EQ(packet.claims[2].humanAssertionAlias, "h1");
    EXPECT_EQ(packet.humanAssertions.at("h1").text, "Really");
    EXPECT_EQ(packet.claims[1].citationTextIDs, (std::vector<std::string>{"mq1", "mq2"}));
    EXPECT_EQ(packet.claims[0].capturedFrom, date);
    EXPECT_EQ(packet.claims[0].capturedTo, date);
    EXPECT_FALSE(MemoryPacketBuilder::build(snapshot, factsQuoting({"Budget"})).claims[0].capturedFrom);
}

} // namespace
