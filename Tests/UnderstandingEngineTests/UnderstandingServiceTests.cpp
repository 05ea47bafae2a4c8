#include <gtest/gtest.h>

#include <deque>

#include "SmallContexts.hpp"
#include "Platform/Clock.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/ReportCitationCorrection.hpp"
#include "UnderstandingEngine/ReportValidator.hpp"
#include "UnderstandingEngine/UnderstandingCost.hpp"
#include "UnderstandingEngine/UnderstandingModelClient.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"
#include "UnderstandingEngine/UnderstandingService.hpp"

namespace UnderstandingEngine {
namespace {

using namespace UnderstandingEngineTesting;

// Replays canned replies in order and keeps every prompt it was sent.
class FakeModelClient final : public UnderstandingModelClient {
public:
    explicit FakeModelClient(std::string model = "gpt-5-mini", std::int64_t maximumOutputTokens = 1000)
        : model_(std::move(model)), maximumOutputTokens_(maximumOutputTokens) {}

    std::string model() const override { return model_; }
    std::int64_t maximumOutputTokens() const override { return maximumOutputTokens_; }
    std::int64_t countInputTokens(const PreparedUnderstandingPrompt& prompt, std::stop_token) override {
        counted.push_back(prompt);
        return count;
    }
    UnderstandingModelResponse generate(const PreparedUnderstandingPrompt& prompt, std::stop_token) override {
        sent.push_back(prompt);
        if (replies.empty()) throw UnderstandingModelError(UnderstandingModelError::Case::requestFailed);
        auto reply = replies.front();
        replies.pop_front();
        return reply;
    }

    std::deque<UnderstandingModelResponse> replies;
    std::vector<PreparedUnderstandingPrompt> sent;
    std::vector<PreparedUnderstandingPrompt> counted;
    std::int64_t count = 100;

private:
    std::string model_;
    std::int64_t maximumOutputTokens_;
};

UnderstandingModelResponse reply(std::string data, std::optional<std::int64_t> in = 1000, std::optional<std::int64_t> out = 200) {
    return UnderstandingModelResponse{std::move(data), "gpt-5-mini", in, out, false};
}

const std::string secret = "password=hunter2-planted-secret";

// Observation 1 shows the decision text; observation 2 shows a secret and the test output.
SessionContext sampleContext() {
    return context({observation(1, {reference("e1")}), observation(2, {reference("e2"), reference("e3")})},
                   {evidence("e1", "We decided to ship on Friday."), evidence("e2", secret), evidence("e3", "All 12 tests pass.")});
}

std::string reportJSON(int decisionObservation) {
    const auto id = [](int n) { return uuid(n).uuidString(); };
    return R"({"schemaVersion":1,"contextID":")" + uuid(200).uuidString() + R"(","episodes":[{"id":"ep","subject":{"id":"s","kind":"subject","status":"observed","text":"Release","uncertainty":null,"citations":[{"observationID":")" +
           id(1) + R"(","evidenceID":"e1","quote":"ship on Friday","diagnosticCode":null}],"supersedes":[]},"claims":[{"id":"d","kind":"decision","status":"reported","text":"Shipping on Friday was decided.","uncertainty":null,"citations":[{"observationID":")" +
           id(decisionObservation) + R"(","evidenceID":"e1","quote":"decided to ship","diagnosticCode":null}],"supersedes":[]},{"id":"r","kind":"result","status":"observed","text":"Tests pass.","uncertainty":null,"citations":[{"observationID":")" +
           id(2) + R"(","evidenceID":"e3","quote":"tests pass","diagnosticCode":null}],"supersedes":[]}]}],"limitations":[]})";
}

struct UnderstandingServiceTest : testing::Test {
    Platform::ManualClock clock;
    UnderstandingService service{clock};
    FakeModelClient client;
    std::vector<UnderstandingAnalysisAudit> audits;
    std::vector<UnderstandingAnalysisPhase> phases;

    UnderstandingRun analyze(const SessionContext& input, double maximum = 10.0, bool allowCount = false,
                             UnderstandingModelClient* correction = nullptr, double reserve = 0.5) {
        return service.analyze(input, client, maximum, allowCount, correction, reserve,
                               [&](UnderstandingAnalysisPhase phase) { phases.push_back(phase); },
                               [&](const UnderstandingAnalysisAudit& audit) { audits.push_back(audit); }, {});
    }
};

