#include "ObserverResilience/ObserverOwnerRuntime.hpp"

#include <gtest/gtest.h>

#include "ObserverOwnerTestSupport.hpp"

namespace {

using namespace ObserverOwnerTesting;
using Kind = ObserverCommandKind;
using JournalError = ObserverOwnerJournalError;

class ObserverOwnerAdmissionTest : public testing::Test {
protected:
    void SetUp() override { owner = startOwner(folder, clock, effects); }

    ObserverAck decide(Kind kind) {
        clock.advance(1);
        const auto command = postCommand(folder, clock, kind);
        EXPECT_EQ(owner->dequeueCommand(), command);
        const auto progress = owner->beginCommand(command);
        if (const auto* ticket = progress.ticket())
            return owner->finishEffect(*ticket, ObserverEffectOutcome::applied(std::nullopt));
        return *progress.acknowledgement();
    }

    ControlFolder folder;
    Platform::ManualClock clock;
    std::shared_ptr<FakeEffects> effects = std::make_shared<FakeEffects>();
    std::unique_ptr<ObserverOwnerRuntime> owner;
    int writes = 0;
    std::function<void()> write = [this] { ++writes; };
    const Platform::UUID observation = uuid("0B5E0000-0000-4000-8000-000000000001");
};

TEST_F(ObserverOwnerAdmissionTest, APausedOwnerAdmitsNothingAndPublishesNothing) {
    const auto published = folder.read("status.json");
    EXPECT_EQ(owner->admitUnit(observation), std::nullopt);
    EXPECT_EQ(folder.read("status.json"), published);
}

TEST_F(ObserverOwnerAdmissionTest, AnAdmissionIsWrittenOnceInItsEpoch) {
    decide(Kind::resume);
    const auto admission = owner->admitUnit(observation);
    ASSERT_TRUE(admission);
    EXPECT_EQ(admission->epoch, owner->epoch());
    EXPECT_EQ(folder.status().inFlightObservationID, observation);

    EXPECT_TRUE(owner->commit(*admission, write));
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(owner->writes(), 1);
    EXPECT_EQ(owner->inFlightObservationID(), std::nullopt);
    EXPECT_EQ(folder.status().writes, 1);
    EXPECT_EQ(folder.status().inFlightObservationID, std::nullopt);
}

TEST_F(ObserverOwnerAdmissionTest, WorkBegunBeforeADecisionIsRefusedAsLate) {
    const std::vector<std::vector<Kind>> between = {{Kind::pause}, {Kind::pause, Kind::resume}, {Kind::clear}};
    for (const auto& kinds : between) {
        SCOPED_TRACE(std::string(toString(kinds.front())) + " x" + std::to_string(kinds.size()));
        decide(Kind::resume);
        const auto late = owner->lateResultsRefused();
        const auto admission = owner->admitUnit(observation);
        ASSERT_TRUE(admission);
        if (kinds.front() == Kind::clear) {
            // Refused while the purge is pending as well as after it.
            clock.advance(1);
            const auto clear = postCommand(folder, clock, Kind::clear);
            ASSERT_EQ(owner->dequeueCommand(), clear);
            const auto ticket = *owner->beginCommand(clear).ticket();
            EXPECT_FALSE(owner->commit(*admission, write));
            owner->finishEffect(ticket, ObserverEffectOutcome::applied(std::nullopt));
        } else {
            for (auto kind : kinds) decide(kind);
            EXPECT_FALSE(owner->commit(*admission, write));
        }
        EXPECT_EQ(writes, 0);
        EXPECT_EQ(owner->lateResultsRefused(), late + 1);
        EXPECT_EQ(owner->lastRefusedObservationID(), observation);
        EXPECT_EQ(folder.status().lateResultsRefused, late + 1);
        if (owner->state() == ObserverOwnerState::capturing) decide(Kind::pause);
    }
}

TEST_F(ObserverOwnerAdmissionTest, AFailedWriteIsNeitherCountedNorPublished) {
    decide(Kind::resume);
    const auto admission = owner->admitUnit(observation);
    const auto published = folder.read("status.json");
    EXPECT_THROW(owner->commit(*admission, [] { throw InjectedFault(); }), InjectedFault);
    EXPECT_EQ(owner->writes(), 0);
    EXPECT_EQ(owner->lateResultsRefused(), 0);
    EXPECT_EQ(owner->inFlightObservationID(), std::nullopt);
    EXPECT_EQ(folder.read("status.json"), published);
    EXPECT_FALSE(owner->isPoisoned());
}

TEST_F(ObserverOwnerAdmissionTest, OnlyTheLastAdmissionIsInFlight) {
    decide(Kind::resume);
    const auto first = owner->admitUnit(uuid("0B5E0000-0000-4000-8000-00000000000A"));
    const auto second = owner->admitUnit(uuid("0B5E0000-0000-4000-8000-00000000000B"));
    EXPECT_EQ(owner->inFlightObservationID(), second->id);
    EXPECT_TRUE(owner->commit(*first, write));
    EXPECT_EQ(owner->inFlightObservationID(), std::nullopt);

    const auto published = folder.read("status.json");
    clock.advance(1);
    owner->discard(*second); // no longer in flight: nothing happens
    EXPECT_EQ(folder.read("status.json"), published);

    const auto third = owner->admitUnit(observation);
    owner->discard(*third);
    EXPECT_EQ(owner->inFlightObservationID(), std::nullopt);
    EXPECT_EQ(folder.status().inFlightObservationID, std::nullopt);
    EXPECT_EQ(owner->writes(), 1);
    EXPECT_EQ(owner->lateResultsRefused(), 0);
}

TEST_F(ObserverOwnerAdmissionTest, AfterAStopNothingIsAdmittedOrCounted) {
    decide(Kind::resume);
    const auto admission = owner->admitUnit(observation);
    decide(Kind::stop);
    EXPECT_EQ(owner->lateResultsRefused(), 1);
    EXPECT_FALSE(owner->commit(*admission, write));
    EXPECT_EQ(owner->lateResultsRefused(), 1);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(owner->admitUnit(observation), std::nullopt);
}

TEST_F(ObserverOwnerAdmissionTest, APoisonedOwnerRefusesEveryAdmissionOperation) {
    decide(Kind::resume);
    const auto admission = owner->admitUnit(observation);
    effects->failIndexGeneration = true;
    clock.advance(1);
    const auto pause = postCommand(folder, clock, Kind::pause);
    ASSERT_EQ(owner->dequeueCommand(), pause);
    EXPECT_THROW(owner->beginCommand(pause), InjectedFault);
    ASSERT_TRUE(owner->isPoisoned());
    EXPECT_EQ(errorOf<JournalError>([&] { owner->admitUnit(observation); }), JournalError::poisoned());
    EXPECT_EQ(errorOf<JournalError>([&] { owner->commit(*admission, write); }), JournalError::poisoned());
    EXPECT_EQ(errorOf<JournalError>([&] { owner->discard(*admission); }), JournalError::poisoned());
    EXPECT_EQ(writes, 0);
}

} // namespace
