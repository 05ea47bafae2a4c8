// The observer host's hourly chronicles: built over the host's activity coordinator, woken after
// sleep, erased by an owner clear and retired last at quit.

#include "HostTestSupport.hpp"

#include <algorithm>

#include "TarvoVuvoApp/Corrections/LocalCorrectionCoordinator.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMemoryCoordinator.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityWorking.hpp"
#include "UnderstandingEngine/HourlyMemoryRunner.hpp"

namespace HostTesting {
namespace {

using TarvoVuvoApp::HourlyMemoryCoordinator;
using TarvoVuvoApp::LocalActivityIndexCommit;
using Admission = HourlyMemoryCoordinator::IndexAdmissionState;

class HostHourlyTest : public HostTest {
protected:
    // A host over the fake workspace, with the user's key and automatic start.
    std::shared_ptr<ObserverHost> hostWithWorkspace() {
        auto value = configuration();
        value.hourlyAPIKey = "sk-host";
        value.autoStartChronicles = true;
        value.hourlyConfiguration.automaticScheduling = false;
        auto host = ObserverHost::create(std::move(value),
                                         ObserverHost::Environment{queue, background, &accessibility, &workspace, std::nullopt});
        queue.runUntilIdle();
        hosts.push_back(host);
        return host;
    }

    // Admits one commit of a new generation and lets the chronicles start.
    void admit(const std::shared_ptr<ObserverHost>& host) {
        complete(host->hourly()->receiveCommit(
            LocalActivityIndexCommit{Platform::UUID::random(), Platform::UUID::random(), {}, false}));
    }

    std::vector<std::shared_ptr<ObserverHost>> hosts;
};

TEST_F(HostHourlyTest, TheHostBuildsTheChroniclesOverItsActivityAndHandsThemTheAbsentCommit) {
    const auto host = makeHost();
    queue.runUntilIdle();
    const auto& hourly = host->hourly();
    ASSERT_TRUE(hourly);
    EXPECT_EQ(host->pipeline().hourly, hourly);
    EXPECT_TRUE(hourly->store());
    EXPECT_EQ(hourly->indexAdmissionState(), Admission::preparing);
    EXPECT_FALSE(hourly->isIndexReady());
    // The preference lives in the host's user defaults.
    hourly->preference().write(false);
    EXPECT_EQ(defaults->boolean("tarvo.hourly.chroniclesEnabled"), false);
}

TEST_F(HostHourlyTest, AScriptedPipelineKeepsItsOwnHourlyMember) {
    const auto host = makeHost(configuration(), scriptedPipeline());
    EXPECT_FALSE(host->hourly());
    EXPECT_EQ(host->pipeline().hourly, hourly);
}

TEST_F(HostHourlyTest, AWakeFromSleepRunsWhatIsDue) {
    const auto host = hostWithWorkspace();
    admit(host);
    const auto& hourly = host->hourly();
    ASSERT_TRUE(hourly->isActive());
    EXPECT_FALSE(hourly->notice());

    workspace.post(Platform::Workspace::Notification::didWake);
    queue.runUntilIdle();
    // The due hour was taken up; without an index behind it, its input could not be read.
    EXPECT_EQ(hourly->runner()->snapshot().noticeCode, "attempt_failed");
    EXPECT_EQ(hourly->notice(), "The hourly processing ran into an error. The sources remain available locally.");
}

TEST_F(HostHourlyTest, AnOwnerClearErasesTheChroniclesAndQuitRetiresThemLast) {
    const auto host = hostWithWorkspace();
    admit(host);
    const auto& hourly = host->hourly();
    ASSERT_TRUE(hourly->isIndexReady());

    EXPECT_EQ(complete(host->requestClear()), VazozerCommandOutcome::applied());
    EXPECT_EQ(hourly->notice(), "History erased. Vazozer and chronicles remain paused.");
    EXPECT_FALSE(hourly->isActive());
    EXPECT_FALSE(hourly->isIndexReady());

    admit(host);
    ASSERT_TRUE(hourly->isIndexReady());
    complete(host->stop());
    EXPECT_FALSE(hourly->isIndexReady());
    EXPECT_FALSE(hourly->isActive());
    complete(hourly->start());
    EXPECT_FALSE(hourly->isActive());
    const auto diagnostic = diagnosticOnDisk();
    ASSERT_TRUE(diagnostic);
}

TEST_F(HostHourlyTest, TheCorrectionsFollowTheChroniclesThroughAClearAndQuit) {
    const auto host = hostWithWorkspace();
    const auto& corrections = host->corrections();
    ASSERT_TRUE(corrections);
    ASSERT_TRUE(host->pipeline().corrections);
    // Without a claim memory in this host there is nothing older to import.
    EXPECT_FALSE(host->correctionImporter());
    EXPECT_FALSE(host->hourly()->beforeIndexAdmission);

    std::vector<bool> closedAtChange;
    const auto subscription = corrections->subscribe([&] { closedAtChange.push_back(corrections->isAdmissionClosed()); });
    admit(host);

    const auto beforeClear = corrections->revision();
    closedAtChange.clear();
    EXPECT_EQ(complete(host->requestClear()), VazozerCommandOutcome::applied());
    EXPECT_GT(corrections->revision(), beforeClear);
    // Admission was closed while the history was erased.
    EXPECT_NE(std::find(closedAtChange.begin(), closedAtChange.end(), true), closedAtChange.end());
    // The clear is done: changes are admitted again.
    EXPECT_FALSE(corrections->isAdmissionClosed());

    complete(host->stop());
    EXPECT_TRUE(corrections->isAdmissionClosed());
    EXPECT_FALSE(complete(corrections->remove(Platform::UUID::random())));
    EXPECT_EQ(host->hourly()->correctionWriteCount(), 0);
}

} // namespace
} // namespace HostTesting
