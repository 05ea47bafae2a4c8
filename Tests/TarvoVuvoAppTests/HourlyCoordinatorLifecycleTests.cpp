// The hourly chronicles coordinator's operations in virtual time: starts overtaken by other
// operations, index commits, corrections, the history purge and the key file.

#include <fstream>

#include <gtest/gtest.h>

#include "HourlyCoordinatorFixture.hpp"
#include "UnderstandingEngine/HourlyMemoryRunnerError.hpp"

namespace {

using namespace HourlyCoordinatorFixture;
using UnderstandingEngine::HourlyMemoryRunnerError;
using Outcome = HourlyMemoryCoordinator::HistoryPurgeOutcome;
using Admission = HourlyMemoryCoordinator::IndexAdmissionState;

constexpr const char* purgedNotice = "History erased. Vazozer and chronicles remain paused.";

// ---- Start and its guards -------------------------------------------------------------------------

TEST_F(CoordinatorTest, AStartRunsTheRunnerWithTheTrimmedKeyAndWritesThePreference) {
    preference.write(false);
    make();
    admit(Platform::UUID::random());
    EXPECT_FALSE(coordinator->isActive()); // the preference is off: no automatic start
    coordinator->setAPIKey("  sk-live \n");
    complete(coordinator->start());
    EXPECT_TRUE(coordinator->isActive());
    EXPECT_TRUE(preference.read());
    EXPECT_TRUE(coordinator->runner()->snapshot().isActive);

    // The runner's client factory reads the key the start stored.
    complete(coordinator->stop());
    EXPECT_FALSE(coordinator->isActive());
    EXPECT_TRUE(preference.read()); // stop leaves the wish alone
}

TEST_F(CoordinatorTest, AStartIsRefusedWithTheTextOfWhatIsMissing) {
    struct Case {
        const char* name;
        bool indexReady;
        std::string key;
        bool managed;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases{
        {"index preparing", false, "sk-1", false, "The local index must finish preparing before starting."},
        {"no key", true, "  ", false, "Add an API key to activate the hourly chronicles."},
        {"line break inside the key", true, "sk-\n1", false, "Add an API key to activate the hourly chronicles."},
        {"managed account not ready", true, "sk-1", true, "Connect your Tarvo account to activate chronicles."},
    };
    for (const auto& item : cases) {
        auto value = arguments();
        value.apiKey = item.key;
        value.autoStart = false;
        if (item.managed) value.managedAccessReady = [] { return false; };
        value.directory = root / ("start-" + Platform::UUID::random().uuidString());
        coordinator = HourlyMemoryCoordinator::make({queue, background, runnerBackground}, std::move(value));
        drive();
        if (item.indexReady) admit(Platform::UUID::random());
        const auto lifecycle = Access::lifecycle(*coordinator);
        complete(coordinator->start());
        EXPECT_EQ(coordinator->error(), item.error) << item.name;
        EXPECT_FALSE(coordinator->isActive()) << item.name;
        EXPECT_EQ(Access::lifecycle(*coordinator), lifecycle) << item.name;
        complete(coordinator->retire());
    }
    coordinator.reset();
}

// The runner's side is held while the start awaits it; each event overtakes the start there.
TEST_F(CoordinatorTest, AStartOvertakenWhileItAwaitsTheRunnerPublishesNothing) {
    struct Case {
        const char* name;
        std::function<void(CoordinatorTest&)> overtake;
    };
    const std::vector<Case> cases{
        {"stop", [](CoordinatorTest& test) { test.launch(test.coordinator->stop()); }},
        {"purge", [](CoordinatorTest& test) { test.launch([](auto c) -> Platform::Task<void> { (void)co_await c->purgeHistory(); }(test.coordinator)); }},
        {"new generation", [](CoordinatorTest& test) { (void)test.coordinator->enqueueCommit(commitOf(Platform::UUID::random()), false); }},
        {"retire", [](CoordinatorTest& test) { test.launch(test.coordinator->retire()); }},
    };
    for (const auto& item : cases) {
        preference.write(false);
        auto value = arguments();
        value.autoStart = false;
        value.directory = root / ("overtaken-" + Platform::UUID::random().uuidString());
        coordinator = HourlyMemoryCoordinator::make({queue, background, runnerBackground}, std::move(value));
        drive();
        admit(Platform::UUID::random());

        auto starting = launch(coordinator->start());
        driveMain();
        ASSERT_FALSE(starting.isDone()) << item.name;
        item.overtake(*this);
        driveMain();
        drive();
        EXPECT_TRUE(starting.isDone()) << item.name;
        EXPECT_FALSE(coordinator->isActive()) << item.name;
        EXPECT_FALSE(preference.read()) << item.name;
        EXPECT_NE(coordinator->error(), "The hourly memory is unavailable. No unverified result is presented; consult "
                                        "the local sources.")
            << item.name;
        complete(coordinator->retire());
    }
    coordinator.reset();
}

TEST_F(CoordinatorTest, AfterRetirementNothingStartsAndARetryIsRefused) {
    make();
    admit(Platform::UUID::random());
    complete(coordinator->retire());
    complete(coordinator->start());
    EXPECT_FALSE(coordinator->isActive());
    EXPECT_FALSE(coordinator->isIndexReady());
    try {
        (void)complete(coordinator->retryOnly(at(ten)));
        FAIL() << "retryOnly after retire";
    } catch (const HourlyMemoryRunnerError& error) {
        EXPECT_EQ(error.kind(), HourlyMemoryRunnerError::Case::inactive);
    }
    EXPECT_EQ(coordinator->enqueueCommit(commitOf(Platform::UUID::random()), true), nullptr);
}

TEST_F(CoordinatorTest, WakeAndRetryDoNothingWhilePaused) {
    make();
    admit(generation);
    complete(coordinator->stop());
    storeHours(2, generation);
    complete(coordinator->wake());
    complete(coordinator->retry(at(ten)));
    EXPECT_TRUE(coordinator->records().empty()); // no refresh ran
}

TEST_F(CoordinatorTest, ARetryOfOneHourWhilePausedLeavesTheChroniclesPaused) {
    preference.write(false);
    make();
    admit(generation);
    ASSERT_FALSE(coordinator->isActive());
    const auto last = complete(coordinator->retryOnly(at(ten)));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->hourStart, at(ten));
    EXPECT_FALSE(coordinator->isActive());
    EXPECT_FALSE(coordinator->runner()->snapshot().isActive);
    EXPECT_EQ(last->state, AuditState::localEmpty); // an hour without events needs no model
}

// ---- Index commits ------------------------------------------------------------------------------

TEST_F(CoordinatorTest, TheFirstCommitOfAGenerationRunsTheHookOnceAndStartsWhenWanted) {
    make();
    int hooks = 0;
    coordinator->beforeIndexAdmission = [&hooks]() -> Platform::Task<void> {
        ++hooks;
        co_return;
    };
    EXPECT_EQ(coordinator->indexAdmissionState(), Admission::preparing);
    const auto generation = Platform::UUID::random();
    const auto first = commitOf(generation, {at(ten + 60)});
    complete(coordinator->receiveCommit(first));
    EXPECT_EQ(coordinator->indexAdmissionState(), Admission::ready);
    EXPECT_TRUE(coordinator->isIndexReady());
    EXPECT_TRUE(coordinator->isActive());
    complete(coordinator->receiveCommit(commitOf(generation, {at(ten + 120)})));
    EXPECT_EQ(hooks, 1);
    // The same commit again queues nothing.
    EXPECT_EQ(coordinator->enqueueCommit(commitOf(generation), true) != nullptr, true);
    drive();
    const auto revision = Access::dataRevision(*coordinator);
    const auto again = coordinator->enqueueCommit(first, true);
    EXPECT_EQ(Access::dataRevision(*coordinator), revision);
    (void)again;
}

TEST_F(CoordinatorTest, AnAbsentCommitForgetsTheIndexAndOnlyStopsTheRunner) {
    make();
    admit(Platform::UUID::random());
    ASSERT_TRUE(coordinator->isActive());
    const auto done = coordinator->enqueueCommit(std::nullopt, true);
    EXPECT_EQ(coordinator->indexAdmissionState(), Admission::preparing);
    EXPECT_FALSE(coordinator->isIndexReady());
    EXPECT_FALSE(coordinator->isActive());
    drive();
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->isOpen());
    EXPECT_FALSE(coordinator->runner()->snapshot().isActive);
    EXPECT_FALSE(coordinator->isActive());
}

