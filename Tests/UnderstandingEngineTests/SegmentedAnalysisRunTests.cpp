#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Platform/Clock.hpp"
#include "Platform/JSON.hpp"
#include "SessionFixtures.hpp"
#include "UnderstandingEngine/Memory/LocalMemoryTypes.hpp"
#include "UnderstandingEngine/SegmentedUnderstandingService.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

namespace UnderstandingEngine {
namespace {

using namespace UnderstandingEngineTests;
using Platform::JSON::Value;
using ErrorCase = SegmentedUnderstandingError::Case;

// Key order aside.
std::string sorted(const Value& value) { return Platform::JSON::write(value, {.keys = Platform::JSON::KeyOrder::sorted}); }

UnderstandingCore::SessionContext sampleContext() {
    auto result = context({evidence("e1", "Deploy the build to staging."), evidence("e2", "The tests pass.")},
                          {observation(1, window("w1"), {reference("e1"), reference("e2", "window/0/5/1/2/AXValue")})});
    return result;
}

// A reply that assesses every segment of the batch and states one fact on its first text card.
std::string extractionReply(const PreparedExtractionBatch& batch) {
    std::string textSource;
    std::string segment;
    for (const auto& id : batch.presentedSourceIDs) {
        const auto expansion = batch.expansions.find(id);
        const std::string first = expansion == batch.expansions.end() ? id : expansion->second.front();
        for (const auto& source : batch.sources) {
            if (source.id == first && source.evidenceID && textSource.empty()) {
                textSource = id;
                segment = batch.sourceSegmentIDs.at(first);
            }
        }
    }
    Value segments = Value::array();
    for (const auto& id : batch.segmentIDs) {
        segments.push_back(Value{{"segmentID", id}, {"hasRelevantContent", id == segment}, {"summary", "Deploys."}});
    }
    Value fact{{"id", "f1"},     {"segmentID", segment},         {"kind", "action"},
               {"status", "observed"}, {"text", "Deploys the build."}, {"uncertainty", nullptr},
               {"sourceIDs", Value::array({textSource})}, {"supersedes", Value::array()}};
    return Platform::JSON::write(Value{{"facts", Value::array({fact})}, {"segments", segments}});
}

// One episode: the first fact as subject, the others as claims.
std::string synthesisReply(const std::string& input, const Platform::UUID& contextID) {
    const auto document = Platform::JSON::parse(input);
    std::vector<std::string> facts;
    for (const auto& fact : document["facts"]) facts.push_back(fact["factID"].get<std::string>());
    const auto claim = [](const std::string& id, const std::string& kind, const std::string& fact) {
        return Value{{"id", id}, {"kind", kind}, {"status", "observed"}, {"text", "Deploys."},
                     {"factIDs", Value::array({fact})}, {"supersedes", Value::array()}};
    };
    Value claims = Value::array();
    for (std::size_t index = 1; index < facts.size(); ++index) claims.push_back(claim("c" + std::to_string(index), "action", facts[index]));
    Value episode{{"id", "E"}, {"subject", claim("s", "subject", facts.front())}, {"claims", claims},
                  {"contradictionAssessment", Value{{"status", "noContradictionIdentified"}, {"contradictions", Value::array()}}}};
    return Platform::JSON::write(Value{{"schemaVersion", 1}, {"contextID", contextID.uuidString()},
                                       {"episodes", Value::array({episode})}, {"limitations", Value::array()}});
}

// Extraction replies held back until every call of the wave has arrived, then released one by one
// in `releaseOrder` (batch indexes), each after the run has taken in the previous one.
class WaveClient : public UnderstandingModelClient {
public:
    WaveClient(const SegmentedUnderstandingPlan& plan, std::string model) : plan_(plan), model_(std::move(model)) {}

    std::string model() const override { return model_; }
    std::int64_t maximumOutputTokens() const override { return outputTokens; }

