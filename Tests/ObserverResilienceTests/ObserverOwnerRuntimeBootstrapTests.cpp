#include "ObserverResilience/ObserverOwnerRuntime.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ObserverOwnerTestSupport.hpp"
#include "ObserverResilience/BenchJSON.hpp"
#include "ObserverResilience/ObserverOwnerJournal.hpp"
#include "ObserverResilience/PrivateAtomicFileError.hpp"

namespace {

using namespace ObserverOwnerTesting;
using Platform::Date;
using JournalError = ObserverOwnerJournalError;

class ObserverOwnerBootstrapTest : public testing::Test {
protected:
    std::unique_ptr<ObserverOwnerRuntime> start(std::shared_ptr<ObserverRevisionAdapter> adapter = nullptr) {
        return startOwner(folder, clock, effects, std::move(adapter));
    }
    ObserverCommand post(ObserverCommandKind kind) {
        clock.advance(1);
        return postCommand(folder, clock, kind);
    }

    ControlFolder folder;
    Platform::ManualClock clock;
    std::shared_ptr<FakeEffects> effects = std::make_shared<FakeEffects>();
};

TEST_F(ObserverOwnerBootstrapTest, EmptyFolderStartsAFreshOwnerPausedInEpochOne) {
    const auto owner = start();
    const auto& report = owner->bootstrap();
    EXPECT_FALSE(report.restored);
    EXPECT_EQ(report.incarnation, 1u);
    EXPECT_EQ(report.epoch, 1u);
    EXPECT_EQ(report.state, ObserverOwnerState::paused);
    EXPECT_EQ(report.previousState, std::nullopt);
    EXPECT_EQ(report.previousEpoch, std::nullopt);
    EXPECT_TRUE(report.reemittedAcks.empty());

    const auto published = folder.status();
    EXPECT_EQ(published.sequence, 1u);
    EXPECT_EQ(published.ownerID, owner->ownerID());
    EXPECT_EQ(published.lineageID, report.lineageID);
    EXPECT_EQ(published.processID, ::getpid());
    EXPECT_EQ(published.updatedAt, clock.now());
    ASSERT_TRUE(published.resources);
    EXPECT_GT(published.resources->maximumResidentBytes, 0);

    EXPECT_EQ(folder.read("owner.lock"), ObserverControlContract::ownerLeaseIdentity(owner->ownerID(), ::getpid(),
                                                                                      report.lineageID, 1));
    EXPECT_EQ(folder.read("owner-lineage.json"),
              R"({"lineageID":")" + report.lineageID.uuidString() + R"(","schemaVersion":1})");
    EXPECT_EQ(folder.storedState(), owner->durableState());
    EXPECT_TRUE(folder.has("commands") && folder.has("acks"));
}

TEST_F(ObserverOwnerBootstrapTest, RestartOverACapturingStateStartsPausedOneEpochLater) {
    auto stored = ObserverOwnerDurableState::fresh(uuid("11111111-0000-4000-8000-00000000000A"), Date{1000});
    stored.incarnation = 3;
    stored.epoch = 7;
    stored.revision = 4;
    stored.state = ObserverOwnerState::capturing;
    folder.storeState(stored);

    const auto owner = start();
    const auto& report = owner->bootstrap();
    EXPECT_TRUE(report.restored);
    EXPECT_EQ(report.lineageID, stored.lineageID);
    EXPECT_EQ(report.previousState, ObserverOwnerState::capturing);
    EXPECT_EQ(report.previousEpoch, 7u);
    EXPECT_EQ(report.epoch, 8u);
    EXPECT_EQ(report.incarnation, 4u);
    const auto persisted = folder.storedState();
    EXPECT_EQ(persisted.state, ObserverOwnerState::paused);
    EXPECT_EQ(persisted.epoch, 8u);
    EXPECT_EQ(persisted.incarnation, 4u);
    EXPECT_EQ(persisted.revision, 4);
    EXPECT_EQ(persisted.bootstrapAt, clock.now());
    EXPECT_EQ(persisted.updatedAt, persisted.bootstrapAt);
    EXPECT_EQ(owner->revision(), 4);
}

TEST_F(ObserverOwnerBootstrapTest, SecondOwnerIsRefusedBeforeItWritesAnything) {
    auto first = start();
    const auto lock = folder.read("owner.lock");
    const auto state = folder.read("owner-state.json");
    const auto published = folder.read("status.json");

    clock.advance(1);
    EXPECT_EQ(errorOf<PrivateAtomicFileError>([&] { start(); }), PrivateAtomicFileError::alreadyOwned());
    EXPECT_EQ(folder.read("owner.lock"), lock);
    EXPECT_EQ(folder.read("owner-state.json"), state);
    EXPECT_EQ(folder.read("status.json"), published);

    // Another process is refused the same way.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 1;
        try {
            startOwner(folder, clock);
        } catch (const PrivateAtomicFileError& error) {
            code = error == PrivateAtomicFileError::alreadyOwned() ? 0 : 2;
        } catch (...) {
            code = 3;
        }
        ::_exit(code);
    }
    int childStatus = 0;
    ASSERT_EQ(::waitpid(child, &childStatus, 0), child);
    ASSERT_TRUE(WIFEXITED(childStatus));
    EXPECT_EQ(WEXITSTATUS(childStatus), 0);
    EXPECT_EQ(folder.read("owner.lock"), lock);

