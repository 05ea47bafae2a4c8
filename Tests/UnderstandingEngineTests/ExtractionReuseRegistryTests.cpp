#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "SealedArchiveFolder.hpp"
#include "SessionFixtures.hpp"
#include "UnderstandingEngine/Memory/ExtractionReuseRegistry.hpp"
#include "UnderstandingEngine/Memory/MemoryArchiveFile.hpp"

namespace UnderstandingEngine {
namespace {

using namespace UnderstandingEngineTests;
namespace fs = std::filesystem;
namespace JSON = Platform::JSON;
using Case = ExtractionReuseError::Case;

constexpr std::string_view contract = "segmented-understanding-v15";
const Platform::Date recordedAt = Platform::Date::fromSecondsSinceReferenceDate(0.5);

// Windows a and b each give a segment with one card (s1, s2); window c shows no text (s3, no card).
// Observation 2's snapshot is the capture record uuid(77).
UnderstandingCore::SessionContext sampleContext(const std::string& firstText = "First window text.") {
    auto result = context({evidence("e1", firstText), evidence("e2", "Second window text.")},
                          {observation(1, window("a"), {reference("e1")}), observation(2, window("b"), {reference("e2")}),
                           observation(3, window("c"), {})});
    result.observations[1].snapshotRecordID = uuid(77);
    return result;
}

SegmentedUnderstandingPlan planOf(const UnderstandingCore::SessionContext& context) {
    return SegmentedUnderstandingService::prepare(context, 60000, 150000, std::nullopt, {});
}

GroundedFact fact(std::string id, std::string segmentID) {
    UnderstandingClaim claim{.id = id, .kind = ClaimKind::action, .status = ClaimStatus::observed, .text = "Works.",
                             .uncertainty = std::nullopt,
                             .citations = {SourceCitation{uuid(1), "e1", "First window text.", std::nullopt}},
                             .supersedes = {}};
    return GroundedFact{std::move(id), std::move(segmentID), std::move(claim)};
}

SegmentedAnalysisAudit acceptedAudit() {
    SegmentedAnalysisAudit audit;
    audit.phase = "accepted";
    audit.groundedFacts = {fact("batch1-f1", "s1"), fact("batch1-f2", "s2"), fact("batch1-f3", "s1")};
    audit.assessments = {{"s2", true, "Second."}, {"s1", true, "First."}, {"s1", false, "Repeated."}};
    return audit;
}

template <class F>
std::optional<Case> errorOf(F&& operation) {
    try {
        operation();
    } catch (const ExtractionReuseError& error) {
        return error.kind();
    }
    return std::nullopt;
}

class ExtractionReuseRegistryTest : public SealedArchiveFolder {
protected:
    ExtractionReuseRegistryTest() : SealedArchiveFolder("reuse-registry-", ".memory-registry") {}