    UnderstandingModelResponse generate(const PreparedUnderstandingPrompt& prompt, std::stop_token stop) override {
        std::int64_t index = -1;
        for (std::size_t i = 0; i < plan_.batches.size(); ++i) {
            if (plan_.batches[i].prompt.input == prompt.input) index = static_cast<std::int64_t>(i);
        }
        if (index < 0) {
            if (!reportTokens) return {synthesisReply(prompt.input, plan_.contextID), model_, std::nullopt, std::nullopt, false};
            return {synthesisReply(prompt.input, plan_.contextID), model_, 100, 50, false};
        }
        const std::stop_callback wake(stop, [this] {
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        ++inFlight_;
        maximumInFlight = std::max(maximumInFlight, inFlight_);
        arrived_.push_back(index);
        changed_.notify_all();
        const bool released = changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            return stop.stop_requested() ||
                   (arrived_.size() >= expectedWave && next_ < releaseOrder.size() && releaseOrder[next_] == index);
        });
        --inFlight_;
        if (!released || stop.stop_requested()) throw Platform::CancellationError();
        calls.push_back(index);
        if (failing == index) throw UnderstandingModelError(UnderstandingModelError::Case::invalidResponse);
        return {extractionReply(plan_.batches[static_cast<std::size_t>(index)]), model_, 1000, 200, false};
    }

    // Called once the run has taken in a reply: the next one may go.
    void advance() {
        std::lock_guard lock(mutex_);
        ++next_;
        changed_.notify_all();
    }
    void startWave(std::size_t size) {
        std::lock_guard lock(mutex_);
        expectedWave = arrived_.size() + size;
    }