    first.reset();
    const auto second = start();
    EXPECT_EQ(second->incarnation(), 2u);
    EXPECT_EQ(folder.read("owner.lock"), ObserverControlContract::ownerLeaseIdentity(
                                             second->ownerID(), ::getpid(), second->lineageID(), 2));
}

TEST_F(ObserverOwnerBootstrapTest, MissingStateBesideAcknowledgementsIsStateLost) {
    for (const bool keepLineage : {true, false}) {
        SCOPED_TRACE(keepLineage ? "lineage kept" : "lineage deleted");
        ControlFolder scratch;
        {
            auto owner = startOwner(scratch, clock, effects);
            clock.advance(1);
            postCommand(scratch, clock, ObserverCommandKind::status);
            owner->pollCommands();
        }
        std::filesystem::remove(scratch / "owner-state.json");
        std::filesystem::remove(scratch / "status.json");
        if (!keepLineage) std::filesystem::remove(scratch / "owner-lineage.json");

        EXPECT_EQ(errorOf<JournalError>([&] { startOwner(scratch, clock, effects); }), JournalError::stateLost());
        EXPECT_FALSE(scratch.has("owner-state.json"));
        EXPECT_FALSE(scratch.has("status.json"));
    }
}

// The first persist writes the lineage, then the state. A start cut between the two must not
// leave an owner that can never start again.
TEST_F(ObserverOwnerBootstrapTest, LineageWithoutStateOrAcknowledgementsStartsAFreshOwnerInThatLineage) {
    const auto lineage = uuid("11111111-0000-4000-8000-00000000000A");
    auto first = ObserverOwnerDurableState::fresh(lineage, clock.now());
    first.incarnation = 1;
    first.epoch = 1;
    std::filesystem::create_directory(folder / "owner-state.json"); // makes the state write fail
    EXPECT_THROW(folder.storeState(first), PrivateAtomicFileError);
    std::filesystem::remove(folder / "owner-state.json");
    ASSERT_TRUE(folder.has("owner-lineage.json"));

    clock.advance(1);
    {
        const auto owner = start();
        EXPECT_FALSE(owner->bootstrap().restored);
        EXPECT_EQ(owner->lineageID(), lineage);
        EXPECT_EQ(owner->incarnation(), 1u);
        EXPECT_EQ(owner->epoch(), 1u);
    }
    const auto restarted = start();
    EXPECT_TRUE(restarted->bootstrap().restored);
    EXPECT_EQ(restarted->incarnation(), 2u);
}

