#include "ObserverResilience/ObserverControlMailbox.hpp"

#include <gtest/gtest.h>

#include "ObserverOwnerTestSupport.hpp"
#include "ObserverResilience/BenchJSON.hpp"
#include "ObserverResilience/PrivateAtomicDirectory.hpp"
#include "Platform/Background.hpp"
#include "Platform/JSON.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Spawn.hpp"

namespace {

using namespace ObserverOwnerTesting;
using Kind = ObserverCommandKind;

class ObserverControlMailboxTest : public testing::Test {
protected:
    ObserverCommand command(Kind kind) {
        return ObserverCommand::make(Platform::UUID::random(), kind, clock.now(), std::nullopt, std::nullopt,
                                     std::nullopt);
    }
    void writeAck(const ObserverAck& ack) { writeFile(folder.ackPath(ack.commandID), BenchJSON::encode(ack)); }
    // Holds the owner lease the way an owner does, without deciding anything.
    std::shared_ptr<PrivateAtomicDirectory> holdLease() {
        auto directory = std::make_shared<PrivateAtomicDirectory>(folder.root(), false, true);
        directory->acquireLease("owner.lock", "{}");
        return directory;
    }

    ControlFolder folder;
    Platform::ManualClock clock;
    ObserverControlMailbox mailbox{folder.root(), clock};
};

TEST_F(ObserverControlMailboxTest, OpeningCreatesTheSubfoldersButNeverTheRoot) {
    EXPECT_TRUE(folder.has("commands") && folder.has("acks"));
    EXPECT_THROW(ObserverControlMailbox(folder / "missing", clock), PrivateAtomicFileError);
}

TEST_F(ObserverControlMailboxTest, PostWritesTheCommandAsItIs) {
    auto posted = command(Kind::mutation);
    posted.expectedRevision = 4;
    posted.contractVersion = 7; // not the mailbox's business
    EXPECT_EQ(mailbox.post(posted), posted);
    EXPECT_EQ(folder.names("commands"), std::vector<std::string>{posted.fileName()});
    EXPECT_EQ(BenchJSON::decode<ObserverCommand>(contentOf(folder / "commands" / posted.fileName())), posted);
}

TEST_F(ObserverControlMailboxTest, ReadsOneAcknowledgement) {
    const auto posted = command(Kind::pause);
    EXPECT_EQ(mailbox.acknowledgement(posted.id), std::nullopt);
    ObserverAck ack;
    ack.commandID = posted.id;
    ack.kind = Kind::pause;
    auto value = Platform::JSON::parse(BenchJSON::encode(ack));
    value["unknownKey"] = 1;
    writeFile(folder.ackPath(posted.id), BenchJSON::write(value));
    EXPECT_EQ(mailbox.acknowledgement(posted.id), ack);
    writeFile(folder.ackPath(posted.id), "{damaged");
    EXPECT_THROW(mailbox.acknowledgement(posted.id), Platform::JSON::DecodingError);
}

TEST_F(ObserverControlMailboxTest, OwnerIsAliveExactlyWhileAnOwnerHoldsTheLease) {
    EXPECT_FALSE(mailbox.ownerIsAlive());
    {
        const auto owner = startOwner(folder, clock);
        EXPECT_TRUE(mailbox.ownerIsAlive());
    }
    EXPECT_TRUE(folder.has("owner.lock"));
    EXPECT_FALSE(mailbox.ownerIsAlive());
}

TEST_F(ObserverControlMailboxTest, BlockingWaitWithoutSleeping) {
    const auto posted = command(Kind::status);
    // No owner: gives up at once, whatever the timeout.
    EXPECT_EQ(errorOf<ObserverControlError>([&] { mailbox.waitForAcknowledgement(posted.id, 3600, 10); }),
              ObserverControlError::ownerAbsent());
    // A live owner and no time left: timeout after one read.
    {
        const auto lease = holdLease();
        EXPECT_EQ(errorOf<ObserverControlError>([&] { mailbox.waitForAcknowledgement(posted.id, 0, 10); }),
                  ObserverControlError::timeout());
    }
    // An acknowledgement that is there wins over a dead owner and a passed deadline.
    ObserverAck ack;
    ack.commandID = posted.id;
    writeAck(ack);
    EXPECT_EQ(mailbox.waitForAcknowledgement(posted.id, 0, 10), ack);
    writeFile(folder.ackPath(posted.id), "[]");
    EXPECT_THROW(mailbox.waitForAcknowledgement(posted.id, 0, 10), Platform::JSON::DecodingError);
}

TEST_F(ObserverControlMailboxTest, StatusReadsRefuseOtherContractVersions) {
    EXPECT_EQ(mailbox.status(), std::nullopt);
    EXPECT_EQ(errorOf<ObserverControlError>([&] { mailbox.waitForStatus(0, [](const ObserverStatus&) { return true; }); }),
              ObserverControlError::timeout());

    const auto owner = startOwner(folder, clock);
    const auto published = mailbox.status();
    ASSERT_TRUE(published);
    EXPECT_EQ(published->ownerID, owner->ownerID());
    EXPECT_EQ(mailbox.waitForStatus(0, [](const ObserverStatus& status) { return status.sequence == 1; }), *published);
    EXPECT_EQ(errorOf<ObserverControlError>(
                  [&] { mailbox.waitForStatus(0, [](const ObserverStatus& status) { return status.sequence == 2; }); }),
              ObserverControlError::timeout());

    auto value = Platform::JSON::parse(folder.read("status.json"));
    value["contractVersion"] = 1;
    writeFile(folder / "status.json", BenchJSON::write(value));
    EXPECT_EQ(errorOf<ObserverControlError>([&] { mailbox.status(); }), ObserverControlError::unsupportedVersion(1));
    EXPECT_EQ(errorOf<ObserverControlError>([&] { mailbox.waitForStatus(5, [](const ObserverStatus&) { return true; }); }),
              ObserverControlError::unsupportedVersion(1));
}

TEST_F(ObserverControlMailboxTest, PostedCommandIsDecidedByTheOwnerAndAcknowledged) {
    const auto owner = startOwner(folder, clock);
    clock.advance(1);
    const auto posted = mailbox.post(command(Kind::resume));
    owner->pollCommands();
    const auto ack = mailbox.acknowledgement(posted.id);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->outcome, ObserverAckOutcome::applied);
    EXPECT_EQ(ack->state, ObserverOwnerState::capturing);
    EXPECT_EQ(mailbox.waitForAcknowledgement(posted.id, 0, 10), *ack);
}