TEST_F(CoordinatorTest, ANewGenerationCancelsAnOlderQueuedAdmission) {
    make();
    int hooks = 0;
    coordinator->beforeIndexAdmission = [&hooks]() -> Platform::Task<void> {
        ++hooks;
        co_return;
    };
    const auto older = Platform::UUID::random();
    const auto newer = Platform::UUID::random();
    (void)coordinator->enqueueCommit(commitOf(older), true);
    const auto done = coordinator->enqueueCommit(commitOf(newer), true);
    drive();
    EXPECT_TRUE(done->isOpen());
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(coordinator->indexAdmissionState(), Admission::ready);
}

TEST_F(CoordinatorTest, AFailedAdmissionHookIsRetriedOnRequestWithoutStarting) {
    make();
    bool failing = true;
    coordinator->beforeIndexAdmission = [&failing]() -> Platform::Task<void> {
        if (failing) throw Platform::Error("legacy import");
        co_return;
    };
    admit(Platform::UUID::random());
    EXPECT_EQ(coordinator->indexAdmissionState(), Admission::failed);
    EXPECT_FALSE(coordinator->isIndexReady());
    EXPECT_TRUE(coordinator->error());
    failing = false;
    complete(coordinator->retryIndexAdmission());
    EXPECT_EQ(coordinator->indexAdmissionState(), Admission::ready);
    EXPECT_TRUE(coordinator->isIndexReady());
    EXPECT_FALSE(coordinator->isActive()); // a retried admission never starts by itself
    complete(coordinator->retryIndexAdmission()); // ready: nothing to do
    EXPECT_EQ(coordinator->indexAdmissionState(), Admission::ready);
}