TEST_F(ObserverOwnerBootstrapTest, LostAcknowledgementFilesAreWrittenAgainAndExistingOnesLeftAlone) {
    ObserverCommand pause, query;
    std::string pauseBytes;
    {
        auto owner = start();
        post(ObserverCommandKind::resume);
        pause = post(ObserverCommandKind::pause);
        query = post(ObserverCommandKind::status);
        owner->pollCommands();
        pauseBytes = contentOf(folder.ackPath(pause.id));
    }
    std::filesystem::remove(folder.ackPath(pause.id));
    writeFile(folder.ackPath(query.id), "damaged");

    clock.advance(1);
    const auto owner = start();
    EXPECT_EQ(owner->bootstrap().reemittedAcks, std::vector<Platform::UUID>{pause.id});
    EXPECT_EQ(contentOf(folder.ackPath(pause.id)), pauseBytes);
    EXPECT_EQ(contentOf(folder.ackPath(query.id)), "damaged");
    EXPECT_FALSE(owner->dequeueCommand());
}

struct SettleCase {
    const char* name;
    std::int64_t receiptBefore;
    std::int64_t receiptAfter;
    std::int64_t canonical;
    bool withReceipt;
    bool withAdapter;
    bool settled;
};

void PrintTo(const SettleCase& c, std::ostream* out) { *out << c.name; }

class ObserverOwnerSettleTest : public ObserverOwnerBootstrapTest, public testing::WithParamInterface<SettleCase> {};

