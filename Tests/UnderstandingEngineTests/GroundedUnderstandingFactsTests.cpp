#include <gtest/gtest.h>

#include "Platform/JSON.hpp"
#include "SmallContexts.hpp"
#include "UnderstandingEngine/GroundedUnderstandingFacts.hpp"
#include "UnderstandingEngine/ReportValidator.hpp"

namespace UnderstandingEngine {
namespace {

using namespace UnderstandingEngineTesting;
namespace Facts = GroundedUnderstandingFacts;

// Observation 1 (captured) shows e1 and e2 and carries a diagnostic; observation 2 (excluded)
// shows e3.
SessionContext sampleContext() {
    auto first = observation(1, {reference("e1"), reference("e2")});
    first.diagnostics.push_back({"text.unavailable", "no readable text", std::nullopt});
    auto excluded = observation(2, {reference("e3")}, VazozerStatus::excluded);
    return context({first, excluded}, {evidence("e1", "Deploy the build to staging."),
                                       evidence("e2", "The tests pass."), evidence("e3", "Hidden draft")});
}

std::vector<FactSource> sampleSources() {
    return {
        FactSource{"c1", uuid(1), "e1", std::nullopt, "Deploy the build"},
        FactSource{"c2", uuid(1), "e2", std::nullopt, "The tests pass."},
        FactSource{"o1", uuid(1), std::nullopt, std::nullopt, std::nullopt},
        FactSource{"d1", uuid(1), std::nullopt, "text.unavailable", "no readable text"},
    };
}

ProposedFact fact(std::string id, std::vector<ProposedFactCitation> citations,
                  ClaimKind kind = ClaimKind::action, ClaimStatus status = ClaimStatus::observed,
                  std::vector<std::string> supersedes = {}) {
    return ProposedFact{std::move(id), "s1", kind, status, "A statement.", std::nullopt, std::move(citations),
                        std::move(supersedes)};
}

struct Refusal {
    std::string code;
    std::optional<std::string> identifier;
};

Refusal refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const GroundedUnderstandingFactsError& error) {
        EXPECT_EQ(error.message(), "Sourced facts rejected: " + error.code() + ".");
        return {error.code(), error.identifier()};
    }
    return {"<accepted>", std::nullopt};
}

TEST(GroundedUnderstandingFactsTest, ResolveCopiesFactsAndBuildsExactCitations) {
    const auto grounded = Facts::resolve(
        {fact("f1", {{"c1", "the build"}, {"c1", "the build"}, {"d1", std::nullopt}}),
         fact("f2", {{"c2", "The tests pass."}, {"o1", std::nullopt}}, ClaimKind::result)},
        sampleSources(), sampleContext());
    ASSERT_EQ(grounded.size(), 2u);
    EXPECT_EQ(grounded[0].id, "f1");
    EXPECT_EQ(grounded[0].segmentID, "s1");
    EXPECT_EQ(grounded[0].claim.kind, ClaimKind::action);
    ASSERT_EQ(grounded[0].claim.citations.size(), 3u);
    EXPECT_EQ(grounded[0].claim.citations[0], (SourceCitation{uuid(1), "e1", "the build", std::nullopt}));
    EXPECT_EQ(grounded[0].claim.citations[1], grounded[0].claim.citations[0]);
    EXPECT_EQ(grounded[0].claim.citations[2], (SourceCitation{uuid(1), std::nullopt, std::nullopt, "text.unavailable"}));
    EXPECT_EQ(grounded[1].claim.citations[1], (SourceCitation{uuid(1), std::nullopt, std::nullopt, std::nullopt}));

    EXPECT_TRUE(Facts::resolve({}, {}, sampleContext()).empty());
}