TEST_F(UnderstandingServiceTest, PlantedSecretNeverReachesTheModel) {
    client.replies.push_back(reply(reportJSON(1)));
    const auto run = analyze(sampleContext());
    ASSERT_EQ(client.sent.size(), 1u);
    EXPECT_EQ(client.sent[0].input.find("hunter2"), std::string::npos);
    EXPECT_EQ(client.sent[0].instructions.find("hunter2"), std::string::npos);
    EXPECT_NE(client.sent[0].input.find("All 12 tests pass."), std::string::npos);
    EXPECT_EQ(run.model, "gpt-5-mini");
    EXPECT_EQ(run.promptVersion, "understanding-v6");
    EXPECT_EQ(run.inputBytes, static_cast<std::int64_t>(client.sent[0].input.size()));
    EXPECT_EQ(run.processingVersion, std::optional<std::string>("source-policy-v2"));
    EXPECT_EQ(run.reservedCostUSD, std::optional<double>(costEstimate(UnderstandingModel::mini5, client.sent[0], 1000)));
    EXPECT_EQ(run.inputTokens, std::optional<std::int64_t>(1000));
    EXPECT_EQ(phases, std::vector<UnderstandingAnalysisPhase>{UnderstandingAnalysisPhase::analyzing});
    ASSERT_FALSE(audits.empty());
    EXPECT_TRUE(audits.back().initialReport.has_value());
    EXPECT_TRUE(audits.back().initialRejection.empty());
}

TEST_F(UnderstandingServiceTest, ContextSettledLocallyMakesNoCall) {
    FakeModelClient misconfigured("unknown-model", 0);
    const auto input = context({observation(1, {reference("e1")})}, {evidence("e1", "Save", TextKind::label)});
    const auto run = service.analyze(input, misconfigured, 0, false, nullptr, 0, nullptr, nullptr, {});
    EXPECT_EQ(run.model, "Local source check");
    EXPECT_EQ(run.promptVersion, "not used");
    EXPECT_EQ(run.estimatedCostUSD, std::optional<double>(0.0));
    EXPECT_EQ(run.startedAt, clock.now());
    EXPECT_TRUE(misconfigured.sent.empty());
}

TEST_F(UnderstandingServiceTest, UndecodableReplyIsRejectedWithoutCorrection) {
    FakeModelClient correction;
    client.replies.push_back(reply("{\"not\":\"a report\"}"));
    try {
        analyze(sampleContext(), 10.0, false, &correction);
        FAIL();
    } catch (const InvalidUnderstandingReport& error) {
        ASSERT_EQ(error.issues().size(), 1u);
        EXPECT_EQ(error.issues()[0].code, "invalid_json_report");
    }
    EXPECT_EQ(audits.back().initialRejection, std::vector<std::string>{"invalid_json_report"});
    EXPECT_TRUE(correction.sent.empty());
}

TEST_F(UnderstandingServiceTest, MisattachedCitationIsCorrectedOnce) {
    FakeModelClient correction;
    client.replies.push_back(reply(reportJSON(2)));
    correction.replies.push_back(reply(R"({"schemaVersion":2,"choices":[{"groupID":"g1","action":"replace","observationID":")" +
                                           uuid(1).lowercased() + R"(","citations":null,"reason":"Only the first capture shows it."}]})",
                                       50, 10));
    const auto run = analyze(sampleContext(), 10.0, false, &correction, 0.5);
    EXPECT_EQ(run.processingVersion, std::optional<std::string>("source-policy-v2+citation-correction-v3"));
    EXPECT_EQ(run.inputTokens, std::optional<std::int64_t>(1050));
    EXPECT_EQ(run.outputTokens, std::optional<std::int64_t>(210));
    ASSERT_TRUE(run.citationCorrection.has_value());
    ASSERT_EQ(run.citationCorrection->changes.size(), 1u);
    EXPECT_EQ(run.citationCorrection->changes[0].newObservationID, uuid(1));
    EXPECT_EQ(run.report.episodes[0].claims[0].citations[0].observationID, uuid(1));
    const double report = costEstimate(UnderstandingModel::mini5, client.sent[0], 1000);
    const double fix = costEstimate(UnderstandingModel::mini5, correction.sent[0], 1000);
    EXPECT_DOUBLE_EQ(*run.reservedCostUSD, report + fix);
    EXPECT_EQ(correction.sent[0].input.find("hunter2"), std::string::npos);
    EXPECT_EQ(audits.back().initialRejection, std::vector<std::string>{"evidence_not_in_observation"});
    EXPECT_EQ(phases.back(), UnderstandingAnalysisPhase::correctingCitations);
}

