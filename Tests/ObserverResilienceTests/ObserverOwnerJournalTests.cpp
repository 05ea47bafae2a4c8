#include "ObserverResilience/ObserverOwnerJournal.hpp"

#include <gtest/gtest.h>

#include "ObserverOwnerTestSupport.hpp"
#include "ObserverResilience/BenchJSON.hpp"
#include "ObserverResilience/PrivateAtomicDirectory.hpp"
#include "ObserverResilience/PrivateAtomicFileError.hpp"

namespace {

using namespace ObserverOwnerTesting;
using Platform::Date;
using JournalError = ObserverOwnerJournalError;

const Platform::UUID lineageA = uuid("11111111-0000-4000-8000-00000000000A");
const Platform::UUID lineageB = uuid("22222222-0000-4000-8000-00000000000B");
const Platform::UUID commandID = uuid("0C0C0C0C-0000-4000-8000-00000000000A");
const Platform::UUID ownerID = uuid("0A0A0A0A-0000-4000-8000-00000000000B");
const Platform::UUID storeID = uuid("5702E000-0000-4000-8000-00000000000D");

ObserverOwnerDurableState sampleState(const Platform::UUID& lineage = lineageA) {
    auto state = ObserverOwnerDurableState::fresh(lineage, Date::fromMillisecondsSince1970(1704067200000));
    state.incarnation = 3;
    state.epoch = 7;
    state.revision = 2;
    state.state = ObserverOwnerState::capturing;
    state.updatedAt = Date::fromMillisecondsSince1970(1704067260000.5);
    return state;
}

class ObserverOwnerJournalTest : public testing::Test {
protected:
    ObserverOwnerJournal journal() { return ObserverOwnerJournal(directory); }

    ControlFolder folder;
    std::shared_ptr<PrivateAtomicDirectory> directory =
        std::make_shared<PrivateAtomicDirectory>(folder.root(), false, true);
};

TEST_F(ObserverOwnerJournalTest, OwnerStateAndLineageGoldenBytes) {
    auto state = sampleState();
    state.storeRevision = HourlyMemoryCorrectionRevision{storeID, 9};
    state.pendingEffect = ObserverPendingEffect{commandID, ObserverCommandKind::clear, 7, 3,
                                                Date::fromMillisecondsSince1970(1704067230000), std::nullopt};
    state.appliedCommands.push_back({2, commandID, ObserverCommandKind::pause, ObserverAckOutcome::applied, ownerID, 5, 6,
                                     9, storeID, ObserverOwnerState::paused, 3,
                                     Date::fromMillisecondsSince1970(1704067220000), std::nullopt});
    journal().persist(state);

    EXPECT_EQ(folder.read("owner-lineage.json"), R"({"lineageID":"11111111-0000-4000-8000-00000000000A","schemaVersion":1})");
    EXPECT_EQ(folder.read("owner-state.json"),
              R"({"appliedCommands":[{"appliedAt":1704067220000,"commandID":"0C0C0C0C-0000-4000-8000-00000000000A",)"
              R"("contractVersion":2,"epochAfter":6,"epochBefore":5,"incarnation":3,"kind":"pause","outcome":"applied",)"
              R"("ownerID":"0A0A0A0A-0000-4000-8000-00000000000B","revision":9,"state":"paused",)"
              R"("storeID":"5702E000-0000-4000-8000-00000000000D"}],"bootstrapAt":1704067200000,"epoch":7,"incarnation":3,)"
              R"("lineageID":"11111111-0000-4000-8000-00000000000A","pendingEffect":{"commandID":)"
              R"("0C0C0C0C-0000-4000-8000-00000000000A","epoch":7,"incarnation":3,"kind":"clear",)"
              R"("startedAt":1704067230000},"revision":2,"schemaVersion":1,"state":"capturing",)"
              R"("storeRevision":{"epoch":9,"storeID":"5702E000-0000-4000-8000-00000000000D"},)"
              R"("updatedAt":1704067260000.5})");
    EXPECT_EQ(journal().load(), state);
}

TEST_F(ObserverOwnerJournalTest, EmptyFolderLoadsAbsentAndWritesNothing) {
    EXPECT_EQ(journal().load(), std::nullopt);
    EXPECT_TRUE(folder.names("").empty());
}

TEST_F(ObserverOwnerJournalTest, StateWithoutOptionalsAndWithUnknownKeysLoads) {
    const auto state = sampleState();
    auto value = Platform::JSON::parse(BenchJSON::encode(state));
    value["futureField"] = "ignored";
    writeFile(folder / "owner-state.json", BenchJSON::write(value));
    const auto loaded = journal().load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, state);
    EXPECT_FALSE(loaded->storeRevision || loaded->pendingEffect);
}