// Planted near misses: each fact differs from an accepted one by one detail.
TEST(GroundedUnderstandingFactsTest, NearMissCitationsRefuseTheWholeCall) {
    const std::string precomposed = "Caf\xC3\xA9";
    const std::string decomposed = "Cafe\xCC\x81";
    struct Case {
        const char* name;
        std::vector<ProposedFact> facts;
        std::string code;
        std::optional<std::string> identifier;
    };
    const std::vector<Case> cases{
        {"one byte off", {fact("f1", {{"c1", "Deploy the build "}})}, "quote_not_in_card", "c1"},
        {"letter case", {fact("f1", {{"c1", "deploy the build"}})}, "quote_not_in_card", "c1"},
        {"right text in another card", {fact("f1", {{"c1", "The tests pass."}})}, "quote_not_in_card", "c1"},
        {"text in the evidence but not in the card", {fact("f1", {{"c1", "to staging."}})}, "quote_not_in_card", "c1"},
        {"unknown card", {fact("f1", {{"c9", "Deploy"}})}, "unknown_source", "c9"},
        {"quote on an observation card", {fact("f1", {{"o1", "Deploy"}})}, "quote_without_text_source", "o1"},
        {"text card without quote", {fact("f1", {{"c1", std::nullopt}})}, "quote_not_in_card", "c1"},
        {"empty quote of a non-empty card", {fact("f1", {{"c1", ""}})}, "quote_not_in_card", "c1"},
        {"second fact spoils the first", {fact("f1", {{"c1", "Deploy"}}), fact("f2", {{"c2", "tests  pass"}})},
         "quote_not_in_card", "c2"},
        {"blank segment", {ProposedFact{"f1", " \n", ClaimKind::action, ClaimStatus::observed, "x", {}, {}, {}}},
         "empty_segment_id", " \n"},
        {"duplicate fact", {fact("f1", {{"c1", "Deploy"}}), fact("f1", {{"c2", "tests"}})}, "duplicate_fact_id", "f1"},
        {"blank fact id", {fact("\t", {{"c1", "Deploy"}})}, "empty_fact_id", "\t"},
        {"observed proposal first", {fact("f1", {{"c1", "Deploy"}}, ClaimKind::proposal)}, "proposal_status", "f1"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto result = refusal([&] { Facts::resolve(testCase.facts, sampleSources(), sampleContext()); });
        EXPECT_EQ(result.code, testCase.code);
        EXPECT_EQ(result.identifier, testCase.identifier);
    }

    // Canonically equivalent but different bytes: a different quote.
    auto context = sampleContext();
    context.evidence.push_back(evidence("e4", precomposed));
    context.observations[0].evidence.push_back(reference("e4"));
    const std::vector<FactSource> sources{FactSource{"c4", uuid(1), "e4", std::nullopt, precomposed}};
    EXPECT_EQ(refusal([&] { Facts::resolve({fact("f1", {{"c4", decomposed}})}, sources, context); }).code,
              "quote_not_in_card");
    EXPECT_NO_THROW(Facts::resolve({fact("f1", {{"c4", precomposed}})}, sources, context));
}

TEST(GroundedUnderstandingFactsTest, SourcesAreAuthenticatedAgainstTheContext) {
    struct Case {
        const char* name;
        FactSource source;
        std::string code;
        std::optional<std::string> identifier;
    };
    const std::vector<Case> cases{
        {"card one byte off its evidence", {"c1", uuid(1), "e1", std::nullopt, "Deploy the build to staging!"},
         "quote_mismatch", "e1"},
        {"evidence of another observation", {"c1", uuid(1), "e3", std::nullopt, "Hidden"}, "evidence_not_in_observation",
         "e3"},
        {"unknown evidence", {"c1", uuid(1), "e9", std::nullopt, "x"}, "evidence_not_in_observation", "e9"},
        {"excluded observation", {"c1", uuid(2), "e3", std::nullopt, "Hidden"}, "text_from_noncaptured_event", "e3"},
        {"unknown observation", {"c1", uuid(9), std::nullopt, std::nullopt, std::nullopt}, "unknown_observation", "c1"},
        {"text card without text", {"c1", uuid(1), "e1", std::nullopt, std::nullopt}, "invalid_source_shape", "c1"},
        {"text and diagnostic", {"c1", uuid(1), "e1", "text.unavailable", "Deploy"}, "invalid_source_shape", "c1"},
        {"unknown diagnostic", {"d1", uuid(1), std::nullopt, "text.other", std::nullopt}, "unknown_diagnostic", "d1"},
        {"diagnostic message plus a space", {"d1", uuid(1), std::nullopt, "text.unavailable", "no readable text "},
         "diagnostic_text_mismatch", "d1"},
        {"observation card with text", {"o1", uuid(1), std::nullopt, std::nullopt, "x"}, "text_without_evidence", "o1"},
        {"blank id", {" ", uuid(1), std::nullopt, std::nullopt, std::nullopt}, "empty_source_id", " "},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto result = refusal([&] { Facts::resolve({}, {testCase.source}, sampleContext()); });
        EXPECT_EQ(result.code, testCase.code);
        EXPECT_EQ(result.identifier, testCase.identifier);
    }

    auto sources = sampleSources();
    sources.push_back(sources.front());
    EXPECT_EQ(refusal([&] { Facts::resolve({}, sources, sampleContext()); }).code, "duplicate_source_id");
    // An id with a leading space is another id.
    sources.back().id = " c1";
    EXPECT_NO_THROW(Facts::resolve({}, sources, sampleContext()));
}

TEST(GroundedUnderstandingFactsTest, AmbiguousContextsAreRefusedEvenWithoutFacts) {
    auto twice = sampleContext();
    twice.observations.push_back(twice.observations.front());
    EXPECT_EQ(refusal([&] { Facts::resolve({}, {}, twice); }).code, "ambiguous_context_ids");

    // Evidence ids equal only as Unicode texts make the context ambiguous.
    auto normalisations = sampleContext();
    normalisations.evidence.push_back(evidence("e\xC3\xA9", "a"));
    EXPECT_EQ(refusal([&] { Facts::resolve({}, {}, normalisations); }).code, "<accepted>");
    normalisations.evidence.push_back(evidence("ee\xCC\x81", "b"));
    EXPECT_EQ(refusal([&] { Facts::resolve({}, {}, normalisations); }).code, "ambiguous_context_ids");
}

TEST(GroundedUnderstandingFactsTest, ValidatorErrorsPassThroughUnchanged) {
    auto unsourced = fact("f1", {});
    EXPECT_THROW(Facts::resolve({unsourced}, sampleSources(), sampleContext()), InvalidUnderstandingReport);
}

TEST(GroundedUnderstandingFactsTest, SupersessionNormalisations) {
    const auto f1 = fact("f1", {}, ClaimKind::proposal, ClaimStatus::superseded, {"f2"});
    const auto f2 = fact("f2", {}, ClaimKind::proposal, ClaimStatus::proposed, {"f1"});
    const auto f3 = fact("f3", {}, ClaimKind::action, ClaimStatus::observed, {"f9", "f4", "f3", "f5"});
    const auto f4 = fact("f4", {});
    const auto f5 = fact("f5", {}, ClaimKind::proposal, ClaimStatus::superseded);

    const auto [symmetric, pairs] = Facts::normalizeSymmetricSupersession({f1, f2, f3, f4, f5});
    EXPECT_EQ(pairs, (std::vector<std::string>{"f1<->f2"}));
    EXPECT_TRUE(symmetric[0].supersedes.empty());
    EXPECT_EQ(symmetric[1].supersedes, (std::vector<std::string>{"f1"}));

    const auto [unmarked, dropped] = Facts::normalizeUnmarkedSupersession(symmetric);
    EXPECT_EQ(dropped, (std::vector<std::string>{"f3->f9", "f3->f4", "f3->f3"}));
    EXPECT_EQ(unmarked[1].supersedes, (std::vector<std::string>{"f1"}));
    EXPECT_EQ(unmarked[2].supersedes, (std::vector<std::string>{"f5"}));

    auto bothSuperseded = f2;
    bothSuperseded.status = ClaimStatus::superseded;
    EXPECT_TRUE(Facts::normalizeSymmetricSupersession({f1, bothSuperseded}).second.empty());
}

TEST(GroundedUnderstandingFactsTest, RecordJSONForms) {
    using Platform::JSON::Value;
    const FactSource bare{"o1", uuid(1), std::nullopt, std::nullopt, std::nullopt};
    const auto encoded = Platform::JSON::encode(bare);
    EXPECT_EQ(encoded.size(), 2u);
    EXPECT_TRUE(encoded.contains("id") && encoded.contains("observationID"));

    const auto proposed = fact("f1", {{"c1", "Deploy"}});
    EXPECT_FALSE(Platform::JSON::encode(proposed).contains("uncertainty"));
    EXPECT_EQ(Platform::JSON::decode<ProposedFact>(Platform::JSON::encode(proposed)), proposed);
    auto nullUncertainty = Platform::JSON::encode(proposed);
    nullUncertainty["uncertainty"] = nullptr;
    EXPECT_EQ(Platform::JSON::decode<ProposedFact>(nullUncertainty).uncertainty, std::nullopt);
    for (const char* key : {"citations", "supersedes"}) {
        auto missing = Platform::JSON::encode(proposed);
        missing.erase(key);
        EXPECT_THROW(Platform::JSON::decode<ProposedFact>(missing), Platform::JSON::DecodingError) << key;
    }
    EXPECT_NE((ProposedFactCitation{"c1", std::nullopt}), (ProposedFactCitation{"c1", ""}));

    const auto grounded = Facts::resolve({proposed}, sampleSources(), sampleContext()).front();
    EXPECT_EQ(Platform::JSON::decode<GroundedFact>(Platform::JSON::encode(grounded)), grounded);
    auto broken = Platform::JSON::encode(grounded);
    broken["claim"].erase("kind");
    EXPECT_THROW(Platform::JSON::decode<GroundedFact>(broken), Platform::JSON::DecodingError);
}

} // namespace
} // namespace UnderstandingEngine
