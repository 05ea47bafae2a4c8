#include "TarvoVuvoApp/Entry/TarvoVuvoAppState.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EntryTestSupport.hpp"
#include "Platform/Bundle.hpp"
#include "Platform/JSON.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityCoordinator.hpp"
#include "ProcessPlatform.hpp"
#include "TarvoVuvoApp/Entry/QuitSheetRouter.hpp"
#include "TarvoVuvoApp/Entry/TarvoVuvoAppDelegate.hpp"
#include "TarvoVuvoApp/Host/ObserverHost.hpp"
#include "TarvoVuvoApp/Host/ShutdownDiagnostic.hpp"
#include "VazozerRuntime/VazozerSession.hpp"

namespace {

using TarvoVuvoApp::TarvoVuvoAppDelegate;
using TarvoVuvoApp::TarvoVuvoAppState;

// One application process over a private storage root, in virtual time.
class EntryApplicationState : public ::testing::Test, protected EntryTests::ProcessPlatform {
protected:
    ~EntryApplicationState() override {
        // Each state's objects end on the queue before the queue and the pool go.
        states.clear();
        queue.runUntilIdle();
    }

    TarvoVuvoAppState& launch(std::vector<std::string> arguments = {"TarvoVuvo"}) {
        return launchFrom(bundle, std::move(arguments));
    }

    TarvoVuvoAppState& launchFrom(const Platform::Bundle& from, std::vector<std::string> arguments = {"TarvoVuvo"}) {
        states.push_back(std::make_unique<TarvoVuvoAppState>(TarvoVuvoAppState::Environment{
            queue, background, accessibility, workspace, paths, defaults, from, std::move(arguments), router,
            [this] { ++terminations; }}));
        return *states.back();
    }

    std::filesystem::path controlFolder() const { return paths.applicationSupport() / "TarvoVuvoVazozer" / "observer-control"; }
    std::filesystem::path journalFolder() const { return paths.applicationSupport() / "TarvoVuvoVazozer" / "observations"; }

    // Advances virtual time until `done` holds; the host's loops never let the queue go idle.
    template <typename Condition>
    bool advanceUntil(Condition done, double limit = 30) {
        for (double elapsed = 0; elapsed < limit && !done(); elapsed += 0.01) queue.advance(0.01);
        return done();
    }