TEST_F(UnderstandingServiceTest, BudgetRefusals) {
    EXPECT_THROW(analyze(sampleContext(), 0.000001), UnderstandingBudgetError);
    ASSERT_FALSE(audits.empty());
    EXPECT_EQ(audits.back().inputBudget->countStatus, UnderstandingInputBudgetAudit::CountStatus::notNeeded);
    EXPECT_FALSE(audits.back().inputBudget->generationStarted);

    FakeModelClient correction;
    EXPECT_THROW(analyze(sampleContext(), 0.5, false, &correction, 0.5), UnderstandingBudgetError);
    FakeModelClient otherCase("GPT-5-mini");
    try {
        analyze(sampleContext(), 10.0, false, &otherCase, 0.5);
        FAIL();
    } catch (const UnderstandingModelError& error) {
        EXPECT_EQ(error.kind(), UnderstandingModelError::Case::invalidConfiguration);
    }
    EXPECT_TRUE(client.sent.empty());
}

TEST_F(UnderstandingServiceTest, RemoteCountDecidesWhenTheLocalBoundDoesNotFit) {
    const double outputOnly = costEstimate(UnderstandingModel::mini5, 0, 1000);
    client.count = 0;
    try {
        analyze(sampleContext(), outputOnly * 1.5, true);
        FAIL();
    } catch (const UnderstandingModelError& error) {
        EXPECT_EQ(error.kind(), UnderstandingModelError::Case::invalidInputTokenCount);
        EXPECT_EQ(error.message(), "The token count is invalid. No generation performed.");
    }
    EXPECT_EQ(audits.back().inputBudget->countStatus, UnderstandingInputBudgetAudit::CountStatus::failed);

    audits.clear();
    client.count = 10;
    client.replies.push_back(reply(reportJSON(1), std::nullopt, 5));
    const auto run = analyze(sampleContext(), outputOnly * 1.5, true);
    EXPECT_EQ(audits.back().inputBudget->countStatus, UnderstandingInputBudgetAudit::CountStatus::completed);
    EXPECT_EQ(audits.back().inputBudget->countedInputTokens, std::optional<std::int64_t>(10));
    EXPECT_FALSE(run.inputTokens.has_value());
    EXPECT_FALSE(run.estimatedCostUSD.has_value());
    EXPECT_DOUBLE_EQ(*run.reservedCostUSD, costEstimate(UnderstandingModel::mini5, 10, 1000));
}

// ---- Citation correction reply, applied directly ---------------------------------------------

struct ReportCitationCorrectionTest : testing::Test {
    SessionContext input = sampleContext();
    UnderstandingReport rejected = Platform::JSON::decodeBytes<UnderstandingReport>(reportJSON(2));
    PreparedCitationCorrection prepared = *ReportCitationCorrection::prepare(rejected, input);

    std::string choice(const std::string& fields) { return R"({"schemaVersion":2,"choices":[{"groupID":"g1",)" + fields + "}]}"; }
};

TEST_F(ReportCitationCorrectionTest, RequestNamesOneAttachmentGroupWithItsCandidates) {
    ASSERT_EQ(prepared.groups.size(), 1u);
    const auto& group = prepared.groups[0];
    EXPECT_EQ(group.kind, CitationCorrectionKind::attachment);
    EXPECT_EQ(group.oldObservationID, uuid(2));
    ASSERT_EQ(group.candidates.size(), 1u);
    EXPECT_EQ(group.candidates[0].observation.id, uuid(1));
    EXPECT_TRUE(group.rejectedObservation->observation.evidence.empty());
    EXPECT_EQ(prepared.prompt.promptVersion, "citation-correction-v3");
    const auto schema = Platform::JSON::Value::parse(prepared.prompt.schema);
    EXPECT_EQ(schema["properties"]["choices"]["minItems"], 1);
    EXPECT_EQ(schema["properties"]["choices"]["maxItems"], 1);
    EXPECT_FALSE(ReportCitationCorrection::prepare(Platform::JSON::decodeBytes<UnderstandingReport>(reportJSON(1)), input).has_value());
}

TEST_F(ReportCitationCorrectionTest, InstructionsAreNineFixedParagraphs) {
    const auto& text = ReportCitationCorrection::instructions();
    EXPECT_EQ(prepared.prompt.instructions, text);
    EXPECT_TRUE(text.starts_with("You examine a single, limited revision of the citations of a rejected report."));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(prepared.prompt.inputFormat, "citation-correction-v3");
    const auto input = Platform::JSON::Value::parse(prepared.prompt.input);
    EXPECT_EQ(input["schemaVersion"], 2);
    EXPECT_EQ(input["groups"][0]["kind"], "attachment");
    EXPECT_FALSE(input["groups"][0]["candidates"][0].contains("sourceVazozerdAtISO8601"));
}