    JSON::Value payload() const {
        return JSON::parse(*Platform::base64Decode(JSON::parse(readArchive())["payload"].get<std::string>()));
    }
    std::optional<Case> openingError() const {
        return errorOf([&] { ExtractionReuseRegistry registry(folder); });
    }
};

TEST_F(ExtractionReuseRegistryTest, RecordsAcceptedSegmentsDurablyAndClassifiesThemAsReusable) {
    const auto context = sampleContext();
    const auto plan = planOf(context);
    ASSERT_EQ(plan.normalized.segments.size(), 3u);
    ASSERT_TRUE(plan.normalized.segments[2].cards.empty());

    auto registry = std::make_unique<ExtractionReuseRegistry>(folder);
    EXPECT_EQ(registry->entryCount(), 0);
    EXPECT_FALSE(fs::exists(folder / "memory.json"));
    EXPECT_EQ(registry->record(plan, context, acceptedAudit(), uuid(500), contract, recordedAt),
              (ExtractionReuseRecordResult{2, 0, 0, 1}));

    const auto archive = readArchive();
    EXPECT_EQ(archive.rfind(R"({"payload":")", 0), 0u);
    const JSON::WriteOptions registryForm{.keys = JSON::KeyOrder::sorted, .slashes = JSON::Slashes::raw};
    EXPECT_EQ(JSON::write(JSON::parse(archive), registryForm), archive);
    auto state = payload();
    EXPECT_EQ(state["generation"], 1);
    EXPECT_EQ(state["schemaVersion"], 1);
    EXPECT_EQ(state["analyses"], JSON::Value::array({uuid(500).uuidString(), context.id.uuidString()}));
    EXPECT_EQ(state["contextDigests"][0], context.id.uuidString());
    EXPECT_FALSE(state.contains("contextID"));
    EXPECT_EQ(state["entries"].size(), 2u);

    // The second recording of the same analysis files nothing new, yet commits.
    EXPECT_EQ(registry->record(plan, context, acceptedAudit(), uuid(500), contract, recordedAt),
              (ExtractionReuseRecordResult{0, 2, 0, 1}));
    EXPECT_EQ(payload()["generation"], 2);
    EXPECT_THROW(ExtractionReuseRegistry second(folder), MemoryArchiveFileError);
    const auto digests = registry->knownTextDigests();
    EXPECT_EQ(digests, (std::set<std::string>{ExtractionReuseSignatures::textDigest("First window text."),
                                              ExtractionReuseSignatures::textDigest("Second window text.")}));

    registry.reset();
    registry = std::make_unique<ExtractionReuseRegistry>(folder);
    EXPECT_EQ(registry->entryCount(), 2);
    EXPECT_EQ(registry->knownTextDigests(), digests);

    // Another interval showing the first window's text alone, now as segment 1 of its own.
    auto later = UnderstandingEngineTests::context({evidence("x", "First window text.")}, {observation(9, window("a"), {reference("x")})});
    later.id = uuid(998);
    const auto laterPlan = planOf(later);
    const auto classification = registry->classify(laterPlan, later, contract);
    ASSERT_EQ(classification.segments.size(), 1u);
    const auto& decision = classification.segments[0];
    EXPECT_EQ(decision.decision, ExtractionReuseDecision::reusable);
    ASSERT_TRUE(decision.entry.has_value());
    EXPECT_EQ(decision.entry->origin, (ExtractionReuseOrigin{context.id, uuid(500), "s1"}));
    EXPECT_EQ(decision.entry->recordedAt, recordedAt);
    EXPECT_EQ(decision.entry->assessment, (SegmentAssessment{"s1", true, "First."}));
    EXPECT_EQ(classification.batchesAvoided, 1);
    std::vector<std::string> reused;
    for (const auto& fact : classification.reusedFacts()) reused.push_back(fact.id + "@" + fact.segmentID);
    EXPECT_EQ(reused, (std::vector<std::string>{"batch1-f1@s1", "batch1-f3@s1"}));
    EXPECT_EQ(classification.reusedAssessments().at(0).summary,
              "Unchanged content, already extracted in an earlier session, not re-extracted: First.");
    EXPECT_EQ(registry->classify(laterPlan, later, "v16").segments[0].decision, ExtractionReuseDecision::reevaluate);

    // A classification is a snapshot.
    registry->clear();
    EXPECT_EQ(registry->entryCount(), 0);
    EXPECT_TRUE(registry->knownTextDigests().empty());
    EXPECT_TRUE(classification.segments[0].entry.has_value());
    EXPECT_EQ(registry->classify(laterPlan, later, contract).segments[0].decision, ExtractionReuseDecision::newContent);
}

TEST_F(ExtractionReuseRegistryTest, RefusedRecordingsChangeNothing) {
    const auto context = sampleContext();
    const auto plan = planOf(context);
    ExtractionReuseRegistry registry(folder);
    registry.record(plan, context, acceptedAudit(), uuid(500), contract, recordedAt);
    registry.invalidate(uuid(501));
    const auto committed = readArchive();

    auto notAccepted = acceptedAudit();
    notAccepted.phase = "synthesis";
    auto rejected = acceptedAudit();
    rejected.rejection = "SegmentedUnderstandingError";
    auto otherContext = context;
    otherContext.id = uuid(998);
    struct Refusal {
        const char* name;
        UnderstandingCore::SessionContext context;
        SegmentedAnalysisAudit audit;
        Platform::UUID analysisID;
        Case expected;
    };
    const std::vector<Refusal> refusals{
        {"not accepted", context, notAccepted, uuid(502), Case::rejectedRun},
        {"accepted with a rejection", context, rejected, uuid(502), Case::rejectedRun},
        {"invalidated analysis", context, acceptedAudit(), uuid(501), Case::invalidatedAnalysis},
        {"same context id, other content", sampleContext("Changed text."), acceptedAudit(), uuid(502),
         Case::changedContext},
        {"analysis of another context", otherContext, acceptedAudit(), uuid(500), Case::changedAnalysisContext},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        EXPECT_EQ(errorOf([&] {
                      registry.record(planOf(refusal.context), refusal.context, refusal.audit, refusal.analysisID,
                                      contract, recordedAt);
                  }),
                  refusal.expected);
        EXPECT_EQ(readArchive(), committed);
        EXPECT_EQ(registry.entryCount(), 2);
    }
    // Withdrawn analyses stay withdrawn after clearing.
    registry.clear();
    EXPECT_EQ(errorOf([&] { registry.record(plan, context, acceptedAudit(), uuid(501), contract, recordedAt); }),
              Case::invalidatedAnalysis);
}

TEST(ExtractionReuseRegistryWithdrawalTest, WithdrawnSourcesAndAnalysesAreNeverRecordedAgain) {
    const auto context = sampleContext();
    const auto plan = planOf(context);
    ExtractionReuseRegistry registry; // in memory
    registry.record(plan, context, acceptedAudit(), uuid(500), contract, recordedAt);

    // uuid(77) is only the snapshot record of observation 2: it withdraws segment 2.
    EXPECT_EQ(registry.deleteSources({MemorySourceID::vazozer(uuid(77))}), 1);
    EXPECT_EQ(registry.entryCount(), 1);
    EXPECT_EQ(registry.knownTextDigests(),
              std::set<std::string>{ExtractionReuseSignatures::textDigest("First window text.")});
    EXPECT_EQ(registry.deleteSources({MemorySourceID::evidence({uuid(4), "e1"})}), 0);
    EXPECT_EQ(registry.tombstoneCount(), 2);
    // The segment without cards is counted as empty even though observation 3 is withdrawn.
    EXPECT_EQ(registry.deleteSources({MemorySourceID::observation(context.id, uuid(3))}), 0);
    EXPECT_EQ(registry.record(plan, context, acceptedAudit(), uuid(500), contract, recordedAt),
              (ExtractionReuseRecordResult{0, 1, 1, 1}));

    registry.clear();
    EXPECT_EQ(registry.tombstoneCount(), 3);
    EXPECT_EQ(registry.record(plan, context, acceptedAudit(), uuid(500), contract, recordedAt),
              (ExtractionReuseRecordResult{1, 0, 1, 1}));
    registry.invalidate(uuid(500));
    EXPECT_EQ(registry.entryCount(), 0);
    EXPECT_EQ(errorOf([&] { registry.record(plan, context, acceptedAudit(), uuid(500), contract, recordedAt); }),
              Case::invalidatedAnalysis);
}

TEST_F(ExtractionReuseRegistryTest, DamagedFilesAreRefusedAtOpening) {
    const auto context = sampleContext();
    {
        ExtractionReuseRegistry registry(folder);
        registry.record(planOf(context), context, acceptedAudit(), uuid(500), contract, recordedAt);
    }
    const auto valid = readArchive();
    const auto firstKey = [](const JSON::Value& state) { return state["entries"].items().begin().key(); };
    struct Damage {
        const char* name;
        std::function<void(JSON::Value&)> edit;
        Case expected;
    };
    const std::vector<Damage> damages{
        {"state version", [](JSON::Value& s) { s["schemaVersion"] = 2; }, Case::unsupportedArchiveVersion},
        {"not a state", [](JSON::Value& s) { s.erase("entries"); }, Case::invalidArchive},
        {"odd UUID map", [](JSON::Value& s) { s["analyses"].push_back("x"); }, Case::invalidArchive},
        {"entry under another key",
         [&](JSON::Value& s) {
             const auto key = firstKey(s);
             s["entries"]["other"] = s["entries"][key];
             s["entries"].erase(key);
         },
         Case::invalidArchive},
        {"analysis without its record", [](JSON::Value& s) { s["analyses"] = JSON::Value::array(); }, Case::invalidArchive},
        {"card index out of step", [](JSON::Value& s) { s["cardIndex"] = JSON::Value::object(); }, Case::invalidArchive},
        {"entry on a withdrawn source",
         [&](JSON::Value& s) { s["tombstones"].push_back(s["entries"][firstKey(s)]["sourceKeys"][0]); },
         Case::invalidArchive},
    };
    for (const auto& damage : damages) {
        writeArchive(valid);
        editPayload(damage.edit);
        EXPECT_EQ(openingError(), damage.expected) << damage.name;
    }

    auto envelope = JSON::parse(valid);
    envelope["schemaVersion"] = 2;
    writeArchive(JSON::write(envelope));
    EXPECT_EQ(openingError(), Case::unsupportedArchiveVersion);
    envelope = JSON::parse(valid);
    envelope["sha256"] = Platform::sha256Hex("other");
    writeArchive(JSON::write(envelope));
    EXPECT_EQ(openingError(), Case::invalidArchive);
    writeArchive("{");
    EXPECT_EQ(openingError(), Case::invalidArchive);

    // A state without its optional text index still opens; digests come from the entries.
    writeArchive(valid);
    editPayload([](JSON::Value& s) { s.erase("textIndex"); });
    ExtractionReuseRegistry registry(folder);
    EXPECT_EQ(registry.knownTextDigests().size(), 2u);
}

TEST_F(ExtractionReuseRegistryTest, FailedWriteMakesTheRegistryUnavailableAndKeepsItsState) {
    const auto context = sampleContext();
    const auto plan = planOf(context);
    ExtractionReuseRegistry registry(folder);
    registry.record(plan, context, acceptedAudit(), uuid(500), contract, recordedAt);
    registry.clear();
    const auto committed = readArchive();

    // The folder is swapped behind the registry's back: the archive refuses to write into it.
    fs::rename(folder, root / "moved");
    fs::create_directory(folder);
    EXPECT_THROW(registry.record(plan, context, acceptedAudit(), uuid(500), contract, recordedAt), MemoryArchiveFileError);
    EXPECT_EQ(registry.entryCount(), 0);
    EXPECT_TRUE(registry.knownTextDigests().empty());
    EXPECT_EQ(errorOf([&] { registry.record(plan, context, acceptedAudit(), uuid(500), contract, recordedAt); }),
              Case::storeUnavailable);
    EXPECT_EQ(errorOf([&] { registry.classify(plan, context, contract); }), Case::storeUnavailable);
    EXPECT_EQ(errorOf([&] { registry.invalidate(uuid(1)); }), Case::storeUnavailable);
    EXPECT_EQ(errorOf([&] { registry.deleteSources({}); }), Case::storeUnavailable);
    EXPECT_EQ(errorOf([&] { registry.clear(); }), Case::storeUnavailable);
    fs::remove_all(folder);
    fs::rename(root / "moved", folder);
    EXPECT_EQ(readArchive(), committed);
}

TEST_F(ExtractionReuseRegistryTest, CommitAtTheLargestGenerationIsRefusedWithoutLosingTheRegistry) {
    const auto context = sampleContext();
    const auto plan = planOf(context);
    {
        ExtractionReuseRegistry registry(folder);
        registry.record(plan, context, acceptedAudit(), uuid(500), contract, recordedAt);
    }
    editPayload([](JSON::Value& s) { s["generation"] = std::numeric_limits<std::uint64_t>::max(); });
    const auto stored = readArchive();
    ExtractionReuseRegistry registry(folder);
    EXPECT_EQ(errorOf([&] { registry.clear(); }), Case::storeUnavailable);
    EXPECT_EQ(errorOf([&] { registry.deleteSources({}); }), Case::storeUnavailable);
    EXPECT_EQ(readArchive(), stored);
    EXPECT_EQ(registry.entryCount(), 2);
    EXPECT_EQ(errorOf([&] { registry.classify(plan, context, contract); }), std::nullopt); // still available
}

} // namespace
} // namespace UnderstandingEngine