// Runs each job inline, as a pool would on one worker, after an optional step of the test's.
class ScriptedBackground final : public Platform::Background {
public:
    using Platform::Background::Background;

    int jobs = 0;
    std::function<void(int job)> beforeJob;

protected:
    void execute(std::function<void()> job) override {
        ++jobs;
        if (beforeJob) beforeJob(jobs);
        job();
    }
};

class ObserverControlMailboxWaitTest : public ObserverControlMailboxTest {
protected:
    // Starts a wait; its result lands in `result` or `failure`.
    Platform::TaskHandle startWait(const Platform::UUID& id, double timeout) {
        auto body = [this, id, timeout](std::stop_token stop) -> Platform::Task<void> {
            result = co_await mailbox.acknowledgement(id, timeout, 0.01, background, stop);
        };
        return Platform::spawn(queue, body);
    }
    ObserverAck ackOf(const Platform::UUID& id) {
        ObserverAck ack;
        ack.commandID = id;
        return ack;
    }
    template <class Error>
    std::optional<Error> failureOf(const Platform::TaskHandle& wait) {
        try {
            if (auto error = wait.exception()) std::rethrow_exception(error);
        } catch (const Error& error) {
            return error;
        }
        return std::nullopt;
    }

    Platform::ManualMainQueue queue{clock};
    ScriptedBackground background{queue};
    std::optional<ObserverAck> result;
    const Platform::UUID id = uuid("0C0C0C0C-0000-4000-8000-00000000000A");
};