    std::vector<std::int64_t> releaseOrder;
    bool reportTokens = true;
    std::size_t expectedWave = 0;
    std::int64_t failing = -1;
    std::int64_t outputTokens = 8000;
    int maximumInFlight = 0;
    std::vector<std::int64_t> calls;

private:
    const SegmentedUnderstandingPlan& plan_;
    std::string model_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::int64_t> arrived_;
    std::size_t next_ = 0;
    int inFlight_ = 0;
};

// The plan of the sample context with its one batch repeated `count` times (inputs made distinct).
SegmentedUnderstandingPlan repeatedPlan(std::size_t count) {
    auto plan = SegmentedUnderstandingService::prepare(sampleContext(), 60000, 150000, CardMergingPolicy::defaultPolicy(), {});
    const auto batch = plan.batches.at(0);
    plan.batches.clear();
    for (std::size_t index = 0; index < count; ++index) {
        plan.batches.push_back(batch);
        plan.batches.back().prompt.input += std::string(index, ' ');
    }
    return plan;
}

const std::string extractionModel(toString(UnderstandingModel::mini5));
const std::string synthesisModel(toString(UnderstandingModel::sol));

TEST(SegmentedAnalysisRunTest, WavesOfFourGroundInBatchOrderWhateverTheArrivalOrder) {
    const auto plan = repeatedPlan(10);
    WaveClient extraction(plan, extractionModel);
    WaveClient synthesis(plan, synthesisModel);
    // Wave 1: indexes 0, 1, 3 called (2 is saved); wave 2: 4, 6, 7 (5 skipped); wave 3: 8, 9.
    extraction.releaseOrder = {3, 1, 0, 7, 4, 6, 9, 8};
    extraction.startWave(3);
    SegmentedUnderstandingService::AnalysisOptions options;
    options.savedExtractionResponses[2] = extractionReply(plan.batches[2]);
    options.skippedBatches = {5};
    std::vector<std::string> phases;
    std::size_t taken = 1; // the saved reply is there from the start
    options.onAuditChange = [&](const SegmentedAnalysisAudit& audit) {
        if (phases.empty() || phases.back() != audit.phase) {
            phases.push_back(audit.phase);
            if (audit.phase == "extraction 5\xE2\x80\x93" "8/10") extraction.startWave(3);
            if (audit.phase == "extraction 9\xE2\x80\x93" "10/10") extraction.startWave(2);
        }
        const std::size_t received = audit.extractionResponses ? audit.extractionResponses->size() : 0;
        if (received > taken) {
            taken = received;
            extraction.advance();
        }
    };
    std::vector<SegmentedAnalysisAudit> checkpoints;
    options.onCheckpoint = [&](const SegmentedAnalysisAudit& audit) { checkpoints.push_back(audit); };
    Platform::ManualClock clock;

    const auto run = SegmentedUnderstandingService().analyze(sampleContext(), plan, extraction, synthesis, 10.0,
                                                              options, clock, {});
    EXPECT_EQ(extraction.calls, (std::vector<std::int64_t>{3, 1, 0, 7, 4, 6, 9, 8}));
    EXPECT_LE(extraction.maximumInFlight, 4);
    EXPECT_EQ(extraction.maximumInFlight, 3);
    EXPECT_EQ(phases, (std::vector<std::string>{"prepared", "extraction 1\xE2\x80\x93" "4/10",
                                                "extraction 5\xE2\x80\x93" "8/10", "extraction 9\xE2\x80\x93" "10/10",
                                                "synthesis", "accepted"}));
    const auto& audit = checkpoints.back();
    EXPECT_EQ(audit.phase, "accepted");
    EXPECT_EQ(audit.skippedExtractionBatches, (std::vector<std::int64_t>{6}));
    EXPECT_EQ(audit.reusedExtractionBatches, (std::vector<std::int64_t>{3}));
    EXPECT_EQ(audit.plannedExtractionCalls, 9);
    EXPECT_EQ(audit.completedExtractionCalls, 9);
    std::vector<std::string> factIDs;
    for (const auto& fact : audit.groundedFacts) factIDs.push_back(fact.id);
    EXPECT_EQ(factIDs, (std::vector<std::string>{"batch1-f1", "batch2-f1", "batch3-f1", "batch4-f1", "batch5-f1",
                                                 "batch7-f1", "batch8-f1", "batch9-f1", "batch10-f1"}));
    ASSERT_EQ(audit.responses.size(), 10u); // nine extraction replies in index order, then the synthesis
    EXPECT_EQ(audit.responses[2], options.savedExtractionResponses[2]);
    EXPECT_EQ(audit.inputTokens, 8 * 1000 + 100);
    EXPECT_EQ(audit.unresolvedCostUSD, 0);
    EXPECT_EQ(run.model, extractionModel + " \xE2\x86\x92 " + synthesisModel);
    EXPECT_EQ(run.promptVersion, "segmented-understanding-v15/grounded-synthesis-v10-chronology");
    EXPECT_EQ(run.processingVersion, "normalized-segments+grounded-facts-v1");
    EXPECT_TRUE(run.estimatedCostUSD.has_value());
    EXPECT_EQ(run.report.episodes.at(0).claims.size(), 8u);
    EXPECT_FALSE(run.memoryLinks.has_value());
}

TEST(SegmentedAnalysisRunTest, AFailedCallStopsTheRunAfterItsWave) {
    const auto plan = repeatedPlan(4);
    WaveClient extraction(plan, extractionModel);
    WaveClient synthesis(plan, synthesisModel);
    extraction.releaseOrder = {3, 2, 1, 0};
    extraction.failing = 2;
    extraction.startWave(4);
    SegmentedUnderstandingService::AnalysisOptions options;
    std::size_t reports = 0;
    SegmentedAnalysisAudit last;
    options.onAuditChange = [&](const SegmentedAnalysisAudit& audit) {
        last = audit;
        if (audit.phase.rfind("extraction", 0) == 0 && ++reports > 1) extraction.advance();
    };
    Platform::ManualClock clock;
    EXPECT_THROW(SegmentedUnderstandingService().analyze(sampleContext(), plan, extraction, synthesis, 10.0, options,
                                                         clock, {}),
                 UnderstandingModelError);
    EXPECT_EQ(last.phase, "rejected");
    EXPECT_EQ(last.rejection, "UnderstandingModelError");
    EXPECT_EQ(last.extractionResponses->size(), 3u); // every successful reply is kept
    ASSERT_EQ(last.groundedFacts.size(), 2u);          // batches before the failing one are grounded
    EXPECT_EQ(last.groundedFacts[1].id, "batch2-f1");
    EXPECT_GT(last.unresolvedCostUSD, 0);              // the failed call's reserve stays
}

TEST(SegmentedAnalysisRunTest, AFailingCheckpointCancelsTheWaveAndStopsTheRun) {
    const auto plan = repeatedPlan(4);
    WaveClient extraction(plan, extractionModel);
    WaveClient synthesis(plan, synthesisModel);
    extraction.releaseOrder = {1, 0, 2, 3};
    extraction.startWave(4);
    SegmentedUnderstandingService::AnalysisOptions options;
    SegmentedAnalysisAudit last;
    options.onAuditChange = [&](const SegmentedAnalysisAudit& audit) { last = audit; };
    struct DiskFull : Platform::Error {
        DiskFull() : Platform::Error("disk full") {}
        std::string typeName() const override { return "DiskFull"; }
    };
    options.onCheckpoint = [&](const SegmentedAnalysisAudit& audit) {
        if (audit.extractionResponses && audit.extractionResponses->size() == 1) throw DiskFull();
    };
    Platform::ManualClock clock;
    EXPECT_THROW(SegmentedUnderstandingService().analyze(sampleContext(), plan, extraction, synthesis, 10.0, options,
                                                         clock, {}),
                 DiskFull);
    EXPECT_EQ(extraction.calls, (std::vector<std::int64_t>{1})); // the others were cancelled
    EXPECT_EQ(last.phase, "rejected");
    EXPECT_EQ(last.rejection, "DiskFull");
    EXPECT_TRUE(last.groundedFacts.empty());
}

TEST(SegmentedAnalysisRunTest, PreconditionsFailBeforeAnyAudit) {
    const auto plan = repeatedPlan(2);
    WaveClient extraction(plan, extractionModel);
    WaveClient synthesis(plan, synthesisModel);
    WaveClient unknown(plan, "no-such-model");
    Platform::ManualClock clock;
    struct Case {
        const char* name;
        std::function<void(SegmentedUnderstandingPlan&, SegmentedUnderstandingService::AnalysisOptions&, double&,
                           UnderstandingModelClient*&)>
            change;
        std::function<bool(const std::exception_ptr&)> expected;
    };
    const auto planError = [](const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const SegmentedUnderstandingError& failure) {
            return failure.kind() == ErrorCase::invalidPlan;
        } catch (...) {
            return false;
        }
    };
    const auto isType = [](auto* tag) {
        return [](const std::exception_ptr& error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::remove_pointer_t<decltype(tag)>&) {
                return true;
            } catch (...) {
                return false;
            }
        };
    };
    const std::vector<Case> cases{
        {"other context", [](auto& p, auto&, auto&, auto*&) { p.contextID = uuid(5); }, planError},
        {"no batches", [](auto& p, auto&, auto&, auto*&) { p.batches.clear(); }, planError},
        {"skipped index out of range", [](auto&, auto& o, auto&, auto*&) { o.skippedBatches = {2}; }, planError},
        {"skipped and saved", [](auto&, auto& o, auto&, auto*&) { o.skippedBatches = {1}; o.savedExtractionResponses[1] = "{}"; }, planError},
        {"saved key -1", [](auto&, auto& o, auto&, auto*&) { o.savedExtractionResponses[-1] = "{}"; }, planError},
        {"unknown model", [&](auto&, auto&, auto&, auto*& client) { client = &unknown; },
         isType(static_cast<UnderstandingModelError*>(nullptr))},
        {"infinite ceiling", [](auto&, auto& o, auto& ceiling, auto*&) {
             ceiling = std::numeric_limits<double>::infinity();
             o.savedExtractionResponses[0] = "{}";
         },
         isType(static_cast<UnderstandingBudgetError*>(nullptr))},
        {"bound above the ceiling", [](auto&, auto&, auto& ceiling, auto*&) { ceiling = 1e-9; },
         isType(static_cast<UnderstandingBudgetError*>(nullptr))},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto changed = plan;
        SegmentedUnderstandingService::AnalysisOptions options;
        bool called = false;
        options.onAuditChange = [&](const SegmentedAnalysisAudit&) { called = true; };
        double ceiling = 10.0;
        UnderstandingModelClient* client = &extraction;
        testCase.change(changed, options, ceiling, client);
        try {
            SegmentedUnderstandingService().analyze(sampleContext(), changed, *client, synthesis, ceiling, options, clock, {});
            ADD_FAILURE() << "accepted";
        } catch (...) {
            EXPECT_TRUE(testCase.expected(std::current_exception()));
        }
        EXPECT_FALSE(called);
    }
}

