// The observer host's hourly chronicles: built over the host's activity coordinator, woken after
// sleep, erased by an owner clear and retired last at quit; the corrections beside them, with the
// import of the older claim memory's corrections before each index admission.

#include "HostTestSupport.hpp"

#include <algorithm>
#include <future>

#include "LegacyCorrectionFixtures.hpp"
#include "TarvoVuvoApp/Corrections/LegacyCorrectionImporter.hpp"
#include "TarvoVuvoApp/Corrections/LocalCorrectionCoordinator.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMemoryCoordinator.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityWorking.hpp"
#include "UnderstandingEngine/HourlyMemoryRunner.hpp"
#include "UnderstandingEngine/HourlyMemoryStore.hpp"
#include "UnderstandingEngine/Memory/LocalMemoryStore.hpp"

namespace HostTesting {
namespace {

using TarvoVuvoApp::HourlyMemoryCoordinator;
using TarvoVuvoApp::LocalActivityIndexCommit;
using Admission = HourlyMemoryCoordinator::IndexAdmissionState;

template <typename T>
std::future<T> ready(T value) {
    std::promise<T> promise;
    promise.set_value(std::move(value));
    return promise.get_future();
}

std::future<void> done() {
    std::promise<void> promise;
    promise.set_value();
    return promise.get_future();
}

// An index that holds one observation's detail and nothing else.
struct OneObservation final : TarvoVuvoApp::LocalActivityWorking {
    explicit OneObservation(UnderstandingEngine::LocalVazozerDetail kept) : kept(std::move(kept)) {}

    std::future<void> setCommitObserver(CommitObserver given) override {
        observer = std::move(given);
        return done();
    }
    std::future<void> bootstrap() override { return done(); }
    std::future<void> ingest(std::vector<VazozerCore::VazozerRecord>) override { return done(); }
    std::future<TarvoVuvoApp::LocalActivityOverview> overview(std::string) override {
        return ready(TarvoVuvoApp::LocalActivityOverview{});
    }
    std::future<std::optional<UnderstandingEngine::LocalVazozerDetail>> detail(Platform::UUID id) override {
        return ready(id == kept.entry.id ? std::optional(kept) : std::nullopt);
    }
    std::future<VazozerCore::VazozerRecord> source(Platform::UUID) override { return std::promise<VazozerCore::VazozerRecord>().get_future(); }
    std::future<std::optional<LocalActivityIndexCommit>> latestCommit() override {
        return ready(std::optional<LocalActivityIndexCommit>{});
    }
    std::future<TarvoVuvoApp::LocalActivityHourlyInput> hourlyInput(Platform::Date) override {
        return std::promise<TarvoVuvoApp::LocalActivityHourlyInput>().get_future();
    }
    std::future<UnderstandingEngine::LocalVazozerReadRevision> observationRevision(Platform::Date) override {
        return std::promise<UnderstandingEngine::LocalVazozerReadRevision>().get_future();
    }
    std::future<std::vector<Platform::Date>> hourStarts(Platform::Date, std::int64_t) override {
        return ready(std::vector<Platform::Date>{});
    }
    std::future<TarvoVuvoApp::LocalActivityQuestionInput> questionInput(TarvoVuvoApp::LocalActivityQuestionRequest) override {
        return std::promise<TarvoVuvoApp::LocalActivityQuestionInput>().get_future();
    }
    std::future<void> revalidateQuestion(TarvoVuvoApp::LocalActivityQuestionInput, std::vector<UnderstandingEngine::HourlyMemoryRecord>,
                                         std::vector<UnderstandingEngine::LocalMemoryCorrection>) override {
        return std::promise<void>().get_future();
    }

    UnderstandingEngine::LocalVazozerDetail kept;
    CommitObserver observer;
};

class HostHourlyTest : public HostTest {
protected:
    // A host over the fake workspace, with the user's key and automatic start.
    std::shared_ptr<ObserverHost> hostWithWorkspace() { return hostWithWorkspace(configuration()); }
    std::shared_ptr<ObserverHost> hostWithWorkspace(ObserverHostConfiguration value) {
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
    ASSERT_TRUE(host->correctionImporter());
    EXPECT_TRUE(host->hourly()->beforeIndexAdmission);

    std::vector<bool> closedAtChange;
    const auto subscription = corrections->subscribe([&] { closedAtChange.push_back(corrections->isAdmissionClosed()); });
    admit(host);
    // The import found no older claim memory and made none.
    EXPECT_FALSE(corrections->notice());
    EXPECT_FALSE(fs::exists(observations() / ".memory"));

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

TEST_F(HostHourlyTest, AnOlderCorrectionOfTheClaimMemoryReachesTheHourlyStoreAtAnIndexAdmission) {
    const LegacyCorrectionTesting::Archive archive;
    archive.save(observations());
    const auto noteID = Platform::UUID::random();
    {
        UnderstandingEngine::LocalMemoryStore memory(observations() / ".memory");
        const auto ingested = memory.ingest(archive.report, archive.context, archive.claim.reference.report.analysisID,
                                            memory.beginUpdate());
        ASSERT_EQ(ingested.report, archive.claim.reference.report);
        memory.recordHumanAssertion(noteID, archive.claim.reference, "It was Beta",
                                    Platform::Date::fromSecondsSince1970(1'700'000'000), std::nullopt);
    }
    auto value = configuration();
    value.makeActivityWorker = [detail = archive.detail()](const fs::path&, const fs::path&) {
        return std::make_shared<OneObservation>(detail);
    };
    const auto host = hostWithWorkspace(std::move(value));
    queue.advance(1); // the index worker starts
    const auto store = host->hourly()->hourlyStore();
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->humanCorrection(noteID));

    admit(host);
    ASSERT_TRUE(host->hourly()->isIndexReady());
    const auto imported = store->humanCorrection(noteID);
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->assertion.text, "It was Beta");
    ASSERT_EQ(imported->targets.size(), 1u);
    EXPECT_EQ(imported->targets[0].eventID, archive.context.observations[0].id);
    EXPECT_EQ(imported->targets[0].quote, "Alpha");
    EXPECT_FALSE(host->corrections()->notice());

    // Erasing the history erases the claim memory derived from it.
    EXPECT_EQ(complete(host->requestClear()), VazozerCommandOutcome::applied());
    EXPECT_FALSE(fs::exists(observations() / ".memory"));
}

TEST_F(HostHourlyTest, AnIndexCommitOfAnotherGenerationDropsTheLoadedCorrections) {
    auto worker = std::make_shared<OneObservation>(UnderstandingEngine::LocalVazozerDetail{});
    auto value = configuration();
    value.makeActivityWorker = [worker](const fs::path&, const fs::path&) { return worker; };
    const auto host = hostWithWorkspace(std::move(value));
    queue.advance(1); // the index worker starts
    ASSERT_TRUE(worker->observer);
    const auto& corrections = host->corrections();
    const auto revisionAfter = [&](Platform::UUID generation) {
        worker->observer(LocalActivityIndexCommit{Platform::UUID::random(), generation, {}, false});
        queue.runUntilIdle();
        return corrections->revision();
    };
    const auto before = corrections->revision();
    const auto generation = Platform::UUID::random();
    const auto first = revisionAfter(generation);
    EXPECT_GT(first, before);
    EXPECT_EQ(revisionAfter(generation), first); // another commit of the same generation
    EXPECT_GT(revisionAfter(Platform::UUID::random()), first);
}

} // namespace
} // namespace HostTesting