    // A tester build of the same application.
    Platform::Bundle testerBundle{"/opt/tarvo-qa", Platform::JSON::parse(
        R"({"CFBundleIdentifier": "sh.tarvo.vuvo", "TarvoInstallationProfile": "qa-1"})")};
    TarvoVuvoApp::QuitSheetRouter router;
    int terminations = 0;
    std::vector<std::unique_ptr<TarvoVuvoAppState>> states;
};

TEST_F(EntryApplicationState, TheFirstInstanceOwnsTheCaptureAndCompletesItsLaunch) {
    auto& state = launch();
    ASSERT_TRUE(state.host) << state.ownerFailure.value_or("");
    EXPECT_EQ(state.session, state.host->session());
    EXPECT_EQ(state.ownerFailure, std::nullopt);
    EXPECT_EQ(TarvoVuvoApp::ObserverHost::current(), state.host);
    EXPECT_EQ(state.launch->requestedWindowID, std::nullopt);
    EXPECT_EQ(defaults->value(TarvoVuvoAppState::clientModeKey), std::nullopt);
    EXPECT_TRUE(state.session->owner().availability.isAvailable());

    ASSERT_TRUE(state.finishLaunchTask());
    EXPECT_FALSE(state.finishLaunchTask()->isDone()) << "the launch completes after the initializer";
    EXPECT_TRUE(advanceUntil([&] { return state.finishLaunchTask()->isDone(); }));
    EXPECT_EQ(state.finishLaunchTask()->exception(), nullptr);

    state.quitCommand->execute();
    EXPECT_EQ(terminations, 1);
}

TEST_F(EntryApplicationState, ASecondInstanceWritesNothingAndSaysWhy) {
    auto& first = launch();
    ASSERT_TRUE(first.host);
    advanceUntil([&] { return first.finishLaunchTask()->isDone(); });
    queue.advance(1); // the first instance's activity index makes its folder in the journal
    const auto journalEntries = EntryTests::entryCount(journalFolder());
    const auto controlEntries = EntryTests::entryCount(controlFolder());

    auto& second = launch({"TarvoVuvo", "--open-memory"});
    EXPECT_EQ(second.host, nullptr);
    ASSERT_TRUE(second.ownerFailure);
    EXPECT_FALSE(second.ownerFailure->empty());
    EXPECT_EQ(second.session->owner().availability.kind(),
              VazozerRuntime::VazozerOwnerReport::Availability::Case::refused);
    EXPECT_EQ(second.session->owner().availability.reason(), *second.ownerFailure);
    EXPECT_EQ(second.session->lastError(), second.ownerFailure);
    EXPECT_FALSE(second.session->isRunning());
    EXPECT_FALSE(second.finishLaunchTask());
    EXPECT_EQ(TarvoVuvoApp::ObserverHost::current(), first.host) << "the refused instance registers nothing";
    EXPECT_EQ(second.launch->requestedWindowID, "memory-inspector");

    queue.advance(5);
    EXPECT_EQ(EntryTests::entryCount(journalFolder()), journalEntries);
    EXPECT_EQ(EntryTests::entryCount(controlFolder()), controlEntries);
}

TEST_F(EntryApplicationState, ATesterInstallationKeepsItsOwnProductFolder) {
    auto& ordinary = launch();
    ASSERT_TRUE(ordinary.host);
    const auto ordinaryEntries = EntryTests::entryCount(controlFolder());

    // Its own folder, so it owns its own capture beside the ordinary installation's.
    auto& tester = launchFrom(testerBundle);
    ASSERT_TRUE(tester.host) << tester.ownerFailure.value_or("");
    const auto testerProduct = paths.applicationSupport() / "TarvoVuvoTester-qa-1";
    EXPECT_TRUE(std::filesystem::exists(testerProduct / "observer-control" / "owner.lock"));
    EXPECT_EQ(tester.session->storageURL(), testerProduct / "observations");
    EXPECT_EQ(EntryTests::entryCount(controlFolder()), ordinaryEntries);
}

TEST_F(EntryApplicationState, ClientModeIsRememberedAcrossLaunches) {
    launch({"TarvoVuvo", "--client"});
    EXPECT_EQ(defaults->boolean(TarvoVuvoAppState::clientModeKey), true);
    states.clear();
    queue.runUntilIdle();
    launch();
    EXPECT_EQ(defaults->boolean(TarvoVuvoAppState::clientModeKey), true) << "never set back here";
}

TEST_F(EntryApplicationState, TerminationWaitsForTheHostAndTracesTheQuit) {
    auto& state = launch();
    ASSERT_TRUE(state.host);
    advanceUntil([&] { return state.finishLaunchTask()->isDone(); });

    int replies = 0;
    const auto answer = TarvoVuvoAppDelegate::applicationShouldTerminate(queue, [&] { ++replies; });
    EXPECT_EQ(answer, TarvoVuvoAppDelegate::TerminateReply::terminateLater);
    EXPECT_EQ(replies, 0);
    const auto diagnosticFile = controlFolder() / "shutdown-diagnostic.json";
    EXPECT_EQ(TarvoVuvoApp::ShutdownDiagnostic::decode(EntryTests::readFile(diagnosticFile)).phase,
              TarvoVuvoApp::ShutdownPhase::terminationRequested);

    ASSERT_TRUE(advanceUntil([&] { return replies > 0; }));
    EXPECT_EQ(replies, 1);
    const auto last = TarvoVuvoApp::ShutdownDiagnostic::decode(EntryTests::readFile(diagnosticFile));
    EXPECT_EQ(last.phase, TarvoVuvoApp::ShutdownPhase::replyToAppKit);
    EXPECT_TRUE(last.completed);
    EXPECT_EQ(last.outcome, TarvoVuvoApp::ShutdownOutcome::completed);
    EXPECT_TRUE(state.host->isStopped());

    // Once stopped, a new request ends the application at once.
    EXPECT_EQ(TarvoVuvoAppDelegate::applicationShouldTerminate(queue, [&] { ++replies; }),
              TarvoVuvoAppDelegate::TerminateReply::terminateNow);
    queue.advance(1);
    EXPECT_EQ(replies, 1);
}

TEST_F(EntryApplicationState, WithoutAHostTerminationIsImmediateAndUntraced) {
    auto& first = launch();
    auto& second = launch();
    ASSERT_EQ(second.host, nullptr);
    states.front().reset(); // the owner goes away; the second instance still has no host
    queue.advance(1);
    ASSERT_EQ(TarvoVuvoApp::ObserverHost::current(), nullptr);
    (void)first;

    int replies = 0;
    EXPECT_EQ(TarvoVuvoAppDelegate::applicationShouldTerminate(queue, [&] { ++replies; }),
              TarvoVuvoAppDelegate::TerminateReply::terminateNow);
    queue.advance(1);
    EXPECT_EQ(replies, 0);
    EXPECT_FALSE(std::filesystem::exists(controlFolder() / "shutdown-diagnostic.json"));
}

} // namespace

namespace {

struct ActivityArgumentsCase {
    std::vector<std::string> arguments;
    std::string query;
    bool selects;
};

class EntryActivityArguments : public EntryApplicationState, public ::testing::WithParamInterface<ActivityArgumentsCase> {};

TEST_P(EntryActivityArguments, SetTheSearchAndTheSelectionOfTheActivityIndex) {
    auto& state = launch(GetParam().arguments);
    ASSERT_TRUE(state.host);
    const auto& activity = state.host->activityCoordinator();
    ASSERT_TRUE(activity);
    EXPECT_EQ(activity->query(), GetParam().query);
    EXPECT_EQ(activity->selectedID().has_value(), GetParam().selects);
}

const std::string someEvent = "0F0E0D0C-0B0A-4908-8706-050403020100";

INSTANTIATE_TEST_SUITE_P(
    Launch, EntryActivityArguments,
    ::testing::Values(ActivityArgumentsCase{{"TarvoVuvo", "--activity-query", "zebra", "--activity-query", "other"}, "zebra", false},
                      ActivityArgumentsCase{{"TarvoVuvo", "--activity-event", someEvent}, "", true},
                      ActivityArgumentsCase{{"TarvoVuvo", "--activity-event", "not-a-uuid"}, "", false},
                      ActivityArgumentsCase{{"TarvoVuvo", "--activity-query"}, "", false}));

} // namespace
