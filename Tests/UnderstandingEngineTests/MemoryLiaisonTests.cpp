#include <gtest/gtest.h>

#include "MemoryFixtures.hpp"
#include "UnderstandingEngine/Memory/LocalMemoryStore.hpp"
#include "UnderstandingEngine/Memory/MemoryEvidence.hpp"
#include "UnderstandingEngine/Memory/MemoryLiaison.hpp"
#include "UnderstandingEngine/ReportValidator.hpp"

namespace {

using namespace MemoryTesting;
using UnderstandingCore::SessionContext;
using Evidence = MemoryEvidenceError::Case;

template <class F>
MemoryEvidenceError evidenceError(F&& operation) {
    try {
        operation();
    } catch (const MemoryEvidenceError& error) {
        return error;
    }
    ADD_FAILURE() << "no MemoryEvidenceError";
    return MemoryEvidenceError::emptyContexts();
}

// Two contexts holding the same observation (id uuid(50)) under different evidence ids.
SessionContext sharing(int k, std::string evidenceID, std::string text = "Shared text") {
    auto result = memoryContext(k, {"Own text"});
    auto shared = UnderstandingEngineTesting::observation(50, {UnderstandingEngineTesting::reference(evidenceID)});
    result.evidence.push_back(UnderstandingEngineTesting::evidence(evidenceID, std::move(text)));
    result.observations.insert(result.observations.begin(), shared);
    return result;
}

TEST(MemoryEvidenceContextTest, MergesObservationsOnceAndMapsCitationsBothWays) {
    const auto a = sharing(1, "x1");
    const auto b = sharing(2, "y7");
    const MemoryEvidenceContext merged({b, a}, uuid(200));
    const MemoryEvidenceContext reversed({a, b}, uuid(200));
    EXPECT_EQ(merged.context(), reversed.context());

    const auto& context = merged.context();
    EXPECT_EQ(context.id, uuid(200));
    ASSERT_EQ(context.observations.size(), 3u); // the shared one once, then one of each context by time
    const auto& shared = *std::find_if(context.observations.begin(), context.observations.end(),
                                       [](const auto& o) { return o.id == uuid(50); });
    const auto qa = MemoryEvidenceContext::encode({contextID(1), "x1"});
    const auto qb = MemoryEvidenceContext::encode({contextID(2), "y7"});
    EXPECT_EQ(qa, contextID(1).lowercased() + ":eDE=");
    ASSERT_EQ(shared.evidence.size(), 2u);
    EXPECT_EQ(shared.evidence[0].evidenceID, qa);
    EXPECT_EQ(shared.evidence[1].evidenceID, qb);
    EXPECT_EQ(merged.observationMapping().at(uuid(50)),
              (std::vector<ObservationRef>{{contextID(1), uuid(50)}, {contextID(2), uuid(50)}}));
    EXPECT_EQ(merged.evidenceMapping().at(qb), (EvidenceRef{contextID(2), "y7"}));

    const auto both = merged.historicalCitations(SourceCitation{.observationID = uuid(50)});
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1].contextID, contextID(2));
    const auto one = merged.historicalCitations(SourceCitation{.observationID = uuid(50), .evidenceID = qb, .quote = "Shared"});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].citation.evidenceID, "y7");
    EXPECT_EQ(merged.qualify({contextID(2), SourceCitation{.observationID = uuid(50), .evidenceID = "y7", .quote = "text"}}).evidenceID, qb);
    EXPECT_THROW((void)merged.qualify({contextID(2), SourceCitation{.observationID = uuid(50), .evidenceID = "y7", .quote = "absent"}}),
                 InvalidUnderstandingReport);
    EXPECT_EQ(evidenceError([&] { (void)merged.qualify({uuid(9), SourceCitation{.observationID = uuid(50)}}); }),
              MemoryEvidenceError::missingObservation({uuid(9), uuid(50)}));
    EXPECT_EQ(merged.resolve(ObservationRef{contextID(2), uuid(50)}).evidence[0].evidenceID, "y7");
}

TEST(MemoryEvidenceContextTest, RefusesContextsItCannotMergeSafely) {
    auto terminal = memoryContext(1, {"Text"});
    terminal.observations[0].focusedTerminal = UnderstandingCore::ContextTerminalIdentity{"1", "e9"};
    auto missing = memoryContext(1, {"Text"});
    missing.observations[0].evidence[0].evidenceID = "e5";
    auto version = memoryContext(1, {"Text"});
    version.schemaVersion = 2;
    auto ambiguous = memoryContext(1, {"Text", "Other"});
    ambiguous.evidence[1].id = "e1";

    EXPECT_EQ(evidenceError([&] { MemoryEvidenceContext({}, uuid(1)); }), MemoryEvidenceError::emptyContexts());
    EXPECT_EQ(evidenceError([&] { MemoryEvidenceContext({terminal}, uuid(1)); }),
              MemoryEvidenceError::terminalEvidenceNotInObservation({contextID(1), "e9"}));
    EXPECT_EQ(evidenceError([&] { MemoryEvidenceContext({missing}, uuid(1)); }),
              MemoryEvidenceError::missingEvidence({contextID(1), "e5"}));
    EXPECT_EQ(evidenceError([&] { MemoryEvidenceContext({version}, uuid(1)); }),
              MemoryEvidenceError::unsupportedContext(contextID(1)));
    EXPECT_EQ(evidenceError([&] { MemoryEvidenceContext({memoryContext(1, {"a"}), memoryContext(1, {"a"})}, uuid(1)); }),
              MemoryEvidenceError::duplicateContext(contextID(1)));
    EXPECT_EQ(evidenceError([&] { MemoryEvidenceContext({ambiguous}, uuid(1)); }),
              MemoryEvidenceError::ambiguousContextIDs(contextID(1)));
    EXPECT_EQ(evidenceError([&] { MemoryEvidenceContext({sharing(1, "x1"), sharing(2, "y7", "Changed")}, uuid(1)); }),
              MemoryEvidenceError::conflictingObservation(uuid(50)));
}