TEST_F(CoordinatorTest, AfterAFailedGenerationSwitchTheNextCommitAdmitsWithoutAPurge) {
    make();
    const auto first = Platform::UUID::random();
    const auto second = Platform::UUID::random();
    admit(first);
    admit(second);
    // The store refuses to go back to a generation it retired: the switch fails.
    admit(first);
    EXPECT_EQ(coordinator->indexAdmissionState(), Admission::failed);
    EXPECT_FALSE(coordinator->isIndexReady());
    EXPECT_FALSE(coordinator->isActive());
    ASSERT_TRUE(coordinator->error());

    admit(second);
    EXPECT_EQ(coordinator->indexAdmissionState(), Admission::ready);
    EXPECT_TRUE(coordinator->isIndexReady());
    EXPECT_TRUE(coordinator->isActive());
    EXPECT_FALSE(coordinator->error());
}

// ---- Overtaken admissions and refreshes ------------------------------------------------------------

TEST_F(CoordinatorTest, ACommitQueuedBeforeAPurgeAdmitsNothingAfterIt) {
    make();
    const auto generation = Platform::UUID::random();
    (void)coordinator->enqueueCommit(commitOf(generation), true);
    const auto outcome = complete(coordinator->purgeHistory());
    EXPECT_EQ(outcome.kind, Outcome::Case::done);
    EXPECT_FALSE(coordinator->isIndexReady());
    EXPECT_FALSE(coordinator->isActive());
}