// What load() gives for each combination of files in the folder.
TEST_F(ObserverOwnerJournalTest, LoadByFolderContents) {
    const std::string lineageFileA = R"({"lineageID":"11111111-0000-4000-8000-00000000000A","schemaVersion":1})";
    struct Case {
        const char* name;
        std::optional<std::string> lineage;
        std::optional<std::string> state;
        std::optional<JournalError> error; // absent: loads the state (or absent when there is none)
    };
    const std::string stateA = BenchJSON::encode(sampleState(lineageA));
    const std::string stateB = BenchJSON::encode(sampleState(lineageB));
    auto incarnationZero = sampleState();
    incarnationZero.incarnation = 0;
    auto duplicate = sampleState();
    duplicate.appliedCommands = {ObserverAck{.commandID = commandID}, ObserverAck{.commandID = commandID}};
    auto laterEffect = sampleState();
    laterEffect.pendingEffect = ObserverPendingEffect{commandID, ObserverCommandKind::clear, 8, 3, Date{}, std::nullopt};
    auto laterIncarnation = sampleState();
    laterIncarnation.pendingEffect = ObserverPendingEffect{commandID, ObserverCommandKind::clear, 7, 4, Date{}, std::nullopt};

    const Case cases[] = {
        {"state_only", std::nullopt, stateA, std::nullopt},
        {"same_lineage", lineageFileA, stateA, std::nullopt},
        {"lineage_only", lineageFileA, std::nullopt, JournalError::stateLost()},
        {"other_lineage", lineageFileA, stateB, JournalError::corruptState()},
        {"lineage_not_json", std::string("{"), stateA, JournalError::corruptState()},
        {"lineage_version_2", std::string(R"({"lineageID":"11111111-0000-4000-8000-00000000000A","schemaVersion":2})"),
         stateA, JournalError::corruptState()},
        {"state_not_json", std::nullopt, std::string("not json"), JournalError::corruptState()},
        {"state_missing_key", std::nullopt, std::string(R"({"schemaVersion":1,"lineageID":"11111111-0000-4000-8000-00000000000A"})"),
         JournalError::corruptState()},
        {"schema_2_wins_over_damage", std::nullopt, std::string(R"({"schemaVersion":2,"epoch":"x"})"),
         JournalError::unsupportedSchema(2)},
        {"incarnation_zero", std::nullopt, BenchJSON::encode(incarnationZero), JournalError::corruptState()},
        {"duplicate_command", std::nullopt, BenchJSON::encode(duplicate), JournalError::corruptState()},
        {"effect_from_later_epoch", std::nullopt, BenchJSON::encode(laterEffect), JournalError::corruptState()},
        {"effect_from_later_incarnation", std::nullopt, BenchJSON::encode(laterIncarnation),
         JournalError::corruptState()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder / "owner-lineage.json");
        std::filesystem::remove(folder / "owner-state.json");
        if (c.lineage) writeFile(folder / "owner-lineage.json", *c.lineage);
        if (c.state) writeFile(folder / "owner-state.json", *c.state);
        const auto before = folder.names("");
        const auto error = errorOf<JournalError>([&] { journal().load(); });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(folder.names(""), before);
    }
    EXPECT_EQ(JournalError::unsupportedSchema(2).message(), "Unknown owner state version (2).");
}