// Analysis 7 of context 1 is in memory; a synthesis of context 2 proposes links to its claim c1.
class MemoryLiaisonTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto ingested = store.ingest(origin(), memoryContext(1, {"Deploy Kubernetes cluster", "Budget approved"}),
                                           uuid(7), store.beginUpdate());
        target = MemoryClaimRef{ingested.report, "c1"};
        facts = {GroundedFact{"f1", "seg", memoryClaim("f1", ClaimKind::result, "Budget", {cite(2, 1, "Budget")})},
                 GroundedFact{"f2", "seg", memoryClaim("f2", ClaimKind::result, "Maybe", {cite(2, 1, "approved")},
                                                       ClaimStatus::inferred)}};
        refresh();
    }
    static UnderstandingReport origin() {
        return memoryReport(1, cite(1, 1, "Kubernetes"),
                            {memoryClaim("c1", ClaimKind::decision, "Approve", {cite(1, 2, "Budget")})});
    }
    void refresh() {
        snapshot = store.snapshot();
        packet = MemoryPacketBuilder::build(snapshot, facts);
    }
    std::string aliasOf(const MemoryClaimRef& reference) const {
        for (const auto& claim : packet.claims) {
            if (claim.reference == reference) return claim.alias;
        }
        return "none";
    }
    MemoryLiaisonResult run(std::vector<MemoryLinkProposal> links, std::vector<SessionContext> origins = {}) {
        if (origins.empty()) origins = {memoryContext(1, {"Deploy Kubernetes cluster", "Budget approved"})};
        return MemoryLiaison::materialize(links, facts, session, packet, snapshot, origins, uuid(9));
    }
    MemoryLinkProposal proposal(std::string id, MemoryLinkKind kind, ClaimStatus status) const {
        return MemoryLinkProposal{id, kind, status, "Same budget", std::nullopt, {"f1"}, {aliasOf(target)}};
    }

    LocalMemoryStore store;
    MemoryClaimRef target;
    std::vector<GroundedFact> facts;
    MemorySnapshot snapshot;
    MemoryPacket packet;
    SessionContext session = memoryContext(2, {"Budget approved today"});
};

TEST_F(MemoryLiaisonTest, AcceptedLinksBecomeALiaisonReportThatTheStoreRecords) {
    auto supersedes = proposal("p2", MemoryLinkKind::supersedes, ClaimStatus::reported);
    supersedes.memoryAliases = {aliasOf(target), aliasOf(target)};
    const auto result = run({proposal("p1", MemoryLinkKind::identity, ClaimStatus::reported), supersedes});
    ASSERT_TRUE(result.report);
    EXPECT_TRUE(result.rejected.empty());
    EXPECT_EQ(result.reportRef->version, LocalMemoryStore::reportVersion(*result.report));
    EXPECT_EQ(result.report->episodes[0].subject.text,
              "Proposed links between session " + contextID(2).lowercased() + " and earlier reports.");
    ASSERT_EQ(result.relations.size(), 3u);
    EXPECT_EQ(result.relations[0].justification, (MemoryClaimRef{*result.reportRef, "link-p1"}));
    EXPECT_EQ(result.relations[1], result.relations[2]);
    // The link claim cites the session's fact and the earlier claim, both in the merged context.
    EXPECT_EQ(result.report->episodes[0].claims[0].citations.size(), 2u);

    // The store needs the session's sources to be known from an ingestion first.
    EXPECT_EQ(([&] {
                  try {
                      store.recordLiaison(result, store.beginUpdate());
                  } catch (const LocalMemoryError& error) {
                      return error.kind();
                  }
                  return LocalMemoryError::Case::staleRevision;
              }()),
              LocalMemoryError::Case::invalidDependency);
    store.ingest(memoryReport(2, cite(2, 1, "Budget"), {}), session, uuid(8), store.beginUpdate());
    const auto recorded = store.recordLiaison(result, store.beginUpdate());
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->insertedClaims, 3);
    EXPECT_EQ(store.relations(), result.relations);
    EXPECT_TRUE(store.recordLiaison(result, store.beginUpdate())->wasAlreadyIngested);
    const auto after = store.snapshot();
    for (const auto& view : after.claims) {
        if (view.record.reference == target) EXPECT_EQ(view.disposition, MemoryClaimDisposition::historical);
    }

    // Deleting the earlier context removes the target and, through it, the link claims and relations.
    const auto removed = store.deleteSources({MemorySourceID::context(contextID(1))});
    EXPECT_EQ(removed.removedClaims.size(), 5u);
    EXPECT_TRUE(store.relations().empty());
}