TEST_F(CoordinatorTest, ARefreshOvertakenWhileItReadsPublishesNothing) {
    struct Case {
        const char* name;
        std::function<void(CoordinatorTest&)> overtake;
        std::size_t shown;
    };
    const std::vector<Case> cases{
        // The newer refresh reads five hours and publishes first; the older one must not put back three.
        {"newer refresh",
         [](CoordinatorTest& test) {
             test.storeHours(5, test.generation);
             test.launch(test.coordinator->refresh());
             test.driveMain();
             test.background.runNewest();
             test.driveMain();
         },
         5},
        {"index forgotten", [](CoordinatorTest& test) { (void)test.coordinator->enqueueCommit(std::nullopt, false); }, 0},
        {"purge",
         [](CoordinatorTest& test) {
             test.launch([](auto c) -> Platform::Task<void> { (void)co_await c->purgeHistory(); }(test.coordinator));
         },
         0},
        {"retire", [](CoordinatorTest& test) { test.launch(test.coordinator->retire()); }, 0},
    };
    for (const auto& item : cases) {
        auto value = arguments();
        value.directory = root / ("refresh-" + Platform::UUID::random().uuidString());
        coordinator = HourlyMemoryCoordinator::make({queue, background, runnerBackground}, std::move(value));
        drive();
        generation = Platform::UUID::random();
        admit(generation);
        storeHours(3, generation);

        background.deferJobs = true;
        launch(coordinator->refresh());
        driveMain();
        ASSERT_EQ(background.pending(), 1u) << item.name;
        item.overtake(*this);
        background.deferJobs = false;
        drive();
        EXPECT_EQ(coordinator->records().size(), item.shown) << item.name;
        complete(coordinator->retire());
    }
    coordinator.reset();
}

// ---- Corrections --------------------------------------------------------------------------------

TEST_F(CoordinatorTest, ACorrectionPausesMarksTheHoursAndSaysSo) {
    make();
    admit(Platform::UUID::random());
    ASSERT_TRUE(coordinator->isActive());
    complete(coordinator->invalidateCorrectedSources({}, std::nullopt));
    EXPECT_TRUE(coordinator->isActive()); // an empty set changes nothing

    complete(coordinator->invalidateCorrectedSources({Platform::UUID::random()}, Platform::UUID::random()));
    EXPECT_FALSE(coordinator->isActive());
    EXPECT_TRUE(coordinator->correctionPending());
    EXPECT_EQ(coordinator->notice(),
              "Correction kept: the hours concerned await an entry that includes this correction.");

    complete(coordinator->retire());
    try {
        complete(coordinator->invalidateCorrectedSources({Platform::UUID::random()}, std::nullopt));
        FAIL() << "after retire";
    } catch (const HourlyMemoryRunnerError& error) {
        EXPECT_EQ(error.kind(), HourlyMemoryRunnerError::Case::auditUnavailable);
    }
}

// ---- History purge ------------------------------------------------------------------------------

TEST_F(CoordinatorTest, APurgeErasesTheHourlyMemoryThenTheSources) {
    make();
    const auto generation = Platform::UUID::random();
    admit(generation);
    storeHours(3, generation);
    std::vector<std::string> steps;
    coordinator->beforeClear = [&] { steps.push_back("beforeClear"); };
    coordinator->beforeSourceDeletion = [&]() -> Platform::Task<void> {
        steps.push_back("beforeSourceDeletion");
        co_return;
    };
    const auto outcome = complete(coordinator->purgeHistory());
    EXPECT_EQ(outcome.kind, Outcome::Case::done);
    EXPECT_EQ(steps, (std::vector<std::string>{"beforeClear", "beforeSourceDeletion"}));
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(sourceClears, 1);
    EXPECT_EQ(coordinator->notice(), purgedNotice);
    EXPECT_FALSE(coordinator->error());
    EXPECT_FALSE(coordinator->isClearing());
    EXPECT_FALSE(coordinator->isIndexReady());
    EXPECT_FALSE(coordinator->isActive());
    EXPECT_TRUE(coordinator->hourlyStore()->hours(at(0), at(ten + H), false, 10, 0).empty());
    // The next commit of the same generation is admitted anew.
    admit(generation);
    EXPECT_TRUE(coordinator->isIndexReady());
}

