#include "HostTestSupport.hpp"

namespace HostTesting {
namespace {

using HostCaptureTest = HostTest;

VazozerRecord capturedRecord(const std::string& text) {
    return VazozerRecord{.id = Platform::UUID::random(),
                         .timestamp = Platform::Date::fromSecondsSince1970(1'704'067'300),
                         .status = VazozerStatus::captured,
                         .snapshot = snapshotOf(text)};
}

TEST_F(HostCaptureTest, EachReadIsCommittedIntoTheJournalAsTheSessionEncodedIt) {
    auto settings = configuration();
    settings.automaticScheduling = true;
    const auto host = capturingHost(settings);
    EXPECT_TRUE(host->report().capturing);

    queue.advance(0.5);
    queue.advance(0.5);

    const auto& records = host->session()->records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(reader->reads(), 3);
    std::set<std::string> expected;
    for (const auto& record : records) {
        const fs::path file = observations() / (record.id.uuidString() + ".json");
        expected.insert(file.filename());
        EXPECT_EQ(readFile(file), VazozerCore::VazozerJournal::encode(record));
        EXPECT_EQ(modeOf(file) & 077, 0u);
    }
    EXPECT_EQ(recordNames(observations()), expected);
}

TEST_F(HostCaptureTest, NothingIsAdmittedWhilePaused) {
    const auto host = makeHost();
    EXPECT_EQ(host->admitObservation(Platform::UUID::random()), std::nullopt);
}

TEST_F(HostCaptureTest, AnObservationAdmittedBeforeAPauseIsNotWrittenAfterIt) {
    const auto host = capturingHost();
    const auto ticket = host->admitObservation(Platform::UUID::random());
    ASSERT_TRUE(ticket);

    EXPECT_EQ(complete(host->requestPause()), VazozerCommandOutcome::applied());

    const auto record = capturedRecord("late");
    EXPECT_FALSE(host->commitObservation(*ticket, record, VazozerCore::VazozerJournal::encode(record)));
    EXPECT_FALSE(fs::exists(observations() / (record.id.uuidString() + ".json")));
}

TEST_F(HostCaptureTest, ACommitHandsTheMeetingHistoryTheScopeInForceAtAdmission) {
    const auto host = capturingHost(configuration(), scriptedPipeline());
    meetings->scope = ObserverHostPipeline::MeetingAccountScope{"acct", 7};
    const auto scoped = host->admitObservation(Platform::UUID::random());
    meetings->scope.reset();
    const auto unscoped = host->admitObservation(Platform::UUID::random());
    ASSERT_TRUE(scoped && unscoped);

    const auto first = capturedRecord("one");
    const auto second = capturedRecord("two");
    EXPECT_TRUE(host->commitObservation(*scoped, first, VazozerCore::VazozerJournal::encode(first)));
    EXPECT_TRUE(host->commitObservation(*unscoped, second, VazozerCore::VazozerJournal::encode(second)));

    ASSERT_EQ(meetings->contexts.size(), 1u);
    const auto& context = meetings->contexts.front();
    EXPECT_EQ(context.recordID, first.id);
    EXPECT_EQ(context.accountNamespace, "acct");
    EXPECT_EQ(context.accountRevision, 7u);
    EXPECT_EQ(context.observerEpoch, scoped->epoch);
    EXPECT_EQ(context.bundleID, "org.example.Editor");
    EXPECT_EQ(context.windowID, "w1");
    EXPECT_EQ(context.observedAt, first.snapshot->startedAt);
}

} // namespace
} // namespace HostTesting