TEST_F(MemoryLiaisonTest, ProposalsThatDoNotHoldAreRejectedWithTheirReason) {
    struct Case {
        MemoryLinkProposal proposal;
        std::string reason;
    };
    auto with = [&](std::string id, MemoryLinkKind kind, ClaimStatus status, auto&& edit) {
        auto value = proposal(std::move(id), kind, status);
        edit(value);
        return value;
    };
    const auto none = [](MemoryLinkProposal&) {};
    const std::vector<Case> cases{
        {with("a", MemoryLinkKind::identity, ClaimStatus::reported, [](auto& p) { p.text = " \n "; }), "empty_text"},
        {with("b", MemoryLinkKind::identity, ClaimStatus::reported, [](auto& p) { p.factIDs.clear(); }), "missing_side"},
        {with("c", MemoryLinkKind::identity, ClaimStatus::reported, [](auto& p) { p.factIDs = {"f9"}; }), "unknown_fact"},
        {with("d", MemoryLinkKind::identity, ClaimStatus::reported, [](auto& p) { p.memoryAliases = {"m99"}; }),
         "unknown_alias"},
        {with("e", MemoryLinkKind::continuation, ClaimStatus::observed, none), "relation_not_observable"},
        {with("f", MemoryLinkKind::supersedes, ClaimStatus::proposed, none), "invalid_supersession_status"},
        {with("g", MemoryLinkKind::supersedes, ClaimStatus::observed, [](auto& p) { p.factIDs = {"f2"}; }),
         "certainty_promotion"},
        {with("h", MemoryLinkKind::contradiction, ClaimStatus::observed, none), "invalid_contradiction_status"},
        {with("i", MemoryLinkKind::identity, ClaimStatus::inferred, [](auto& p) { p.uncertainty = "  "; }),
         "missing_uncertainty"},
        {with("j", MemoryLinkKind::identity, ClaimStatus::superseded, none), "validator:"},
    };
    std::vector<MemoryLinkProposal> links;
    for (const auto& item : cases) links.push_back(item.proposal);
    const auto result = run(links);
    EXPECT_FALSE(result.report);
    ASSERT_EQ(result.rejected.size(), cases.size());
    for (std::size_t index = 0; index < cases.size(); ++index) {
        EXPECT_EQ(result.rejected[index].proposalID, cases[index].proposal.id);
        EXPECT_EQ(result.rejected[index].reason.substr(0, cases[index].reason.size()), cases[index].reason)
            << result.rejected[index].reason;
    }
    EXPECT_LE(result.rejected.back().reason.size(), std::string("validator:").size() + 120);

    EXPECT_EQ(run({proposal("k", MemoryLinkKind::identity, ClaimStatus::reported)}, {session}).rejected[0].reason,
              "missing_origin_context");
    snapshot = MemorySnapshot{};
    EXPECT_EQ(run({proposal("l", MemoryLinkKind::identity, ClaimStatus::reported)}).rejected[0].reason,
              "unknown_memory_claim");
    refresh();
    store.recordHumanAssertion(uuid(60), target, "No", {}, std::nullopt);
    snapshot = store.snapshot();
    EXPECT_EQ(run({proposal("m", MemoryLinkKind::identity, ClaimStatus::reported)}).rejected[0].reason,
              "human_correction_priority");

    try {
        run({proposal("same", MemoryLinkKind::identity, ClaimStatus::observed),
             proposal("same", MemoryLinkKind::identity, ClaimStatus::reported)});
        FAIL();
    } catch (const MemoryLiaisonError& error) {
        EXPECT_EQ(error, MemoryLiaisonError::duplicateProposal("same"));
    }
}

TEST(UnderstandingSynthesisWithMemoryTest, ReadsLinksBesideTheSynthesis) {
    const std::string base = R"({"schemaVersion":1,"contextID":"AB000000-0000-0000-0000-000000000065","episodes":[],"limitations":[])";
    EXPECT_TRUE(UnderstandingSynthesisWithMemory::decode(base + "}").links.empty());
    EXPECT_TRUE(UnderstandingSynthesisWithMemory::decode(base + R"(,"links":null})").links.empty());
    const auto read = UnderstandingSynthesisWithMemory::decode(
        base + R"(,"links":[{"id":"p","kind":"identity","status":"reported","text":"t","factIDs":["f"],"memoryAliases":["m1"]}]})");
    ASSERT_EQ(read.links.size(), 1u);
    EXPECT_EQ(read.synthesis.contextID, contextID(1));
}

} // namespace