TEST_F(ReportCitationCorrectionTest, RepliesAreAppliedWholeOrRefusedWhole) {
    using Case = CitationCorrectionError::Case;
    const std::string good = R"("action":"replace","observationID":")" + uuid(1).uuidString() + R"(","citations":null,"reason":"shown there")";
    struct Refusal {
        std::string data;
        Case expected;
    };
    const std::vector<Refusal> refusals{
        {choice(good + R"(,"extra":1)"), Case::invalidResponse},
        {R"({"schemaVersion":1,"choices":[{"groupID":"g1",)" + good + "}]}", Case::invalidResponse},
        {choice(R"("action":"move","observationID":null,"citations":null,"reason":"r")"), Case::invalidResponse},
        {choice(R"("action":"replace","observationID":")" + uuid(1).uuidString() + R"(","citations":null,"reason":" \n ")"), Case::invalidResponse},
        {choice(R"("action":"replace","observationID":")" + uuid(1).uuidString() + R"(","citations":[],"reason":"r")"), Case::invalidResponse},
        {R"({"schemaVersion":2,"choices":[{"groupID":"g1",)" + good + R"(},{"groupID":"g1",)" + good + "}]}", Case::duplicateChoice},
        {R"({"schemaVersion":2,"choices":[{"groupID":"g9",)" + good + "}]}", Case::unknownGroup},
        {R"({"schemaVersion":2,"choices":[]})", Case::incompleteChoices},
        {choice(R"("action":"abstain","observationID":null,"citations":null,"reason":"cannot tell")"), Case::abstained},
        {choice(R"("action":"replace","observationID":")" + uuid(2).uuidString() + R"(","citations":null,"reason":"r")"), Case::invalidCandidate},
        {choice(R"("action":"replace","observationID":null,"citations":null,"reason":"r")"), Case::invalidCandidate},
        {"not json", Case::invalidResponse},
    };
    for (const auto& each : refusals) {
        try {
            prepared.apply(each.data, input);
            ADD_FAILURE() << "accepted: " << each.data;
        } catch (const CitationCorrectionError& error) {
            EXPECT_EQ(error.kind(), each.expected) << each.data;
        }
    }
    auto changed = input;
    changed.evidence[0].text += "!";
    try {
        prepared.apply(choice(good), changed);
        FAIL();
    } catch (const CitationCorrectionError& error) {
        EXPECT_EQ(error.message(), "Correction refused: the context changed.");
    }
    const auto applied = prepared.apply(choice(good), input);
    EXPECT_EQ(applied.audit.changes.at(0).citationCount, 1);
    EXPECT_EQ(applied.audit.originalReport, rejected);
    EXPECT_NO_THROW(ReportValidator().validate(applied.report, input));
}

TEST_F(ReportCitationCorrectionTest, CompletionAddsExactExcerptsAfterTheOldCitations) {
    auto report = Platform::JSON::decodeBytes<UnderstandingReport>(reportJSON(1));
    report.episodes[0].claims[1].citations = {SourceCitation{.observationID = uuid(2)}};
    const auto completion = ReportCitationCorrection::prepare(report, input);
    ASSERT_TRUE(completion.has_value());
    ASSERT_EQ(completion->groups.size(), 1u);
    EXPECT_EQ(completion->groups[0].kind, CitationCorrectionKind::completion);
    EXPECT_EQ(completion->groups[0].sources.size(), 2u); // the filter is the caller's: the raw context is used here
    const auto cite = [&](const std::string& quote) {
        return R"({"schemaVersion":2,"choices":[{"groupID":"g1","action":"complete","observationID":null,"citations":[{"observationID":")" +
               uuid(2).uuidString() + R"(","evidenceID":"e3","quote":")" + quote + R"("}],"reason":"the output"}]})";
    };
    try {
        completion->apply(cite("All 12 Tests pass."), input);
        FAIL();
    } catch (const CitationCorrectionError& error) {
        EXPECT_EQ(error.kind(), CitationCorrectionError::Case::invalidQuote);
    }
    const auto applied = completion->apply(cite("12 tests pass"), input);
    const auto& citations = applied.report.episodes[0].claims[1].citations;
    ASSERT_EQ(citations.size(), 2u);
    EXPECT_FALSE(citations[0].evidenceID.has_value());
    EXPECT_EQ(citations[1].quote, std::optional<std::string>("12 tests pass"));
    EXPECT_EQ(applied.audit.changes.at(0).effectiveKind(), CitationCorrectionKind::completion);
}

} // namespace
} // namespace UnderstandingEngine
