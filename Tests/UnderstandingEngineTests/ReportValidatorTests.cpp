#include <gtest/gtest.h>

#include "SmallContexts.hpp"
#include "UnderstandingEngine/LocalEvidenceAssessment.hpp"
#include "UnderstandingEngine/ReportProvenanceResolver.hpp"
#include "UnderstandingEngine/ReportValidator.hpp"

namespace UnderstandingEngine {
namespace {

using namespace UnderstandingEngineTesting;

SourceCitation textCitation(int observation, std::string evidenceID, std::string quote) {
    return SourceCitation{.observationID = uuid(observation), .evidenceID = std::move(evidenceID), .quote = std::move(quote)};
}

UnderstandingClaim claim(std::string id, ClaimKind kind, ClaimStatus status, std::vector<SourceCitation> citations,
                         std::vector<std::string> supersedes = {}) {
    return UnderstandingClaim{.id = std::move(id), .kind = kind, .status = status, .text = "text",
                              .uncertainty = std::nullopt, .citations = std::move(citations),
                              .supersedes = std::move(supersedes)};
}

// One captured observation showing "The tests pass." and one excluded observation.
SessionContext sampleContext() {
    auto excluded = observation(2, {reference("e1")}, VazozerStatus::excluded);
    excluded.diagnostics.push_back({"text.unavailable", "no readable text", std::nullopt});
    return context({observation(1, {reference("e1"), reference("e3")}), excluded},
                   {evidence("e1", "The tests pass."), evidence("e2", "elsewhere"), evidence("e3", "")});
}

UnderstandingReport reportWith(std::vector<UnderstandingClaim> claims) {
    UnderstandingReport report{.contextID = uuid(200)};
    report.episodes.push_back({"ep1", claim("s", ClaimKind::subject, ClaimStatus::observed, {textCitation(1, "e1", "tests")}), std::move(claims)});
    return report;
}

std::vector<std::string> codes(const UnderstandingReport& report, const SessionContext& context) {
    try {
        ReportValidator().validate(report, context);
    } catch (const InvalidUnderstandingReport& error) {
        std::vector<std::string> result;
        for (const auto& issue : error.issues()) result.push_back(issue.code);
        return result;
    }
    return {};
}

using Codes = std::vector<std::string>;

TEST(ReportValidatorTest, ReportLevelChecksRunInOrderAndDoNotStopTheRest) {
    EXPECT_EQ(codes(UnderstandingReport{.contextID = uuid(200)}, context({}, {})), Codes{});
    EXPECT_EQ(codes(UnderstandingReport{.contextID = uuid(200)}, sampleContext()), Codes{"empty_report"});
    auto report = reportWith({});
    report.schemaVersion = 2;
    report.contextID = uuid(9);
    EXPECT_EQ(codes(report, sampleContext()), (Codes{"unsupported_report_version", "context_mismatch"}));
    auto ambiguous = sampleContext();
    ambiguous.evidence.push_back(evidence("e1", "again"));
    ambiguous.observations.push_back(observation(1, {}));
    EXPECT_EQ(codes(reportWith({}), ambiguous), Codes{"ambiguous_context_ids"});
}

TEST(ReportValidatorTest, ClaimChecksFollowTheirTable) {
    struct Case {
        UnderstandingClaim claim;
        Codes expected;
    };
    auto inferred = claim("c", ClaimKind::result, ClaimStatus::inferred, {textCitation(1, "e1", "pass")});
    inferred.uncertainty = "   ";
    const std::vector<Case> cases{
        {claim("c", ClaimKind::limitation, ClaimStatus::observed, {SourceCitation{.observationID = uuid(1)}}), {}},
        {claim("c", ClaimKind::action, ClaimStatus::observed, {}), {"unsourced_claim", "content_claim_without_text"}},
        {inferred, {"missing_uncertainty"}},
        {claim("c", ClaimKind::proposal, ClaimStatus::observed, {textCitation(1, "e1", "pass")}), {"proposal_status"}},
        {claim("c", ClaimKind::result, ClaimStatus::observed, {SourceCitation{.observationID = uuid(7), .evidenceID = "e9"}}),
         {"unknown_observation"}},
        {claim("c", ClaimKind::result, ClaimStatus::observed, {textCitation(1, "e1", "The Tests")}), {"quote_mismatch"}},
        {claim("c", ClaimKind::result, ClaimStatus::observed, {textCitation(1, "e1", "tests\u00a0pass")}), {"quote_mismatch"}},
        {claim("c", ClaimKind::result, ClaimStatus::observed, {textCitation(1, "e1", "")}), {"empty_quote_for_nonempty_source"}},
        {claim("c", ClaimKind::result, ClaimStatus::observed, {textCitation(1, "e3", "")}), {}},
        {claim("c", ClaimKind::result, ClaimStatus::observed, {textCitation(2, "e1", "tests")}), {"text_from_noncaptured_event"}},
        {claim("c", ClaimKind::result, ClaimStatus::observed, {textCitation(2, "e1", "nope")}),
         {"quote_mismatch", "text_from_noncaptured_event"}},
        {claim("c", ClaimKind::result, ClaimStatus::observed, {textCitation(1, "e2", "elsewhere")}), {"evidence_not_in_observation"}},
        {claim("c", ClaimKind::result, ClaimStatus::observed,
               {SourceCitation{.observationID = uuid(1), .evidenceID = "e1"}}), {"invalid_text_citation"}},
        {claim("c", ClaimKind::limitation, ClaimStatus::observed,
               {SourceCitation{.observationID = uuid(1), .quote = "", .diagnosticCode = "nope"}}),
         {"quote_without_evidence", "unknown_diagnostic"}},
        {claim("c", ClaimKind::limitation, ClaimStatus::observed,
               {SourceCitation{.observationID = uuid(2), .diagnosticCode = "text.unavailable"}}), {}},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(codes(reportWith({each.claim}), sampleContext()), each.expected) << testing::PrintToString(each.expected);
    }
}

TEST(ReportValidatorTest, EpisodeAndSupersessionChecks) {
    const auto cited = std::vector<SourceCitation>{textCitation(1, "e1", "pass")};
    auto report = reportWith({});
    report.episodes[0].subject.kind = ClaimKind::objective;
    report.episodes.push_back(report.episodes[0]);
    report.episodes[1].id = " ";
    report.episodes[1].subject.id = "s2";
    report.limitations.push_back(claim("l", ClaimKind::result, ClaimStatus::observed, cited));
    EXPECT_EQ(codes(report, sampleContext()),
              (Codes{"missing_subject", "empty_episode_id", "missing_subject", "invalid_limitation_kind"}));

    EXPECT_EQ(codes(reportWith({claim("a", ClaimKind::decision, ClaimStatus::superseded, cited),
                                claim("b", ClaimKind::decision, ClaimStatus::observed, cited, {"a"})}), sampleContext()),
              Codes{});
    EXPECT_EQ(codes(reportWith({claim("a", ClaimKind::decision, ClaimStatus::superseded, cited)}), sampleContext()),
              Codes{"superseded_without_replacement"});
    EXPECT_EQ(codes(reportWith({claim("a", ClaimKind::decision, ClaimStatus::observed, cited),
                                claim("b", ClaimKind::decision, ClaimStatus::observed, cited, {"a", "zz"})}), sampleContext()),
              (Codes{"invalid_supersession", "invalid_supersession"}));
    EXPECT_EQ(codes(reportWith({claim("a", ClaimKind::decision, ClaimStatus::superseded, cited, {"a"})}), sampleContext()),
              (Codes{"invalid_supersession", "cyclic_supersession"}));
    EXPECT_EQ(codes(reportWith({claim("a", ClaimKind::decision, ClaimStatus::superseded, cited, {"b"}),
                                claim("b", ClaimKind::decision, ClaimStatus::superseded, cited, {"a"}),
                                claim("c", ClaimKind::decision, ClaimStatus::superseded, cited, {"d"}),
                                claim("d", ClaimKind::decision, ClaimStatus::superseded, cited, {"c"})}), sampleContext()),
              Codes{"cyclic_supersession"});
    EXPECT_EQ(codes(reportWith({claim("a", ClaimKind::action, ClaimStatus::observed, cited),
                                claim("a", ClaimKind::action, ClaimStatus::observed, cited)}), sampleContext()),
              Codes{"duplicate_claim_id"});
}

TEST(ReportValidatorTest, LongSupersessionChainDoesNotExhaustTheStack) {
    const auto cited = std::vector<SourceCitation>{textCitation(1, "e1", "pass")};
    std::vector<UnderstandingClaim> claims;
    constexpr int length = 100'000;
    for (int index = 0; index < length; ++index) {
        auto each = claim("c" + std::to_string(index), ClaimKind::decision,
                          index + 1 < length ? ClaimStatus::superseded : ClaimStatus::observed, cited);
        if (index > 0) each.supersedes = {"c" + std::to_string(index - 1)};
        claims.push_back(std::move(each));
    }
    EXPECT_EQ(codes(reportWith(claims), sampleContext()), Codes{});
    claims.front().supersedes = {"c" + std::to_string(length - 1)};
    claims.back().status = ClaimStatus::superseded;
    EXPECT_EQ(codes(reportWith(claims), sampleContext()), Codes{"cyclic_supersession"});
}

TEST(ReportValidatorTest, DescriptionListsTheCountAndFirstFourCodes) {
    EXPECT_EQ(InvalidUnderstandingReport({{"context_mismatch"}}).message(),
              "Report rejected: 1 structure or provenance problem(s) (context_mismatch).");
    EXPECT_EQ(InvalidUnderstandingReport({{"a"}, {"b"}, {"a"}, {"c"}, {"d"}}).errorDescription(),
              "Report rejected: 5 structure or provenance problem(s) (a, b, a, c).");
}

TEST(ReportProvenanceResolverTest, SupersessionGroupsShareCitationsOwnFirst) {
    const auto t1 = textCitation(1, "e1", "tests");
    const auto t2 = textCitation(1, "e1", "pass");
    auto report = reportWith({claim("a", ClaimKind::decision, ClaimStatus::superseded, {t1}),
                              claim("x", ClaimKind::action, ClaimStatus::observed, {t1, t1}),
                              claim("b", ClaimKind::decision, ClaimStatus::superseded, {t2, t1}, {"a"}),
                              claim("c", ClaimKind::decision, ClaimStatus::observed, {SourceCitation{.observationID = uuid(1), .evidenceID = "e1", .quote = "The"}}, {"b"})});
    const auto resolved = ReportProvenanceResolver().resolve(report, sampleContext());
    const auto& claims = resolved.episodes[0].claims;
    EXPECT_EQ(claims[0].citations, (std::vector<SourceCitation>{t1, t2, *(claims[3].citations.begin())}));
    EXPECT_EQ(claims[1].citations.size(), 2u); // outside any chain: duplicates kept
    EXPECT_EQ(claims[2].citations, (std::vector<SourceCitation>{t2, t1, claims[3].citations[0]}));
    EXPECT_EQ(claims[3].citations[1], t1);
    EXPECT_EQ(resolved.episodes[0].subject, report.episodes[0].subject);

    auto cyclic = reportWith({claim("a", ClaimKind::decision, ClaimStatus::superseded, {t1}, {"a"})});
    EXPECT_THROW(ReportProvenanceResolver().resolve(cyclic, sampleContext()), InvalidUnderstandingReport);
}

TEST(LocalEvidenceAssessmentTest, ReportsOnlyWhenNothingUsableWasCaptured) {
    struct Case {
        std::vector<UnderstandingCore::ContextEvidence> pool;
        VazozerStatus status;
        std::optional<std::string> text; // absent: no report
    };
    const std::string labels = "The available labels and metadata do not allow establishing the subject of the work, its objectives, the actions carried out or their results.";
    const std::string nothing = "The observations provide no usable content to establish the subject of the work, its objectives, the actions carried out or their results.";
    const std::vector<Case> cases{
        {{evidence("e1", "Save", TextKind::label)}, VazozerStatus::captured, labels},
        {{evidence("e1", "")}, VazozerStatus::unchanged, nothing},
        {{evidence("e1", "", TextKind::editing)}, VazozerStatus::captured, std::nullopt},
        {{evidence("e1", " ")}, VazozerStatus::captured, std::nullopt},
        {{evidence("e1", "typed", TextKind::editing)}, VazozerStatus::error, nothing},
        {{evidence("e9", "Save", TextKind::label)}, VazozerStatus::captured, std::nullopt}, // missing from the pool
    };
    for (const auto& each : cases) {
        auto obs = observation(1, {reference("e1")}, each.status);
        obs.diagnostics = {{"a", "m", std::nullopt}, {"a", "m", std::nullopt}};
        const auto report = LocalEvidenceAssessment::reportIfInsufficient(context({obs}, each.pool));
        ASSERT_EQ(report.has_value(), each.text.has_value());
        if (!report) continue;
        ASSERT_EQ(report->limitations.size(), 1u);
        const auto& limitation = report->limitations[0];
        EXPECT_EQ(limitation.id, "local-insufficient-content");
        EXPECT_EQ(limitation.text, *each.text);
        ASSERT_EQ(limitation.citations.size(), 3u);
        EXPECT_EQ(limitation.citations[0], SourceCitation{.observationID = uuid(1)});
        EXPECT_EQ(limitation.citations[2].diagnosticCode, std::optional<std::string>("a"));
    }
    EXPECT_FALSE(LocalEvidenceAssessment::reportIfInsufficient(context({}, {evidence("e1", "x")})).has_value());
    // The first of two pool items with one id decides, and the validator then refuses the ambiguous context.
    const auto ambiguous = context({observation(1, {reference("e1")})}, {evidence("e1", "Save", TextKind::label), evidence("e1", "text")});
    EXPECT_THROW(LocalEvidenceAssessment::reportIfInsufficient(ambiguous), InvalidUnderstandingReport);
}

} // namespace
} // namespace UnderstandingEngine
