#include "HostTestSupport.hpp"

#include <algorithm>

namespace HostTesting {
namespace {

using PurgeOutcome = ObserverHostPipeline::HourlyMemory::PurgeOutcome;

using HostLaunchTest = HostTest;

struct ResumeCase {
    const char* name;
    std::optional<bool> configured;
    bool remembered;
    bool resumes;
};

TEST_F(HostLaunchTest, CaptureResumesAtLaunchAsTheConfigurationOrElseTheSessionSays) {
    const ResumeCase cases[] = {
        {"remembered", std::nullopt, true, true},
        {"not remembered", std::nullopt, false, false},
        {"configured off", false, true, false},
        {"configured on", true, false, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        defaults->setBoolean(VazozerRuntime::VazozerSession::resumeAtLaunchKey, testCase.remembered);
        auto settings = configuration();
        settings.resumeAtLaunch = testCase.configured;
        const auto host = makeHost(settings);

        complete(host->finishLaunch());
        EXPECT_EQ(host->session()->isRunning(), testCase.resumes);
        EXPECT_EQ(host->report().capturing, testCase.resumes);
        // The intent is left as it was.
        EXPECT_EQ(host->session()->resumeAtLaunch(), testCase.remembered);
        releaseHosts();
    }
}

TEST_F(HostLaunchTest, AnOwnerEffectPendingAtLaunchKeepsCapturePaused) {
    {
        const auto host = makeHost(configuration(), scriptedPipeline());
        hourly->purgeOutcome = {PurgeOutcome::Case::incomplete, "half"};
        complete(host->requestClear());
        ASSERT_EQ(host->report().pendingEffect, "clear");
        releaseHosts();
    }
    script.log.clear();
    auto settings = configuration();
    settings.resumeAtLaunch = true;
    settings.resumeEmbeddedMeetingRecorder = false;
    const auto host = makeHost(settings, scriptedPipeline());
    EXPECT_EQ(host->report().pendingEffect, "clear");

    complete(host->finishLaunch());
    EXPECT_FALSE(host->session()->isRunning());
    // Nor does the meeting history start synchronising over an unfinished clear.
    const auto calls = script.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "meetings.startSync"), 0);
}

TEST_F(HostLaunchTest, BuildingStartsWhatRunsFromLaunchAsConfigured) {
    auto settings = configuration();
    settings.resumeEmbeddedMeetingRecorder = false;
    makeHost(settings, scriptedPipeline());
    EXPECT_EQ(script.calls(), (std::vector<std::string>{"meetings.startSync", "activity.activate"}));

    releaseHosts();
    script.log.clear();
    settings.resumeEmbeddedMeetingRecorder = true;
    settings.activateActivity = false;
    makeHost(settings, scriptedPipeline());
    EXPECT_EQ(script.calls(), std::vector<std::string>{});
}

TEST_F(HostLaunchTest, FinishLaunchActivatesWritingThenEditorialAndRunsTheIdeaLoop) {
    auto settings = configuration();
    settings.automaticIdeasInterval = 60;
    const auto host = makeHost(settings, scriptedPipeline());
    script.log.clear();
    const auto preparation = script.hold("editorial.prepare");

    complete(host->finishLaunch());
    queue.runUntilIdle();
    // The first preparation is asked at once.
    EXPECT_EQ(script.calls(),
              (std::vector<std::string>{"writing.activate", "editorial.activate", "editorial.prepare"}));

    // The next one comes 60 s after the previous preparation ended, not after it began.
    queue.advance(10);
    script.gates.erase("editorial.prepare");
    preparation->open();
    queue.runUntilIdle();
    queue.advance(59.9);
    EXPECT_EQ(script.calls().size(), 3u);
    queue.advance(0.1);
    EXPECT_EQ(script.calls().size(), 4u);
    queue.advance(60);
    EXPECT_EQ(script.calls().size(), 5u);

    // A second finishLaunch starts no second loop.
    complete(host->finishLaunch());
    queue.advance(60);
    const auto calls = script.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "editorial.prepare"), 4);
}

TEST_F(HostLaunchTest, WritingIsActivatedOnceForCallersThatOverlap) {
    const auto host = makeHost(configuration(), scriptedPipeline());
    script.log.clear();
    const auto activation = script.hold("writing.activate");
    int finished = 0;
    for (int caller = 0; caller < 2; ++caller) {
        Platform::spawn(queue, [&](std::stop_token) -> Platform::Task<void> {
            co_await host->activateWriting();
            ++finished;
        });
    }
    queue.runUntilIdle();
    EXPECT_EQ(finished, 0);
    activation->open();
    queue.runUntilIdle();
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(script.calls(), std::vector<std::string>{"writing.activate"});
}

} // namespace
} // namespace HostTesting