TEST(SegmentedAnalysisRunTest, ABadSavedReplyIsRefusedBeforeAnyCall) {
    const auto plan = repeatedPlan(2);
    WaveClient extraction(plan, extractionModel);
    WaveClient synthesis(plan, synthesisModel);
    SegmentedUnderstandingService::AnalysisOptions options;
    options.savedExtractionResponses[1] = R"({"facts":[],"segments":[{"segmentID":"s9","hasRelevantContent":false,"summary":""}]})";
    SegmentedAnalysisAudit last;
    options.onAuditChange = [&](const SegmentedAnalysisAudit& audit) { last = audit; };
    Platform::ManualClock clock;
    EXPECT_THROW(SegmentedUnderstandingService().analyze(sampleContext(), plan, extraction, synthesis, 10.0, options,
                                                         clock, {}),
                 SegmentedUnderstandingError);
    EXPECT_TRUE(extraction.calls.empty());
    EXPECT_EQ(last.rejection, "SegmentedUnderstandingError");
}

// A synthesis client that keeps its request and answers with one "links" proposal beside the synthesis.
class LinkingSynthesisClient : public UnderstandingModelClient {
public:
    explicit LinkingSynthesisClient(Platform::UUID contextID) : contextID_(contextID) {}
    std::string model() const override { return synthesisModel; }
    std::int64_t maximumOutputTokens() const override { return 8000; }
    UnderstandingModelResponse generate(const PreparedUnderstandingPrompt& prompt, std::stop_token) override {
        prompts.push_back(prompt);
        auto reply = Platform::JSON::parse(synthesisReply(prompt.input, contextID_));
        reply["links"] = Value::array({Value{{"id", "l1"}, {"kind", "continuation"}, {"status", "inferred"},
                                             {"text", "Same rollout."}, {"uncertainty", "Names only."},
                                             {"factIDs", Value::array({"batch1-f1"})},
                                             {"memoryAliases", Value::array({"m1"})}}});
        return {Platform::JSON::write(reply), synthesisModel, 100, 50, false};
    }
    std::vector<PreparedUnderstandingPrompt> prompts;

private:
    Platform::UUID contextID_;
};

