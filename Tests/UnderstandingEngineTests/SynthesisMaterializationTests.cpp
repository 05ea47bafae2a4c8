#include <gtest/gtest.h>

#include "Platform/JSON.hpp"
#include "SmallContexts.hpp"
#include "UnderstandingEngine/GroundedUnderstandingFacts.hpp"
#include "UnderstandingEngine/ReportValidator.hpp"

namespace UnderstandingEngine {
namespace {

using namespace UnderstandingEngineTesting;
namespace Facts = GroundedUnderstandingFacts;
using ExplanationStatus = SynthesisContradictionExplanation::Status;
using AssessmentStatus = SynthesisContradictionAssessment::Status;

SessionContext sampleContext() {
    return context({observation(1, {reference("e1"), reference("e2"), reference("e3")})},
                   {evidence("e1", "Deploy the build to staging."), evidence("e2", "The tests pass."),
                    evidence("e3", "Bob: the deploy failed.")});
}

// F1 observed (e1), F2 observed (e2, and e1 again), F3 reported (e3), F4 inferred (e1), F5 a
// limitation with an observation citation only.
std::vector<GroundedFact> sampleFacts() {
    const std::vector<FactSource> sources{
        FactSource{"c1", uuid(1), "e1", std::nullopt, "Deploy the build to staging."},
        FactSource{"c2", uuid(1), "e2", std::nullopt, "The tests pass."},
        FactSource{"c3", uuid(1), "e3", std::nullopt, "Bob: the deploy failed."},
        FactSource{"o1", uuid(1), std::nullopt, std::nullopt, std::nullopt},
    };
    const auto fact = [](std::string id, ClaimKind kind, ClaimStatus status, std::vector<ProposedFactCitation> cited,
                         std::optional<std::string> uncertainty = std::nullopt) {
        return ProposedFact{std::move(id), "s1", kind, status, "A statement.", std::move(uncertainty), std::move(cited), {}};
    };
    return Facts::resolve(
        {fact("F1", ClaimKind::action, ClaimStatus::observed, {{"c1", "Deploy the build"}}),
         fact("F2", ClaimKind::result, ClaimStatus::observed, {{"c2", "The tests pass."}, {"c1", "Deploy the build"}}),
         fact("F3", ClaimKind::result, ClaimStatus::reported, {{"c3", "the deploy failed."}}),
         fact("F4", ClaimKind::result, ClaimStatus::inferred, {{"c1", "staging"}}, "Not shown."),
         fact("F5", ClaimKind::limitation, ClaimStatus::unknown, {{"o1", std::nullopt}}, "Unseen.")},
        sources, sampleContext());
}

UnderstandingSynthesisClaim claim(std::string id, ClaimKind kind, ClaimStatus status, std::vector<std::string> factIDs,
                                  std::optional<std::string> uncertainty = std::nullopt) {
    return UnderstandingSynthesisClaim{std::move(id), kind, status, "Text.", std::move(uncertainty), std::move(factIDs), {}};
}

SynthesisContradiction contradiction(std::vector<std::string> left, std::vector<std::string> right,
                                     ExplanationStatus status = ExplanationStatus::notEstablished,
                                     std::optional<std::string> text = std::nullopt,
                                     std::vector<std::string> explanationFacts = {}) {
    return SynthesisContradiction{std::move(left), std::move(right), "Tests pass but the deploy failed.",
                                  SynthesisContradictionExplanation{status, std::move(text), std::move(explanationFacts)}};
}

// Episode E: subject from F1, claims from F2 and F3, no contradiction.
UnderstandingSynthesis sampleSynthesis() {
    UnderstandingSynthesis synthesis;
    synthesis.contextID = uuid(200);
    synthesis.episodes.push_back(UnderstandingSynthesisEpisode{
        "E",
        claim("subject", ClaimKind::subject, ClaimStatus::observed, {"F1"}),
        {claim("tests", ClaimKind::result, ClaimStatus::observed, {"F2", "F1", "F2"}),
         claim("failure", ClaimKind::result, ClaimStatus::reported, {"F3"})},
        SynthesisContradictionAssessment{AssessmentStatus::noContradictionIdentified, {}}});
    return synthesis;
}

std::string refusal(const UnderstandingSynthesis& synthesis, bool requireAssessments = true,
                    std::optional<std::string>* identifier = nullptr) {
    try {
        Facts::materialize(synthesis, sampleFacts(), sampleContext(), requireAssessments);
    } catch (const GroundedUnderstandingFactsError& error) {
        if (identifier) *identifier = error.identifier();
        return error.code();
    }
    return "<accepted>";
}

TEST(SynthesisMaterializationTest, ClaimsCarryTheFirstOfEachExactCitation) {
    const auto report = Facts::materialize(sampleSynthesis(), sampleFacts(), sampleContext(), true);
    ASSERT_EQ(report.episodes.size(), 1u);
    const auto& tests = report.episodes[0].claims[0];
    ASSERT_EQ(tests.citations.size(), 2u);
    EXPECT_EQ(tests.citations[0].quote, "The tests pass.");
    EXPECT_EQ(tests.citations[1].quote, "Deploy the build");
    EXPECT_EQ(report.episodes[0].subject.kind, ClaimKind::subject);
}

TEST(SynthesisMaterializationTest, ContradictionsBecomeExplicitClaims) {
    auto synthesis = sampleSynthesis();
    synthesis.episodes[0].claims.push_back(claim("E-contradiction-1-limit", ClaimKind::result, ClaimStatus::observed, {"F2"}));
    synthesis.episodes[0].contradictionAssessment = SynthesisContradictionAssessment{
        AssessmentStatus::contradictionsIdentified,
        {contradiction({"F2"}, {"F3"}),
         contradiction({"F2"}, {"F3"}, ExplanationStatus::inferred, "A stale build.", {"F2"})}};
    const auto report = Facts::materialize(synthesis, sampleFacts(), sampleContext(), true);
    const auto& claims = report.episodes[0].claims;
    ASSERT_EQ(claims.size(), 6u);
    EXPECT_EQ(claims[3].id, "E-contradiction-1-limit-2");
    EXPECT_EQ(claims[3].kind, ClaimKind::limitation);
    EXPECT_EQ(claims[3].status, ClaimStatus::unknown);
    EXPECT_EQ(claims[3].text,
              "Divergence: Tests pass but the deploy failed. The cause of this divergence is not established by the sources.");
    EXPECT_EQ(claims[3].citations.size(), 3u); // F2's two, then F3's
    EXPECT_EQ(claims[4].id, "E-contradiction-2-limit");
    EXPECT_EQ(claims[5].id, "E-contradiction-2-explanation");
    EXPECT_EQ(claims[5].text, "Hypothetical explanation: A stale build.");
    EXPECT_EQ(claims[5].status, ClaimStatus::inferred);
    EXPECT_EQ(claims[5].uncertainty, "This explanation remains a hypothesis; its causality is not established.");

    // A reported explanation: the limitation then the claim, no uncertainty.
    synthesis.episodes[0].contradictionAssessment->contradictions = {
        contradiction({"F2"}, {"F3"}, ExplanationStatus::reported, "Bob says so.", {"F3"})};
    const auto reported = Facts::materialize(synthesis, sampleFacts(), sampleContext(), true);
    EXPECT_EQ(reported.episodes[0].claims.back().text, "Reported explanation: Bob says so.");
    EXPECT_EQ(reported.episodes[0].claims.back().uncertainty, std::nullopt);
    // An established explanation alone.
    synthesis.episodes[0].contradictionAssessment->contradictions = {
        contradiction({"F2"}, {"F3"}, ExplanationStatus::established, "Wrong host.", {"F1"})};
    const auto established = Facts::materialize(synthesis, sampleFacts(), sampleContext(), true);
    EXPECT_EQ(established.episodes[0].claims.size(), 4u);
    EXPECT_EQ(established.episodes[0].claims.back().status, ClaimStatus::observed);
}

TEST(SynthesisMaterializationTest, RefusalsNameTheirCode) {
    struct Case {
        const char* name;
        std::function<void(UnderstandingSynthesis&)> change;
        std::string code;
        std::optional<std::string> identifier;
    };
    const auto contradictions = [](std::vector<SynthesisContradiction> list) {
        return [list](UnderstandingSynthesis& synthesis) {
            synthesis.episodes[0].contradictionAssessment =
                SynthesisContradictionAssessment{AssessmentStatus::contradictionsIdentified, list};
        };
    };
    const std::vector<Case> cases{
        {"other context", [](auto& s) { s.contextID = uuid(9); }, "context_mismatch", std::nullopt},
        {"no assessment", [](auto& s) { s.episodes[0].contradictionAssessment.reset(); },
         "missing_contradiction_assessment", std::nullopt},
        {"limitation without facts",
         [](auto& s) { s.limitations.push_back(claim("L", ClaimKind::limitation, ClaimStatus::unknown, {}, "u")); },
         "empty_fact_references", "L"},
        {"unknown fact", [](auto& s) { s.episodes[0].claims[1].factIDs = {"F3", "F9"}; }, "unknown_fact", "F9"},
        {"fact id in another Unicode form", [](auto& s) { s.episodes[0].claims[1].factIDs = {"F3 "}; }, "unknown_fact",
         "F3 "},
        {"observed from reported and inferred facts",
         [](auto& s) { s.episodes[0].claims[1] = claim("x", ClaimKind::result, ClaimStatus::observed, {"F3", "F4"}); },
         "certainty_promotion", "x"},
        {"identified without contradictions", contradictions({}), "invalid_contradiction_assessment", "E"},
        {"none identified with one",
         [](auto& s) {
             s.episodes[0].contradictionAssessment->contradictions = {contradiction({"F2"}, {"F3"})};
         },
         "invalid_contradiction_assessment", "E"},
        {"fact twice on one side", contradictions({contradiction({"F2", "F2"}, {"F3"})}), "invalid_contradiction_sides", "E"},
        {"shared fact", contradictions({contradiction({"F2"}, {"F3", "F2"})}), "invalid_contradiction_sides", "E"},
        {"fact outside the episode", contradictions({contradiction({"F2"}, {"F4"})}), "invalid_contradiction_sides", "E"},
        {"blank description",
         [](auto& s) {
             auto item = contradiction({"F2"}, {"F3"});
             item.description = " \n";
             s.episodes[0].contradictionAssessment = SynthesisContradictionAssessment{AssessmentStatus::contradictionsIdentified, {item}};
         },
         "invalid_contradiction_sides", "E"},
        {"side without text",
         [](auto& s) {
             s.episodes[0].claims.push_back(claim("obs", ClaimKind::limitation, ClaimStatus::unknown, {"F5"}, "u"));
             s.episodes[0].contradictionAssessment = SynthesisContradictionAssessment{
                 AssessmentStatus::contradictionsIdentified, {contradiction({"F2"}, {"F5"})}};
         },
         "contradiction_side_without_text", "E"},
        {"not established with a text",
         contradictions({contradiction({"F2"}, {"F3"}, ExplanationStatus::notEstablished, "why")}),
         "invalid_contradiction_explanation", "E"},
        {"not established with a fact",
         contradictions({contradiction({"F2"}, {"F3"}, ExplanationStatus::notEstablished, std::nullopt, {"F1"})}),
         "invalid_contradiction_explanation", "E"},
        {"not established with an unknown fact",
         contradictions({contradiction({"F2"}, {"F3"}, ExplanationStatus::notEstablished, std::nullopt, {"F9"})}),
         "unknown_fact", "F9"},
        {"inferred without facts", contradictions({contradiction({"F2"}, {"F3"}, ExplanationStatus::inferred, "why")}),
         "invalid_contradiction_explanation", "E"},
        {"established on a reported fact",
         contradictions({contradiction({"F2"}, {"F3"}, ExplanationStatus::established, "why", {"F3"})}),
         "contradiction_cause_certainty_promotion", "E"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto synthesis = sampleSynthesis();
        testCase.change(synthesis);
        std::optional<std::string> identifier;
        EXPECT_EQ(refusal(synthesis, true, &identifier), testCase.code);
        EXPECT_EQ(identifier, testCase.identifier);
    }

    auto unassessed = sampleSynthesis();
    unassessed.episodes[0].contradictionAssessment.reset();
    EXPECT_EQ(refusal(unassessed, false), "<accepted>");
    auto version2 = sampleSynthesis();
    version2.schemaVersion = 2;
    EXPECT_THROW(Facts::materialize(version2, sampleFacts(), sampleContext(), true), InvalidUnderstandingReport);
}

TEST(SynthesisMaterializationTest, DemotionRepairsUnsupportedObservedClaims) {
    auto synthesis = sampleSynthesis();
    synthesis.episodes[0].subject = claim("C", ClaimKind::subject, ClaimStatus::observed, {"F4"});
    synthesis.episodes[0].claims[1] = claim("R", ClaimKind::result, ClaimStatus::observed, {"F3", "F4"});
    synthesis.episodes[0].claims.push_back(claim("M", ClaimKind::result, ClaimStatus::observed, {"F9"}));
    synthesis.limitations.push_back(claim("L", ClaimKind::limitation, ClaimStatus::unknown, {"F4"}, "u"));
    auto [repaired, demoted] = Facts::demoteUnsupportedObservedClaims(synthesis, sampleFacts());
    EXPECT_EQ(demoted, (std::vector<std::string>{"C", "R"}));
    EXPECT_EQ(repaired.episodes[0].subject.status, ClaimStatus::inferred);
    EXPECT_EQ(repaired.episodes[0].subject.uncertainty, "The cited facts do not establish it directly.");
    EXPECT_EQ(repaired.episodes[0].claims[1].status, ClaimStatus::reported);
    EXPECT_EQ(repaired.episodes[0].claims[1].uncertainty, std::nullopt);
    EXPECT_EQ(repaired.episodes[0].claims[2].status, ClaimStatus::observed); // unknown fact: left for materialise
    ASSERT_EQ(repaired.limitations.size(), 3u);
    EXPECT_EQ(repaired.limitations[0].id, "L");
    EXPECT_EQ(repaired.limitations[1].id, "status-demotion-C");
    EXPECT_EQ(repaired.limitations[1].text,
              "The claim \"C\" was presented as observed without any cited observed fact; it is kept with the status "
              "of its facts (inferred).");
    EXPECT_EQ(repaired.limitations[1].factIDs, (std::vector<std::string>{"F4"}));

    repaired.episodes[0].claims.pop_back();
    EXPECT_NO_THROW(Facts::materialize(repaired, sampleFacts(), sampleContext(), true));
}

TEST(SynthesisRecordsTest, DecodingAndReferencedFacts) {
    using Platform::JSON::decodeBytes;
    const std::string subject = R"({"id":"s","kind":"subject","status":"observed","text":"t","factIDs":["B"],"supersedes":[]})";
    const auto episode = [&](const std::string& extra) {
        return R"({"schemaVersion":1,"contextID":"AB000000-0000-0000-0000-0000000000C8","limitations":[],"episodes":[{"id":"E","subject":)" +
               subject + R"(,"claims":[])" + extra + "}]}";
    };
    const auto plain = decodeBytes<UnderstandingSynthesis>(episode(""));
    EXPECT_FALSE(plain.episodes[0].contradictionAssessment);
    EXPECT_FALSE(Platform::JSON::encode(plain.episodes[0]).contains("contradictionAssessment"));
    EXPECT_EQ(decodeBytes<UnderstandingSynthesis>(episode(R"(,"contradictionAssessment":null)")), plain);
    EXPECT_NO_THROW(decodeBytes<UnderstandingSynthesis>(episode(
        R"(,"contradictionAssessment":{"status":"contradictionsIdentified","contradictions":[{"leftFactIDs":["B"],"rightFactIDs":["C"],"description":"d","explanation":{"status":"notEstablished","text":"t","factIDs":[]}}]})")));
    for (const std::string& bad :
         {episode(R"(,"contradictionAssessment":{"status":"contradictionsIdentified","contradictions":[{"leftFactIDs":[],"rightFactIDs":[],"description":"d","explanation":{"status":"unknown","factIDs":[]}}]})"),
          episode(R"(,"contradictionAssessment":{"status":"none","contradictions":[]})")}) {
        EXPECT_THROW(decodeBytes<UnderstandingSynthesis>(bad), Platform::JSON::DecodingError);
    }
    for (const std::string& claimText :
         {std::string(R"({"id":"s","kind":"subject","status":"Observed","text":"t","factIDs":[],"supersedes":[]})"),
          std::string(R"({"id":"s","kind":"subject","status":"observed","text":"t","factIDs":[]})"),
          std::string(R"({"id":"s","kind":"subject","status":"observed","text":"t","supersedes":[]})")}) {
        EXPECT_THROW(decodeBytes<UnderstandingSynthesisClaim>(claimText), Platform::JSON::DecodingError) << claimText;
    }

    UnderstandingSynthesis synthesis;
    synthesis.limitations.push_back(claim("L", ClaimKind::limitation, ClaimStatus::unknown, {"A"}));
    synthesis.episodes.push_back(UnderstandingSynthesisEpisode{
        "E", claim("s", ClaimKind::subject, ClaimStatus::observed, {"B"}),
        {claim("c", ClaimKind::result, ClaimStatus::observed, {"B", "C"})},
        SynthesisContradictionAssessment{AssessmentStatus::contradictionsIdentified,
                                         {contradiction({"B"}, {"C"}, ExplanationStatus::inferred, "x", {"D"})}}});
    EXPECT_EQ(synthesis.referencedFactIDs(), (std::vector<std::string>{"A", "B", "B", "C", "B", "C", "D"}));

    auto swapped = synthesis;
    swapped.episodes.push_back(swapped.episodes[0]);
    swapped.episodes[1].id = "F";
    auto reordered = swapped;
    std::swap(reordered.episodes[0], reordered.episodes[1]);
    EXPECT_NE(swapped, reordered);
}

} // namespace
} // namespace UnderstandingEngine
