#include "UnderstandingEngine/Memory/LocalMemoryStore.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "MemoryFixtures.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "SealedArchiveFolder.hpp"
#include "UnderstandingEngine/Memory/MemoryArchiveFile.hpp"
#include "UnderstandingEngine/ReportValidator.hpp"

namespace {

using namespace MemoryTesting;
namespace fs = std::filesystem;
namespace JSON = Platform::JSON;
using Case = LocalMemoryError::Case;

// Context 1: two observations; its report: subject citing e1, a decision citing e2.
UnderstandingCore::SessionContext context1() { return memoryContext(1, {"Deploy Kubernetes cluster", "Budget approved"}); }
UnderstandingReport report1() {
    return memoryReport(1, cite(1, 1, "Kubernetes"), {memoryClaim("c1", ClaimKind::decision, "Approve", {cite(1, 2, "Budget")})});
}

template <class F>
Case errorOf(F&& operation) {
    try {
        operation();
    } catch (const LocalMemoryError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no LocalMemoryError";
    return Case::staleRevision;
}

MemoryClaimDisposition dispositionOf(const MemorySnapshot& snapshot, const MemoryClaimRef& reference) {
    for (const auto& view : snapshot.claims) {
        if (view.record.reference == reference) return view.disposition;
    }
    ADD_FAILURE() << "claim not in snapshot: " << reference.claimID;
    return MemoryClaimDisposition::active;
}

class LocalMemoryStoreTest : public UnderstandingEngineTests::SealedArchiveFolder {
protected:
    LocalMemoryStoreTest() : SealedArchiveFolder("memory-store-", ".memory") {}

    Case openingError() const {
        return errorOf([&] { LocalMemoryStore store(folder); });
    }
};

TEST_F(LocalMemoryStoreTest, FirstCommitWritesTheEnvelopeAndReopeningRestoresTheState) {
    Platform::UUID firstID;
    {
        LocalMemoryStore store(folder);
        const auto revision = store.beginUpdate();
        EXPECT_EQ(revision.generation, 0u);
        firstID = revision.storeID;
        EXPECT_FALSE(fs::exists(folder / "memory.json"));
    }
    auto store = std::make_unique<LocalMemoryStore>(folder);
    EXPECT_NE(store->beginUpdate().storeID, firstID);
    const auto result = store->ingest(report1(), context1(), uuid(7), store->beginUpdate());
    EXPECT_EQ(result.insertedClaims, 2);
    EXPECT_EQ(result.pendingClaims, 0);
    EXPECT_FALSE(result.wasAlreadyIngested);
    EXPECT_EQ(result.report.version, LocalMemoryStore::reportVersion(report1()));

    const auto archive = readArchive();
    EXPECT_EQ(archive.rfind(R"({"payload":")", 0), 0u);
    EXPECT_NE(archive.find(R"(","schemaVersion":1,"sha256":")"), std::string::npos);
    // Envelope and payload are compact, with keys sorted at every level and "/" unescaped.
    const JSON::WriteOptions memoryForm{.keys = JSON::KeyOrder::sorted, .slashes = JSON::Slashes::raw};
    EXPECT_EQ(JSON::write(JSON::parse(archive), memoryForm), archive);
    store->recordHumanAssertion(uuid(50), {result.report, "c1"}, "a/b", Platform::Date::fromSecondsSinceReferenceDate(0.5),
                                std::nullopt);
    const auto payload = *Platform::base64Decode(JSON::parse(readArchive())["payload"].get<std::string>());
    EXPECT_EQ(JSON::write(JSON::parse(payload), memoryForm), payload);
    EXPECT_NE(payload.find(R"("createdAt":0.5,)"), std::string::npos);
    EXPECT_NE(payload.find(R"("text":"a/b")"), std::string::npos);
    const auto before = store->snapshot();
    EXPECT_EQ(before.revision.generation, 2u);

    EXPECT_THROW(LocalMemoryStore second(folder), MemoryArchiveFileError);
    store.reset();
    store = std::make_unique<LocalMemoryStore>(folder);
    const auto after = store->snapshot();
    EXPECT_EQ(after.revision, before.revision);
    ASSERT_EQ(after.claims.size(), 2u);
    EXPECT_EQ(after.claims, before.claims);
    EXPECT_EQ(after.corrections, before.corrections);
}

TEST_F(LocalMemoryStoreTest, ReportVersionAndContextDigestArePinnedToTheirBytes) {
    // Stored references and digests are only reproduced by an encoder that writes the same bytes.
    EXPECT_EQ(LocalMemoryStore::contextDigest(context1()),
              Platform::sha256Hex(UnderstandingCore::encodeSessionContext(
                  context1(), UnderstandingCore::SessionContextJSONForm::fingerprint)));
    const auto bytes = canonicalReportJSON(report1());
    EXPECT_EQ(bytes.rfind(R"({"contextID":"AB000000-0000-0000-0000-000000000065","episodes":[{"claims":[{"citations":)", 0), 0u)
        << bytes;
    EXPECT_EQ(LocalMemoryStore::reportVersion(report1()), Platform::sha256Hex(bytes));
    const auto encoded = UnderstandingCore::encodeSessionContext(context1(), UnderstandingCore::SessionContextJSONForm::fingerprint);
    EXPECT_NE(encoded.find(R"("endedAt":721696400,)"), std::string::npos) << encoded;
}

TEST_F(LocalMemoryStoreTest, IngestionChecksRevisionsContextsAndAnalyses) {
    LocalMemoryStore store;
    const auto stale = store.beginUpdate();
    store.ingest(report1(), context1(), uuid(7), stale);

    const auto again = store.ingest(report1(), context1(), uuid(7), store.beginUpdate());
    EXPECT_TRUE(again.wasAlreadyIngested);
    EXPECT_EQ(again.insertedClaims, 0);
    EXPECT_EQ(again.pendingClaims, 0);
    EXPECT_EQ(store.beginUpdate().generation, 1u);
    EXPECT_EQ(errorOf([&] { store.ingest(report1(), context1(), uuid(7), stale); }), Case::staleRevision);

    auto changed = context1();
    changed.evidence[1].text = "Budget approved again";
    EXPECT_EQ(errorOf([&] { store.ingest(report1(), changed, uuid(8), store.beginUpdate()); }), Case::changedContext);
    const auto other = memoryContext(2, {"Other"});
    EXPECT_EQ(errorOf([&] {
                  store.ingest(memoryReport(2, cite(2, 1, "Other"), {}), other, uuid(7), store.beginUpdate());
              }),
              Case::changedAnalysisContext);
    EXPECT_EQ(store.ingest(report1(), context1(), uuid(8), store.beginUpdate()).insertedClaims, 2);

    auto badCitation = report1();
    badCitation.episodes[0].claims[0].citations[0].observationID = uuid(99);
    EXPECT_THROW(store.ingest(badCitation, context1(), uuid(9), store.beginUpdate()), InvalidUnderstandingReport);

    const auto empty = UnderstandingCore::SessionContext{.id = contextID(3)};
    const auto none = store.ingest(UnderstandingReport{.contextID = contextID(3)}, empty, uuid(10), store.beginUpdate());
    EXPECT_EQ(none.insertedClaims, 0);
    EXPECT_FALSE(none.wasAlreadyIngested);
    EXPECT_EQ(store.beginUpdate().generation, 3u);
}

TEST_F(LocalMemoryStoreTest, SupersessionRetiresAndPutsRelatedClaimsIntoReview) {
    LocalMemoryStore store;
    // Analysis 7 (context 1) and analysis 8 (context 2, sharing no source) are in memory.
    store.ingest(report1(), context1(), uuid(7), store.beginUpdate());
    const auto context2 = memoryContext(2, {"Unrelated"});
    const auto report2 = memoryReport(2, cite(2, 1, "Unrelated"), {});
    store.ingest(report2, context2, uuid(8), store.beginUpdate());

    // Another version of analysis 7 supersedes its own c1 with c2, on context 1.
    auto superseding = report1();
    superseding.episodes[0].claims[0].status = ClaimStatus::superseded;
    superseding.episodes[0].claims.push_back(
        memoryClaim("c2", ClaimKind::decision, "Reject", {cite(1, 2, "approved")}, ClaimStatus::observed, {"c1"}));
    const auto result = store.ingest(superseding, context1(), uuid(7), store.beginUpdate());
    EXPECT_EQ(result.insertedClaims, 3);

    const auto snapshot = store.snapshot();
    const auto ref = [](const MemoryReportRef& report, std::string id) { return MemoryClaimRef{report, std::move(id)}; };
    const MemoryReportRef first{uuid(7), contextID(1), LocalMemoryStore::reportVersion(report1())};
    const MemoryReportRef second{uuid(8), contextID(2), LocalMemoryStore::reportVersion(report2)};
    EXPECT_EQ(dispositionOf(snapshot, ref(result.report, "c1")), MemoryClaimDisposition::historical);
    EXPECT_EQ(dispositionOf(snapshot, ref(result.report, "c2")), MemoryClaimDisposition::active);
    EXPECT_EQ(dispositionOf(snapshot, ref(first, "c1")), MemoryClaimDisposition::pendingHumanReview);
    EXPECT_EQ(dispositionOf(snapshot, ref(first, "s")), MemoryClaimDisposition::pendingHumanReview);
    EXPECT_EQ(dispositionOf(snapshot, ref(second, "s")), MemoryClaimDisposition::active);

    // A third analysis citing the retired claim's evidence is held for review at once.
    const auto context3 = context1();
    const auto third = store.ingest(report1(), context3, uuid(9), store.beginUpdate());
    EXPECT_EQ(third.pendingClaims, 2);
}

TEST_F(LocalMemoryStoreTest, HumanAssertionsCorrectReplaceAndConflict) {
    LocalMemoryStore store;
    const auto ingested = store.ingest(report1(), context1(), uuid(7), store.beginUpdate());
    const MemoryClaimRef target{ingested.report, "c1"};
    const MemoryClaimRef subject{ingested.report, "s"};
    const auto at = Platform::Date::fromSecondsSince1970(1'700'000'000);

    EXPECT_EQ(errorOf([&] { store.recordHumanAssertion(uuid(50), {ingested.report, "zz"}, "x", at, std::nullopt); }),
              Case::unknownTarget);
    EXPECT_EQ(errorOf([&] { store.recordHumanAssertion(uuid(50), target, " \n\t ", at, std::nullopt); }),
              Case::emptyHumanAssertion);
    EXPECT_EQ(errorOf([&] { store.recordHumanAssertion(uuid(50), target, "x", at, uuid(49)); }), Case::correctionConflict);

    const auto first = store.recordHumanAssertion(uuid(50), target, "  Not approved  ", at, std::nullopt);
    EXPECT_EQ(first.text, "  Not approved  ");
    EXPECT_EQ(first.provenance.interventionID, uuid(50));
    EXPECT_EQ(errorOf([&] { store.recordHumanAssertion(uuid(51), target, "x", at, std::nullopt); }),
              Case::correctionConflict);
    EXPECT_EQ(errorOf([&] { store.recordHumanAssertion(uuid(50), subject, "x", at, std::nullopt); }),
              Case::correctionConflict);

    auto snapshot = store.snapshot();
    EXPECT_EQ(dispositionOf(snapshot, target), MemoryClaimDisposition::corrected);
    EXPECT_EQ(dispositionOf(snapshot, subject), MemoryClaimDisposition::active);
    ASSERT_EQ(snapshot.corrections.size(), 1u);
    EXPECT_EQ(snapshot.corrections[0].sourceScope,
              (MemorySourceSet{MemorySourceID::context(contextID(1)), MemorySourceID::observation(contextID(1), observationID(1, 2)),
                               MemorySourceID::vazozer(observationID(1, 2)), MemorySourceID::evidence({contextID(1), "e2"})}));

    store.recordHumanAssertion(uuid(51), target, "Rejected", at, uuid(50));
    snapshot = store.snapshot();
    ASSERT_EQ(snapshot.corrections.size(), 2u);
    EXPECT_EQ(snapshot.corrections[0].state, HumanCorrection::State::replaced);
    EXPECT_EQ(snapshot.corrections[1].state, HumanCorrection::State::active);
    EXPECT_EQ(snapshot.corrections[1].replaces, uuid(50));

    // Another analysis of the same material is held for review behind the correction.
    const auto other = store.ingest(report1(), context1(), uuid(8), store.beginUpdate());
    EXPECT_EQ(other.pendingClaims, 2);
}

TEST_F(LocalMemoryStoreTest, DeletionRemovesDependentsOrphansCorrectionsAndLeavesTombstones) {
    LocalMemoryStore store;
    const auto ingested = store.ingest(report1(), context1(), uuid(7), store.beginUpdate());
    const auto other = memoryContext(2, {"Other"});
    store.ingest(memoryReport(2, cite(2, 1, "Other"), {}), other, uuid(8), store.beginUpdate());
    const MemoryClaimRef target{ingested.report, "c1"};
    store.recordHumanAssertion(uuid(50), target, "Wrong", {}, std::nullopt);
    EXPECT_EQ(errorOf([&] { store.deleteOrphanedAssertion(uuid(50)); }), Case::correctionIsNotOrphaned);

    const auto generation = store.beginUpdate().generation;
    EXPECT_TRUE(store.deleteSources({}).removedClaims.empty());
    EXPECT_EQ(store.beginUpdate().generation, generation);

    const auto deleted = store.deleteSources({MemorySourceID::evidence({contextID(1), "e2"})});
    EXPECT_EQ(deleted.removedClaims, (std::unordered_set<MemoryClaimRef>{target}));
    EXPECT_EQ(deleted.orphanedCorrections, 1);
    auto snapshot = store.snapshot();
    EXPECT_EQ(snapshot.claims.size(), 2u);
    EXPECT_EQ(snapshot.deletedSourceCount, 1);
    ASSERT_EQ(snapshot.corrections.size(), 1u);
    EXPECT_EQ(snapshot.corrections[0].state, HumanCorrection::State::orphaned);
    EXPECT_FALSE(snapshot.corrections[0].target);
    store.deleteOrphanedAssertion(uuid(50));
    EXPECT_TRUE(store.snapshot().corrections.empty());

    EXPECT_EQ(errorOf([&] { store.ingest(report1(), context1(), uuid(9), store.beginUpdate()); }), Case::deletedSource);
    store.deleteSources({MemorySourceID::vazozer(uuid(250))});
    EXPECT_EQ(store.snapshot().deletedSourceCount, 2);

    const auto beforeClear = store.beginUpdate();
    store.clear();
    snapshot = store.snapshot();
    EXPECT_TRUE(snapshot.claims.empty());
    EXPECT_EQ(snapshot.revision.storeID, beforeClear.storeID);
    // Context 1 had 7 sources, context 2 four, and one unrelated source was deleted before.
    EXPECT_EQ(snapshot.deletedSourceCount, 12);
    EXPECT_EQ(errorOf([&] {
                  store.ingest(memoryReport(2, cite(2, 1, "Other"), {}), other, uuid(8), store.beginUpdate());
              }),
              Case::deletedSource);
    EXPECT_EQ(errorOf([&] { store.ingest(report1(), context1(), uuid(7), beforeClear); }), Case::staleRevision);
}

TEST_F(LocalMemoryStoreTest, DamagedArchivesAreRefusedAtOpening) {
    {
        LocalMemoryStore store(folder);
        const auto ingested = store.ingest(report1(), context1(), uuid(7), store.beginUpdate());
        store.recordHumanAssertion(uuid(50), {ingested.report, "c1"}, "Wrong", {}, std::nullopt);
    }
    const auto valid = readArchive();
    const auto restore = [&] { writeArchive(valid); };

    struct PayloadCase {
        const char* name;
        std::function<void(JSON::Value&)> edit;
        Case expected;
    };
    const auto claimsOf = [](JSON::Value& payload) -> JSON::Value& { return payload["claims"]; };
    const std::vector<PayloadCase> cases{
        {"payload version", [](JSON::Value& p) { p["schemaVersion"] = 2; }, Case::unsupportedArchiveVersion},
        {"no relations", [](JSON::Value& p) { p.erase("relations"); }, Case::invalidArchive},
        {"odd map", [](JSON::Value& p) { p["analyses"].push_back("x"); }, Case::invalidArchive},
        {"tombstoned source", [](JSON::Value& p) { p["tombstones"].push_back(p["sources"][0]); }, Case::invalidArchive},
        {"self dependency",
         [&](JSON::Value& p) {
             auto& claims = claimsOf(p);
             for (std::size_t i = 0; i < claims.size(); i += 2) {
                 claims[i + 1]["dependencies"].push_back(JSON::Value{{"claim", {{"_0", claims[i]}}}});
             }
         },
         Case::invalidDependency},
        {"mutual dependency",
         [&](JSON::Value& p) {
             auto& claims = claimsOf(p);
             claims[1]["dependencies"].push_back(JSON::Value{{"claim", {{"_0", claims[2]}}}});
             claims[3]["dependencies"].push_back(JSON::Value{{"claim", {{"_0", claims[0]}}}});
         },
         Case::invalidDependency},
        {"self relation",
         [&](JSON::Value& p) {
             p["relations"].push_back({{"kind", "identity"}, {"target", claimsOf(p)[0]}, {"justification", claimsOf(p)[0]}});
         },
         Case::invalidDependency},
        {"supersedes without retirement",
         [&](JSON::Value& p) {
             p["relations"].push_back({{"kind", "supersedes"}, {"target", claimsOf(p)[0]}, {"justification", claimsOf(p)[2]}});
         },
         Case::invalidArchive},
        {"two active corrections",
         [](JSON::Value& p) {
             auto copy = p["corrections"][1];
             const std::string id = "AB000000-0000-0000-0000-000000000033";
             copy["assertion"]["id"] = id;
             copy["assertion"]["provenance"]["interventionID"] = id;
             p["corrections"].push_back(id);
             p["corrections"].push_back(copy);
         },
         Case::invalidArchive},
    };
    for (const auto& item : cases) {
        restore();
        editPayload(item.edit);
        EXPECT_EQ(openingError(), item.expected) << item.name;
    }

    restore();
    auto envelope = JSON::parse(valid);
    envelope["schemaVersion"] = 2;
    envelope["sha256"] = "0";
    writeArchive(JSON::write(envelope));
    EXPECT_EQ(openingError(), Case::unsupportedArchiveVersion);

    envelope = JSON::parse(valid);
    auto digest = envelope["sha256"].get<std::string>();
    std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
    envelope["sha256"] = digest;
    writeArchive(JSON::write(envelope));
    EXPECT_EQ(openingError(), Case::invalidArchive);

    for (const std::string& bytes : {std::string(""), std::string(R"({"payload":"*","schemaVersion":1,"sha256":"x"})")}) {
        writeArchive(bytes);
        EXPECT_EQ(openingError(), Case::invalidArchive) << bytes;
    }
    restore();
    EXPECT_NO_THROW(LocalMemoryStore store(folder));
}

TEST_F(LocalMemoryStoreTest, FailedWriteMakesTheStoreUnavailableAndKeepsTheFile) {
    auto store = std::make_unique<LocalMemoryStore>(folder);
    store->ingest(report1(), context1(), uuid(7), store->beginUpdate());
    const auto committed = readArchive();

    // The folder is swapped behind the store's back: the archive refuses to write into it.
    fs::rename(folder, root / "moved");
    fs::create_directory(folder);
    EXPECT_THROW(store->clear(), MemoryArchiveFileError);
    EXPECT_EQ(errorOf([&] { store->snapshot(); }), Case::storeUnavailable);
    EXPECT_EQ(errorOf([&] { store->beginUpdate(); }), Case::storeUnavailable);
    EXPECT_EQ(errorOf([&] { store->relations(); }), Case::storeUnavailable);
    store.reset();
    fs::remove_all(folder);
    fs::rename(root / "moved", folder);
    EXPECT_EQ(readArchive(), committed);
    LocalMemoryStore reopened(folder);
    EXPECT_EQ(reopened.snapshot().claims.size(), 2u);
}

TEST_F(LocalMemoryStoreTest, CommitAtTheLargestGenerationIsRefusedWithoutLosingTheStore) {
    {
        LocalMemoryStore store(folder);
        store.ingest(report1(), context1(), uuid(7), store.beginUpdate());
    }
    editPayload([](JSON::Value& p) { p["generation"] = std::numeric_limits<std::uint64_t>::max(); });
    LocalMemoryStore store(folder);
    EXPECT_EQ(errorOf([&] { store.clear(); }), Case::storeUnavailable);
    EXPECT_EQ(store.beginUpdate().generation, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(store.snapshot().claims.size(), 2u);
}

TEST_F(LocalMemoryStoreTest, SnapshotOrdersClaimsByReferenceTextAndCorrectionsById) {
    LocalMemoryStore store;
    auto report = report1();
    report.episodes[0].claims.push_back(memoryClaim("c10", ClaimKind::result, "Ten", {cite(1, 2, "Budget")}));
    report.episodes[0].claims.push_back(memoryClaim("c2", ClaimKind::result, "Two", {cite(1, 2, "Budget")}));
    const auto later = store.ingest(report, context1(), uuid(9), store.beginUpdate());
    const auto earlier = store.ingest(report1(), context1(), uuid(3), store.beginUpdate());
    store.recordHumanAssertion(uuid(60), {later.report, "c2"}, "x", {}, std::nullopt);
    store.recordHumanAssertion(uuid(55), {later.report, "c10"}, "y", {}, std::nullopt);

    const auto snapshot = store.snapshot();
    std::vector<std::string> order;
    for (const auto& view : snapshot.claims) {
        order.push_back((view.record.reference.report == earlier.report ? "a3:" : "a9:") + view.record.reference.claimID);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a3:c1", "a3:s", "a9:c1", "a9:c10", "a9:c2", "a9:s"}));
    ASSERT_EQ(snapshot.corrections.size(), 2u);
    EXPECT_EQ(snapshot.corrections[0].id(), uuid(55));
}

} // namespace

namespace {

TEST(LocalMemoryStoreReviewTest, ACorrectionHoldsTheClaimsOfItsReportThatDependOnTheCorrectedClaim) {
    LocalMemoryStore store;
    auto report = report1();
    report.episodes[0].claims[0].status = ClaimStatus::superseded;
    report.episodes[0].claims.push_back(
        memoryClaim("c2", ClaimKind::decision, "Reject", {cite(1, 2, "approved")}, ClaimStatus::observed, {"c1"}));
    const auto ingested = store.ingest(report, context1(), uuid(7), store.beginUpdate());
    EXPECT_EQ(ingested.pendingClaims, 0);
    const MemoryClaimRef c1{ingested.report, "c1"};
    store.recordHumanAssertion(uuid(70), c1, "It was approved", {}, std::nullopt);

    const auto snapshot = store.snapshot();
    EXPECT_EQ(dispositionOf(snapshot, c1), MemoryClaimDisposition::corrected); // corrected wins over historical
    EXPECT_EQ(dispositionOf(snapshot, {ingested.report, "c2"}), MemoryClaimDisposition::pendingHumanReview);
    EXPECT_EQ(dispositionOf(snapshot, {ingested.report, "s"}), MemoryClaimDisposition::active);
}

} // namespace