TEST(SegmentedAnalysisRunTest, TheMemoryPacketReachesTheSynthesisAndItsLinksTheRun) {
    const auto plan = repeatedPlan(1);
    MemoryPacket given;
    MemoryPacket provided;
    provided.claims.push_back({.alias = "m1", .reference = {{uuid(70), uuid(71), "digest"}, "c1"}, .group = "g1",
                               .kind = ClaimKind::result, .status = ClaimStatus::reported, .text = "Rollout."});
    const MemoryLinkProposal link{"l1", MemoryLinkKind::continuation, ClaimStatus::inferred, "Same rollout.",
                                  "Names only.", {"batch1-f1"}, {"m1"}};
    struct Case {
        const char* name;
        std::optional<MemoryPacket> packet;
        std::optional<MemoryPacket> fromProvider; // absent: no provider
        bool providerThrows;
        std::optional<MemoryPacket> used;
        const char* version;
    };
    const std::vector<Case> cases{
        {"no packet", std::nullopt, std::nullopt, false, std::nullopt, "grounded-synthesis-v10-chronology"},
        {"provided", given, provided, false, provided, "grounded-synthesis-v11-memory-chronology"},
        {"provider answers absent", given, MemoryPacket{}, false, given, "grounded-synthesis-v10-chronology"},
        {"provider fails", given, MemoryPacket{}, true, std::nullopt, ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        WaveClient extraction(plan, extractionModel);
        LinkingSynthesisClient synthesis(plan.contextID);
        SegmentedUnderstandingService::AnalysisOptions options;
        options.savedExtractionResponses[0] = extractionReply(plan.batches[0]);
        options.memoryPacket = test.packet;
        std::vector<std::string> handedFacts;
        if (test.fromProvider) {
            options.memoryPacketProvider = [&](const std::vector<GroundedFact>& facts, std::stop_token) {
                for (const auto& fact : facts) handedFacts.push_back(fact.id);
                if (test.providerThrows) throw LocalMemoryError(LocalMemoryError::Case::storeUnavailable);
                return test.fromProvider->claims.empty() ? std::nullopt : test.fromProvider;
            };
        }
        SegmentedAnalysisAudit last;
        options.onCheckpoint = [&](const SegmentedAnalysisAudit& audit) { last = audit; };
        Platform::ManualClock clock;
        const auto analyze = [&] {
            return SegmentedUnderstandingService().analyze(sampleContext(), plan, extraction, synthesis, 10.0, options,
                                                           clock, {});
        };
        if (test.providerThrows) {
            EXPECT_THROW(analyze(), LocalMemoryError);
            EXPECT_EQ(handedFacts, std::vector<std::string>{"batch1-f1"});
            EXPECT_EQ(last.rejection, "LocalMemoryError");
            EXPECT_TRUE(synthesis.prompts.empty());
            continue;
        }
        const auto run = analyze();
        ASSERT_EQ(synthesis.prompts.size(), 1u);
        const auto& prompt = synthesis.prompts.front();
        EXPECT_EQ(prompt.promptVersion, test.version);
        const auto input = Platform::JSON::parse(prompt.input);
        if (test.used && !test.used->claims.empty()) {
            EXPECT_EQ(sorted(input["memory"]), sorted(test.used->encoded()));
        } else {
            EXPECT_FALSE(input.contains("memory"));
        }
        EXPECT_EQ(last.memoryPacket.has_value(), test.used.has_value());
        if (test.used) EXPECT_EQ(Platform::JSON::encode(*last.memoryPacket), Platform::JSON::encode(*test.used));
        if (test.used) {
            EXPECT_EQ(run.memoryLinks, std::vector<MemoryLinkProposal>{link});
        } else {
            EXPECT_FALSE(run.memoryLinks.has_value());
        }
    }
}

// The accepted audit of a run over `batches` copies of the sample batch, every reply in order.
SegmentedAnalysisAudit acceptedAudit(const SegmentedUnderstandingPlan& plan) {
    WaveClient extraction(plan, extractionModel);
    WaveClient synthesis(plan, synthesisModel);
    SegmentedUnderstandingService::AnalysisOptions options;
    for (std::size_t index = 0; index < plan.batches.size(); ++index) {
        options.savedExtractionResponses[static_cast<std::int64_t>(index)] = extractionReply(plan.batches[index]);
    }
    SegmentedAnalysisAudit last;
    options.onCheckpoint = [&](const SegmentedAnalysisAudit& audit) { last = audit; };
    Platform::ManualClock clock;
    SegmentedUnderstandingService().analyze(sampleContext(), plan, extraction, synthesis, 10.0, options, clock, {});
    return last;
}

TEST(SegmentedResynthesisTest, SynthesisAgainOverSavedFacts) {
    const auto plan = repeatedPlan(2);
    const auto audit = acceptedAudit(plan);
    ASSERT_EQ(audit.phase, "accepted");
    WaveClient synthesis(plan, synthesisModel);
    WaveClient unknown(plan, "no-such-model");
    Platform::ManualClock clock;
    const SegmentedUnderstandingService service;
    EXPECT_THROW(service.resynthesize(sampleContext(), {}, {}, std::nullopt, unknown, 10.0, false,
                                      UnderstandingModel::mini5, false, clock, {}),
                 UnderstandingBudgetError);
    EXPECT_THROW(service.resynthesize(sampleContext(), {}, {}, std::nullopt, synthesis, 10.0, false,
                                      UnderstandingModel::mini5, false, clock, {}),
                 SegmentedUnderstandingError);

    const auto first = service.resynthesize(sampleContext(), audit.groundedFacts, audit.assessments, std::nullopt,
                                            synthesis, 10.0, true, UnderstandingModel::mini5, true, clock, {});
    EXPECT_EQ(first.run.promptVersion, "segmented-understanding-v15/grounded-synthesis-v10-chronology+enum-facts");
    EXPECT_EQ(first.run.processingVersion,
              "normalized-segments+grounded-facts-v1+status-demotion-v1+resynthesis-bench-v1");
    EXPECT_EQ(first.run.model, extractionModel + " \xE2\x86\x92 " + synthesisModel);
    EXPECT_EQ(first.inputTokens, 100);
    EXPECT_FALSE(first.run.memoryLinks.has_value());
    EXPECT_TRUE(first.demoted.empty());

    // A ceiling equal to the estimate is enough; a reply without counts costs nothing known.
    synthesis.reportTokens = false;
    const auto exact = service.resynthesize(sampleContext(), audit.groundedFacts, audit.assessments,
                                            MemoryPacket{}, synthesis,
                                            first.reservedCostUSD - 0.0, false, UnderstandingModel::mini5, true,
                                            clock, {});
    EXPECT_EQ(exact.inputTokens, 0);
    EXPECT_FALSE(exact.run.inputTokens.has_value());
    EXPECT_EQ(exact.estimatedCostUSD, costEstimate(UnderstandingModel::sol, 0, 0));
    EXPECT_EQ(exact.run.memoryLinks, std::vector<MemoryLinkProposal>{});
    EXPECT_THROW(service.resynthesize(sampleContext(), audit.groundedFacts, audit.assessments, std::nullopt, synthesis,
                                      first.reservedCostUSD * 0.999, false, UnderstandingModel::mini5, true, clock, {}),
                 UnderstandingBudgetError);
}

TEST(SegmentedResynthesisTest, RecoveryRebuildsTheRunOfAFinishedSynthesis) {
    const auto plan = repeatedPlan(3);
    const auto accepted = acceptedAudit(plan);
    ASSERT_EQ(accepted.responses.size(), 4u);
    const SegmentedUnderstandingService service;
    const Platform::Date at = Platform::Date::fromSecondsSince1970(1'800'000'000);
    const auto recover = [&](const SegmentedAnalysisAudit& audit) {
        return service.recoverCompletedSynthesis(sampleContext(), plan, audit, at, UnderstandingModel::mini5,
                                                 UnderstandingModel::sol, false);
    };
    const auto run = recover(accepted);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->startedAt, at);
    EXPECT_EQ(run->finishedAt, at);
    EXPECT_EQ(run->processingVersion, "normalized-segments+grounded-facts-v1+local-synthesis-recovery-v1");
    EXPECT_EQ(run->inputBytes, plan.inputBytes() + *accepted.synthesisInputBytes);

    struct Case {
        const char* name;
        std::function<void(SegmentedAnalysisAudit&)> change;
        const char* outcome; // "run", "none", "invalidPlan", "invalidExtraction"
    };
    const std::vector<Case> cases{
        {"rejected", [](auto& a) { a.phase = "rejected"; }, "none"},
        {"counting", [](auto& a) { a.phase = "counting synthesis tokens"; }, "none"},
        {"synthesis reply missing", [](auto& a) { a.phase = "synthesis"; a.responses.pop_back(); }, "none"},
        {"saved reply missing", [](auto& a) { a.extractionResponses->erase(2); }, "invalidExtraction"},
        {"saved reply differs", [](auto& a) { (*a.extractionResponses)[1] += " "; }, "invalidExtraction"},
        {"no saved replies", [](auto& a) { a.extractionResponses.reset(); }, "run"},
        {"no filtering statistics", [](auto& a) { a.sensitiveEvidenceFiltering.reset(); }, "invalidPlan"},
        {"other filter version", [](auto& a) { a.sensitiveEvidenceFiltering->version = "older"; }, "invalidPlan"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto audit = accepted;
        testCase.change(audit);
        std::string outcome;
        try {
            outcome = recover(audit) ? "run" : "none";
        } catch (const SegmentedUnderstandingError& error) {
            outcome = error.kind() == ErrorCase::invalidPlan ? "invalidPlan" : "invalidExtraction";
        }
        EXPECT_EQ(outcome, testCase.outcome);
    }

    auto legacy = accepted;
    legacy.synthesisPromptVersion.reset();
    legacy.synthesisInputBytes.reset();
    legacy.unresolvedCostUSD = 0.01;
    const auto old = recover(legacy);
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->promptVersion, "segmented-understanding-v15/legacy-synthesis-unversioned");
    EXPECT_EQ(old->inputBytes, plan.inputBytes());
    EXPECT_FALSE(old->estimatedCostUSD.has_value());
    EXPECT_EQ(run->estimatedCostUSD, accepted.estimatedUsageUSD);
}

} // namespace
} // namespace UnderstandingEngine