// A mutation pending from a crash, its store revision before at epoch 3.
TEST_P(ObserverOwnerSettleTest, PendingMutationIsSettledOnlyByAMatchingReceipt) {
    const SettleCase& c = GetParam();
    const auto commandID = uuid("0C0C0C0C-0000-4000-8000-00000000000A");
    auto store = std::make_shared<FakeStore>(c.canonical);
    const HourlyMemoryCorrectionRevision before{store->revision.storeID, 3};
    auto stored = ObserverOwnerDurableState::fresh(uuid("11111111-0000-4000-8000-00000000000A"), Date{1000});
    stored.incarnation = 2;
    stored.epoch = 5;
    stored.storeRevision = before;
    stored.pendingEffect = ObserverPendingEffect{commandID, ObserverCommandKind::mutation, 5, 2, Date{1000}, before};
    folder.storeState(stored);
    if (c.withReceipt)
        store->receipts.push_back({commandID, {before.storeID, c.receiptBefore}, {before.storeID, c.receiptAfter}});

    const auto owner = start(c.withAdapter ? store : nullptr);
    const auto& report = owner->bootstrap();
    if (!c.settled) {
        EXPECT_EQ(report.resolvedPendingEffect, std::nullopt);
        EXPECT_EQ(owner->pendingEffect(), stored.pendingEffect);
        EXPECT_EQ(report.pendingEffect, stored.pendingEffect);
        EXPECT_FALSE(std::filesystem::exists(folder.ackPath(commandID)));
        EXPECT_EQ(owner->admitUnit(Platform::UUID::random()), std::nullopt);
        return;
    }
    EXPECT_EQ(report.resolvedPendingEffect, ObserverAckOutcome::applied);
    EXPECT_EQ(report.pendingEffect, std::nullopt);
    EXPECT_EQ(report.reemittedAcks, std::vector<Platform::UUID>{commandID});
    EXPECT_EQ(report.storeRevision, store->revision);
    const auto ack = BenchJSON::decode<ObserverAck>(contentOf(folder.ackPath(commandID)));
    EXPECT_EQ(ack, owner->durableState().appliedCommand(commandID));
    EXPECT_EQ(ack.outcome, ObserverAckOutcome::applied);
    EXPECT_EQ(ack.reason, "resolved_command_receipt");
    EXPECT_EQ(ack.epochBefore, 4u);
    EXPECT_EQ(ack.epochAfter, 5u);
    EXPECT_EQ(ack.revision, c.receiptAfter);
    EXPECT_EQ(ack.storeID, before.storeID);
    EXPECT_EQ(ack.state, ObserverOwnerState::paused);
    EXPECT_EQ(ack.incarnation, 3u);
    EXPECT_EQ(ack.ownerID, owner->ownerID());
    EXPECT_EQ(folder.storedState().pendingEffect, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Receipts, ObserverOwnerSettleTest,
    testing::Values(SettleCase{"matching", 3, 4, 4, true, true, true},
                    SettleCase{"store_moved_on", 3, 4, 6, true, true, true},
                    SettleCase{"store_back_at_before", 3, 4, 3, true, true, false},
                    SettleCase{"receipt_did_not_advance", 3, 3, 3, true, true, false},
                    SettleCase{"receipt_from_other_before", 2, 4, 4, true, true, false},
                    SettleCase{"no_receipt", 3, 4, 4, false, true, false},
                    SettleCase{"no_adapter", 3, 4, 4, true, false, false}),
    [](const testing::TestParamInfo<SettleCase>& info) { return std::string(info.param.name); });

TEST_F(ObserverOwnerBootstrapTest, PendingPurgeStaysAcrossRestarts) {
    const auto commandID = uuid("0C0C0C0C-0000-4000-8000-00000000000A");
    auto stored = ObserverOwnerDurableState::fresh(uuid("11111111-0000-4000-8000-00000000000A"), Date{1000});
    stored.incarnation = 1;
    stored.epoch = 2;
    stored.pendingEffect = ObserverPendingEffect{commandID, ObserverCommandKind::clear, 2, 1, Date{1000}, std::nullopt};
    folder.storeState(stored);
    for (std::uint64_t run = 1; run <= 3; ++run) {
        clock.advance(1);
        const auto owner = start(std::make_shared<FakeStore>());
        EXPECT_EQ(owner->incarnation(), 1 + run);
        EXPECT_EQ(owner->epoch(), 2 + run);
        EXPECT_EQ(owner->pendingEffect(), stored.pendingEffect);
        EXPECT_EQ(folder.status().pendingEffect, stored.pendingEffect);
    }
    EXPECT_EQ(effects->purgeCalls, 0);
}

TEST_F(ObserverOwnerBootstrapTest, PublishAfterAStopLeavesTheStatusAsTheStopLeftIt) {
    const auto owner = start();
    post(ObserverCommandKind::stop);
    EXPECT_TRUE(owner->pollCommands());
    const auto published = folder.read("status.json");
    EXPECT_EQ(folder.status().state, ObserverOwnerState::stopped);
    clock.advance(5);
    owner->publish();
    EXPECT_EQ(folder.read("status.json"), published);
}

TEST_F(ObserverOwnerBootstrapTest, StatusCountsPublicationsAndReportsTheIndexGeneration) {
    const auto owner = start();
    effects->generation = uuid("6E6E6E6E-0000-4000-8000-000000000001");
    clock.advance(0.25);
    owner->publish();
    auto published = folder.status();
    EXPECT_EQ(published.sequence, 2u);
    EXPECT_EQ(published.indexGenerationID, effects->generation);
    EXPECT_EQ(published.updatedAt, clock.now());

    // A failed publication writes nothing but still uses its sequence number.
    effects->failIndexGeneration = true;
    EXPECT_THROW(owner->publish(), InjectedFault);
    effects->failIndexGeneration = false;
    owner->publish();
    EXPECT_EQ(folder.status().sequence, 4u);
}

TEST(ObserverOwnerPhase, RawValuesAndReportJSON) {
    std::vector<std::string> names;
    for (auto phase : allObserverOwnerPhases) names.emplace_back(toString(phase));
    EXPECT_EQ(names, (std::vector<std::string>{"before-state-persist", "after-state-persist", "after-effect", "before-ack"}));
    EXPECT_EQ(parseObserverOwnerPhase("afterEffect"), std::nullopt);

    ObserverBootstrapReport report;
    report.lineageID = uuid("11111111-0000-4000-8000-00000000000A");
    report.incarnation = 1;
    report.epoch = 1;
    EXPECT_EQ(BenchJSON::encode(report), R"({"epoch":1,"incarnation":1,"lineageID":"11111111-0000-4000-8000-00000000000A",)"
                                         R"("reemittedAcks":[],"restored":false,"state":"paused"})");
    EXPECT_EQ(BenchJSON::decode<ObserverBootstrapReport>(BenchJSON::encode(report)), report);
}

} // namespace