TEST_F(ObserverControlMailboxWaitTest, APresentAcknowledgementIsReturnedAtTheFirstRead) {
    writeAck(ackOf(id));
    const auto wait = startWait(id, 0);
    queue.runUntilIdle();
    ASSERT_TRUE(wait.isDone());
    EXPECT_EQ(result, ackOf(id));
    EXPECT_EQ(background.jobs, 1);
}

TEST_F(ObserverControlMailboxWaitTest, WithoutAnOwnerItGivesUpAtOnce) {
    const auto wait = startWait(id, 3600);
    queue.runUntilIdle();
    ASSERT_TRUE(wait.isDone());
    EXPECT_EQ(failureOf<ObserverControlError>(wait), ObserverControlError::ownerAbsent());
    EXPECT_EQ(background.jobs, 3); // read, lease test, last read
    EXPECT_EQ(queue.pendingTimerCount(), 0u);
}

// A damaged file is an answer that cannot be read, not a missing one: waiting on would hide it.
TEST_F(ObserverControlMailboxWaitTest, ADamagedAcknowledgementFailsTheWaitAtOnce) {
    const auto lease = holdLease();
    writeFile(folder.ackPath(id), "{damaged");
    const auto wait = startWait(id, 10);
    queue.runUntilIdle();
    ASSERT_TRUE(wait.isDone());
    EXPECT_TRUE(failureOf<Platform::JSON::DecodingError>(wait));
    EXPECT_EQ(background.jobs, 1);
    EXPECT_EQ(queue.pendingTimerCount(), 0u);
}

TEST_F(ObserverControlMailboxWaitTest, AnAcknowledgementWrittenAsTheOwnerLeavesIsNotLost) {
    background.beforeJob = [this](int job) {
        if (job == 2) writeAck(ackOf(id)); // just before the lease test finds no owner
    };
    const auto wait = startWait(id, 10);
    queue.runUntilIdle();
    ASSERT_TRUE(wait.isDone());
    EXPECT_EQ(result, ackOf(id));
}

TEST_F(ObserverControlMailboxWaitTest, WhileTheOwnerLivesItPollsUntilTheDeadline) {
    const auto lease = holdLease();
    {
        const auto wait = startWait(id, 0);
        queue.runUntilIdle();
        ASSERT_TRUE(wait.isDone());
        EXPECT_EQ(failureOf<ObserverControlError>(wait), ObserverControlError::timeout());
        EXPECT_EQ(background.jobs, 2); // one read, one lease test, no sleep
    }
    {
        const auto wait = startWait(id, 10);
        queue.runUntilIdle();
        queue.advance(5);
        EXPECT_FALSE(wait.isDone());
        writeAck(ackOf(id));
        queue.advance(0.01);
        ASSERT_TRUE(wait.isDone());
        EXPECT_EQ(result, ackOf(id));
    }
    std::filesystem::remove(folder.ackPath(id));
    {
        const auto wait = startWait(id, 10);
        queue.runUntilIdle();
        queue.advance(9.95);
        EXPECT_FALSE(wait.isDone());
        queue.advance(0.1);
        ASSERT_TRUE(wait.isDone());
        EXPECT_EQ(failureOf<ObserverControlError>(wait), ObserverControlError::timeout());
    }
}

TEST_F(ObserverControlMailboxWaitTest, AStopEndsTheWaitAtItsSleep) {
    const auto lease = holdLease();
    const auto wait = startWait(id, 10);
    queue.runUntilIdle();
    EXPECT_FALSE(wait.isDone());
    wait.requestStop();
    queue.runUntilIdle();
    ASSERT_TRUE(wait.isDone());
    EXPECT_TRUE(failureOf<Platform::CancellationError>(wait));
}

TEST_F(ObserverControlMailboxWaitTest, TheOwnersAcknowledgementEndsTheWait) {
    const auto owner = startOwner(folder, clock);
    clock.advance(1);
    const auto posted = mailbox.post(command(Kind::pause));
    const auto wait = startWait(posted.id, 10);
    queue.runUntilIdle();
    EXPECT_FALSE(wait.isDone());
    owner->pollCommands();
    queue.advance(0.01);
    ASSERT_TRUE(wait.isDone());
    EXPECT_EQ(result->outcome, ObserverAckOutcome::alreadyApplied);
}

} // namespace