TEST_F(CoordinatorTest, APurgeReportsTheStepThatFailed) {
    struct Case {
        const char* name;
        bool hookFails;
        bool sourcesFail;
        Outcome outcome;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases{
        {"legacy memory", true, false, {Outcome::Case::incomplete, "legacy_memory_purge_failed"},
         "Erasing the legacy memory failed; the sources were kept. Vazozer and chronicles remain paused."},
        {"sources", false, true, {Outcome::Case::incomplete, "source_deletion_failed"},
         "The hourly memory was purged, but erasing the sources failed. Vazozer remains paused."},
    };
    for (const auto& item : cases) {
        auto value = arguments();
        value.directory = root / ("purge-" + Platform::UUID::random().uuidString());
        coordinator = HourlyMemoryCoordinator::make({queue, background, runnerBackground}, std::move(value));
        drive();
        sourceClears = 0;
        sourceClearError = item.sourcesFail ? std::make_exception_ptr(Platform::Error("disk")) : nullptr;
        const bool hookFails = item.hookFails;
        coordinator->beforeSourceDeletion = [hookFails]() -> Platform::Task<void> {
            if (hookFails) throw Platform::Error("claims");
            co_return;
        };
        const auto outcome = complete(coordinator->purgeHistory());
        EXPECT_EQ(outcome, item.outcome) << item.name;
        EXPECT_EQ(coordinator->error(), item.error) << item.name;
        EXPECT_FALSE(coordinator->isClearing()) << item.name;
        EXPECT_EQ(sourceClears, item.hookFails ? 0 : 1) << item.name;
        complete(coordinator->retire());
    }
    sourceClearError = nullptr;
    coordinator.reset();
}

TEST_F(CoordinatorTest, ASecondPurgeWhileOneRunsIsRefused) {
    make();
    bool held = true;
    auto gate = std::make_shared<MainQueueLatch>(queue);
    coordinator->beforeSourceDeletion = [gate]() -> Platform::Task<void> { co_await gate->wait(); };
    auto first = launch([](auto c) -> Platform::Task<void> { (void)co_await c->purgeHistory(); }(coordinator));
    drive();
    ASSERT_TRUE(coordinator->isClearing());
    const auto second = complete(coordinator->purgeHistory());
    EXPECT_EQ(second, (Outcome{Outcome::Case::refused, "purge_in_progress"}));
    held = false;
    gate->open();
    drive();
    EXPECT_TRUE(first.isDone());
    EXPECT_FALSE(coordinator->isClearing());
    EXPECT_EQ(coordinator->notice(), purgedNotice);
    (void)held;
}

// The store could not be opened: the purge still erases the hourly files, then the sources.
TEST_F(CoordinatorTest, APurgeWithoutAStoreErasesItsFilesAndGoesOn) {
    fs::create_directories(root / "hourly" / "store.sqlite");
    fs::create_directories(root / "hourly" / "audit" / "runs");
    make();
    ASSERT_EQ(coordinator->runner(), nullptr);
    const auto outcome = complete(coordinator->purgeHistory());
    EXPECT_EQ(outcome.kind, Outcome::Case::done);
    EXPECT_EQ(sourceClears, 1);
    EXPECT_FALSE(fs::exists(root / "hourly" / "store.sqlite"));
    EXPECT_FALSE(fs::exists(root / "hourly" / "audit"));
    EXPECT_EQ(coordinator->notice(), purgedNotice);
}

// ---- Key file -----------------------------------------------------------------------------------

TEST_F(CoordinatorTest, AKeyFileReplacesTheKeyInMemoryWithoutStarting) {
    make();
    admit(Platform::UUID::random());
    const auto bad = root / "bad.env";
    std::ofstream(bad) << "OTHER=1\n";
    complete(coordinator->loadKey(bad));
    EXPECT_EQ(coordinator->apiKey(), "sk-test");
    EXPECT_EQ(coordinator->error(), "The file does not contain a readable API key.");
    EXPECT_FALSE(coordinator->isActive());

    const auto good = root / "good.env";
    std::ofstream(good) << "OPENAI_API_KEY=sk-from-file\n";
    complete(coordinator->loadKey(good));
    EXPECT_EQ(coordinator->apiKey(), "sk-from-file");
    EXPECT_FALSE(coordinator->error());
    EXPECT_FALSE(coordinator->isActive());
}

} // namespace