TEST_F(ObserverOwnerJournalTest, InspectReportsALineageWithoutState) {
    ObserverOwnerJournal(directory).persist(sampleState());
    std::filesystem::remove(folder / "owner-state.json");
    const auto contents = journal().inspect();
    EXPECT_EQ(contents.state, std::nullopt);
    EXPECT_EQ(contents.orphanedLineageID, lineageA);
}

TEST_F(ObserverOwnerJournalTest, LineageIsWrittenOnceAndAgainWhenDeleted) {
    auto state = sampleState();
    auto writer = journal();
    writer.persist(state);
    std::filesystem::remove(folder / "owner-lineage.json");
    EXPECT_EQ(journal().load(), state);
    state.epoch = 8;
    writer.persist(state);
    EXPECT_TRUE(folder.has("owner-lineage.json"));
    EXPECT_EQ(journal().load(), state);

    auto fresh = ObserverOwnerDurableState::fresh(lineageA, Date{5});
    writer.persist(fresh); // persisted unchecked, refused when read back
    EXPECT_EQ(errorOf<JournalError>([&] { journal().load(); }), JournalError::corruptState());
}

TEST_F(ObserverOwnerJournalTest, FailedPersistRefusesEveryLaterPersistOfThatJournal) {
    // A folder in place of the state file makes the rename fail.
    std::filesystem::create_directory(folder / "owner-state.json");
    auto failing = journal();
    EXPECT_THROW(failing.persist(sampleState()), PrivateAtomicFileError);
    EXPECT_TRUE(failing.writeFailed());
    std::filesystem::remove(folder / "owner-state.json");

    EXPECT_EQ(errorOf<JournalError>([&] { failing.persist(sampleState()); }), JournalError::storageUnavailable());
    EXPECT_FALSE(folder.has("owner-state.json"));

    auto reopened = journal();
    reopened.persist(sampleState());
    EXPECT_EQ(reopened.load(), sampleState());
}

TEST_F(ObserverOwnerJournalTest, PersistOfAnotherLineageFailsAndPoisonsTheJournal) {
    auto writer = journal();
    writer.persist(sampleState(lineageA));
    EXPECT_EQ(errorOf<JournalError>([&] { writer.persist(sampleState(lineageB)); }), JournalError::corruptState());
    EXPECT_EQ(errorOf<JournalError>([&] { writer.persist(sampleState(lineageA)); }), JournalError::storageUnavailable());
    EXPECT_EQ(journal().load(), sampleState(lineageA));
}

TEST(ObserverOwnerDurableState, AppliedCommandFindsTheEarliestEntry) {
    auto state = sampleState();
    state.appliedCommands = {ObserverAck{.commandID = commandID, .revision = 1}, ObserverAck{.commandID = ownerID},
                             ObserverAck{.commandID = commandID, .revision = 2}};
    EXPECT_EQ(state.appliedCommand(commandID)->revision, 1);
    EXPECT_EQ(state.appliedCommand(storeID), std::nullopt);
}

TEST(ObserverHourlyMemoryCorrectionRevision, SyntheticAndJSON) {
    const auto revision = HourlyMemoryCorrectionRevision::synthetic(storeID, -4);
    EXPECT_EQ(revision, (HourlyMemoryCorrectionRevision{storeID, -4}));
    EXPECT_EQ(BenchJSON::encode(revision), R"({"epoch":-4,"storeID":"5702E000-0000-4000-8000-00000000000D"})");
    EXPECT_EQ(BenchJSON::decode<HourlyMemoryCorrectionRevision>(
                  R"({"storeID":"5702e000-0000-4000-8000-00000000000d","epoch":3,"other":true})"),
              (HourlyMemoryCorrectionRevision{storeID, 3}));
    EXPECT_THROW(BenchJSON::decode<HourlyMemoryCorrectionRevision>(R"({"epoch":3})"), Platform::JSON::DecodingError);
}

} // namespace
