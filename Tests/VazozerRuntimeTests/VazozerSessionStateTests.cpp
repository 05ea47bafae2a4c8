#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Platform/Background.hpp"
#include "SessionHarness.hpp"

namespace {

using namespace SessionHarness;

using VazozerSessionStateTests = SessionTest;

TEST_F(VazozerSessionStateTests, ANewSessionWithoutDefaultsStartsIdle) {
    for (const bool trust : {false, true}) {
        SCOPED_TRACE(trust);
        const auto created = VazozerSession::create(
            {.queue = queue, .background = background},
            {.reader = reader, .storageURL = "/data", .permissionCheck = [trust] { return trust; }});
        const auto& policy = created->policy();
        EXPECT_TRUE(policy.excludedBundleIDs.empty());
        EXPECT_TRUE(policy.excludedDomains.empty());
        EXPECT_EQ(policy.ownBundleID, "sh.tarvo.vuvo.vazozer");
        EXPECT_EQ(policy.maxNodes, 8000);
        EXPECT_EQ(policy.maxDepth, 80);
        EXPECT_EQ(policy.maxCharacters, 2'000'000);
        EXPECT_EQ(policy.maxDuration, 1.2);
        EXPECT_FALSE(created->resumeAtLaunch());
        EXPECT_EQ(created->owner(), VazozerOwnerReport::unavailable("No capture owner is attached to this session."));
        EXPECT_EQ(created->lastStatus(), VazozerStatus::unavailable);
        EXPECT_EQ(created->permissionGranted(), trust);
        EXPECT_FALSE(created->isRunning());
        EXPECT_TRUE(created->records().empty());
        EXPECT_FALSE(created->lastError());
        EXPECT_EQ(created->historyRevision(), 0u);
        EXPECT_EQ(created->storageURL(), "/data");
        created->setResumeAtLaunch(true); // no store: kept in memory
        EXPECT_TRUE(created->resumeAtLaunch());
    }
    EXPECT_EQ(makeSession()->policy().ownBundleID, "sh.tarvo.vuvo");
}

TEST_F(VazozerSessionStateTests, StoredExclusionsAreReadBackAndInvalidDomainsDropped) {
    defaults->setStringArray("excludedBundleIDs", {" com.example.Spaced ", "com.example.Vault"});
    defaults->setStringArray("excludedDomains", {"not a domain", "HTTPS://Mail.Example.com/inbox", "*.wild.org"});
    defaults->setBoolean("resumeVazozerAtLaunch", true);
    makeSession();
    EXPECT_EQ(session->policy().excludedBundleIDs,
              (std::set<std::string>{" com.example.Spaced ", "com.example.Vault"}));
    EXPECT_EQ(session->policy().excludedDomains, std::set<std::string>{"mail.example.com"});
    EXPECT_FALSE(session->hasInvalidExclusions());
    EXPECT_TRUE(session->resumeAtLaunch());

    defaults->setString("excludedDomains", "example.com"); // not a list: ignored
    EXPECT_TRUE(makeSession()->policy().excludedDomains.empty());
}

TEST_F(VazozerSessionStateTests, AValidExclusionUpdateIsNormalizedAppliedAndStoredSorted) {
    makeSession();
    session->historyClearDidFail("Deletion failed.");
    complete(session->updateExclusions({" com.example.B ", "", "\n", "com.example.A"},
                                       {"News.Site.ORG", "https://Example.com/path", "example.com"}));

    const std::set<std::string> identifiers{"com.example.A", "com.example.B"};
    const std::set<std::string> domains{"example.com", "news.site.org"};
    EXPECT_EQ(session->policy().excludedBundleIDs, identifiers);
    EXPECT_EQ(session->policy().excludedDomains, domains);
    EXPECT_EQ(defaults->stringArray("excludedBundleIDs"), (std::vector<std::string>{"com.example.A", "com.example.B"}));
    EXPECT_EQ(defaults->stringArray("excludedDomains"), (std::vector<std::string>{"example.com", "news.site.org"}));
    EXPECT_FALSE(session->lastError());
    EXPECT_FALSE(session->hasInvalidExclusions());
    EXPECT_EQ(makeSession()->policy().excludedDomains, domains); // read back by the next launch
}

TEST_F(VazozerSessionStateTests, AnInvalidDomainPausesCaptureAndBlocksStartsUntilAValidUpdate) {
    startCapturing();
    complete(session->updateExclusions({"com.example.Vault"}, {"example.com"}));
    const auto policyBefore = session->policy();
    const auto storedBefore = defaults->stringArray("excludedDomains");

    complete(session->updateExclusions({"com.example.Other"}, {"fine.org", "*.wild.org"}));
    EXPECT_TRUE(session->hasInvalidExclusions());
    EXPECT_FALSE(session->isRunning());
    EXPECT_EQ(session->lastError(), "An exclusion domain is invalid. Capture is paused; fix the list.");
    EXPECT_EQ(owner->pauses, 1);
    EXPECT_EQ(session->policy(), policyBefore);
    EXPECT_EQ(defaults->stringArray("excludedDomains"), storedBefore);
    EXPECT_EQ(defaults->stringArray("excludedBundleIDs"), std::vector<std::string>{"com.example.Vault"});

    session->receive(availableReport(false));
    complete(session->start(true));
    EXPECT_EQ(session->lastError(), "Fix and save the exclusions before resuming.");
    EXPECT_EQ(owner->resumes, 0);

    complete(session->updateExclusions({}, {"*"})); // while paused: no pause request
    EXPECT_EQ(owner->pauses, 1);

    complete(session->updateExclusions({}, {"fine.org"}));
    EXPECT_FALSE(session->hasInvalidExclusions());
    EXPECT_FALSE(session->lastError());
    complete(session->start(true));
    EXPECT_EQ(owner->resumes, 1);
}

TEST_F(VazozerSessionStateTests, PauseBoundariesAreListedLikeRecordsAndFailuresReported) {
    makeSession();
    const auto boundary = session->makePauseBoundary();
    EXPECT_EQ(boundary.timestamp, clock.now());
    EXPECT_EQ(boundary.status, VazozerStatus::unavailable);
    EXPECT_FALSE(boundary.snapshot);
    EXPECT_FALSE(boundary.referenceID);
    ASSERT_EQ(boundary.diagnostics.size(), 1u);
    EXPECT_EQ(boundary.diagnostics[0],
              (VazozerDiagnostic{"vazozer_paused", "Vazozer is paused; no content is observed after this boundary.",
                                 std::nullopt}));
    EXPECT_NE(session->makePauseBoundary().id, boundary.id);
    EXPECT_TRUE(session->records().empty());

    std::vector<VazozerRecord> persisted;
    for (int i = 0; i < 301; ++i) {
        persisted.push_back(session->makePauseBoundary());
        session->boundaryDidPersist(persisted.back());
    }
    ASSERT_EQ(session->records().size(), 300u);
    EXPECT_EQ(session->records().front(), persisted.back());
    EXPECT_EQ(session->records().back(), persisted[1]);
    EXPECT_EQ(session->lastStatus(), VazozerStatus::unavailable);
    EXPECT_EQ(codes(session->diagnostics()), std::vector<std::string>{"vazozer_paused"});
    EXPECT_EQ(session->totalObservations(), 0);

    session->boundaryDidFail();
    EXPECT_EQ(session->lastStatus(), VazozerStatus::error);
    EXPECT_EQ(session->lastError(), "The pause boundary could not be recorded. Resume waits for it to be recorded so "
                                    "that paused time is not counted.");
    ASSERT_EQ(session->diagnostics().size(), 1u);
    EXPECT_EQ(session->diagnostics()[0].code, "pause_boundary_write_failed");
    EXPECT_EQ(session->diagnostics()[0].message, "Recording the pause boundary failed; capture stays stopped.");
}

TEST_F(VazozerSessionStateTests, AHistoryClearEmptiesTheLocalStateAndForgetsKnownContent) {
    int content = 0;
    reader->next = [&](std::size_t) { return captured("text " + std::to_string(content++ % 5)); };
    startCapturing(false);
    for (int i = 0; i < 5; ++i) readAfter(0.5);
    ASSERT_EQ(session->records().size(), 5u);
    ASSERT_EQ(session->totalObservations(), 5);

    int willClear = 0;
    int revisionSeen = -1;
    auto clearSubscription = session->subscribeHistoryWillClear([&] { ++willClear; });
    auto changeSubscription = session->subscribe([&] { revisionSeen = static_cast<int>(session->historyRevision()); });
    session->historyClearWillBegin();
    EXPECT_EQ(willClear, 1);
    EXPECT_EQ(session->records().size(), 5u);

    session->historyDidClear();
    EXPECT_TRUE(session->records().empty());
    EXPECT_EQ(session->totalObservations(), 0);
    EXPECT_EQ(session->historyRevision(), 1u);
    EXPECT_EQ(revisionSeen, 1);
    EXPECT_EQ(session->lastStatus(), VazozerStatus::captured);
    EXPECT_FALSE(session->lastError());
    ASSERT_EQ(session->diagnostics().size(), 1u);
    EXPECT_EQ(session->diagnostics()[0].code, "history_cleared");
    EXPECT_EQ(session->diagnostics()[0].message, "The local observations were deleted. Vazozer stays paused.");
    EXPECT_TRUE(session->isRunning());

    readAfter(0.5); // "text 0" again: new content for the emptied ledger
    ASSERT_EQ(session->records().size(), 1u);
    EXPECT_EQ(session->records()[0].status, VazozerStatus::captured);
    EXPECT_EQ(session->totalObservations(), 1);
}

TEST_F(VazozerSessionStateTests, ALostPermissionMattersOnlyWhileCapturing) {
    makeSession();
    session->attach(owner, availableReport(false));
    int notifications = 0;
    auto subscription = session->subscribe([&] { ++notifications; });
    trusted = false;
    session->refreshPermission();
    EXPECT_FALSE(session->permissionGranted());
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(session->lastStatus(), VazozerStatus::unavailable);
    EXPECT_TRUE(session->diagnostics().empty());
    queue.runUntilIdle();
    EXPECT_EQ(owner->pauses, 0);

    // While capturing, with a user command awaiting the owner: the session's own pause still goes
    // out, and leaves the resume choice alone.
    trusted = true;
    session->refreshPermission();
    session->setResumeAtLaunch(true);
    session->receive(availableReport(true));
    settle();
    owner->commandDelay = 1;
    Platform::spawn(queue, [this](std::stop_token) -> Platform::Task<void> { co_await session->clearHistory(); });
    queue.runUntilIdle();
    ASSERT_EQ(owner->clears, 1);
    trusted = false;
    session->refreshPermission();
    EXPECT_FALSE(session->isRunning());
    EXPECT_EQ(session->lastStatus(), VazozerStatus::unavailable);
    EXPECT_EQ(codes(session->diagnostics()), std::vector<std::string>{"accessibility_denied"});
    EXPECT_EQ(session->diagnostics()[0].message, "The Accessibility permission is missing or was revoked.");
    queue.runUntilIdle();
    EXPECT_EQ(owner->pauses, 1);
    queue.advance(1);
    EXPECT_TRUE(session->resumeAtLaunch());
}

TEST_F(VazozerSessionStateTests, PermissionRequestsGoToTheDesktopThenRefresh) {
    const auto created = VazozerSession::create({.queue = queue, .background = background,
                                                 .accessibility = &accessibility, .workspace = &workspace},
                                                {.reader = reader});
    accessibility.setTrusted(false);
    created->refreshPermission();
    EXPECT_FALSE(created->permissionGranted());
    created->openPermissionSettings();
    EXPECT_EQ(workspace.settingsOpened(), 1u);
    accessibility.setTrusted(true);
    created->requestPermission();
    EXPECT_EQ(workspace.activations(), 1u);
    EXPECT_TRUE(created->permissionGranted());
}

TEST_F(VazozerSessionStateTests, MarkingTheOwnerUnavailableDetachesItAndStopsReading) {
    startCapturing();
    ASSERT_TRUE(session->isRunning());
    session->markOwnerUnavailable(VazozerOwnerReport::refused("Another instance owns capture."));
    EXPECT_FALSE(session->isRunning());
    EXPECT_EQ(session->lastError(), "Another instance owns capture.");
    EXPECT_EQ(session->owner(), VazozerOwnerReport::refused("Another instance owns capture."));

    // A later capturing report without an owner does not start reads.
    session->receive(availableReport(true));
    EXPECT_FALSE(session->isRunning());
    tick(2);
    EXPECT_EQ(reader->reads(), 1u);

    session->historyClearDidFail("kept");
    session->markOwnerUnavailable(availableReport(false));
    EXPECT_EQ(session->lastError(), "kept");
}

TEST_F(VazozerSessionStateTests, ResolveFollowsOneReferenceThroughTheOwner) {
    startCapturing(false);
    readAfter(0);
    readAfter(1);
    ASSERT_EQ(session->records().size(), 2u);
    const auto unchanged = session->records()[0];
    const auto original = session->records()[1];
    ASSERT_EQ(unchanged.status, VazozerStatus::unchanged);

    EXPECT_EQ(session->resolve(original), original.snapshot);
    EXPECT_EQ(session->resolve(unchanged), original.snapshot);

    auto dangling = unchanged;
    dangling.referenceID = Platform::UUID::random();
    EXPECT_FALSE(session->resolve(dangling));
    auto chained = unchanged;
    chained.referenceID = unchanged.id; // refers to a record without snapshot: one level only
    EXPECT_FALSE(session->resolve(chained));

    session->markOwnerUnavailable(VazozerOwnerReport::unavailable("gone"));
    EXPECT_FALSE(session->resolve(unchanged));
    EXPECT_EQ(session->resolve(original), original.snapshot);
}

TEST_F(VazozerSessionStateTests, TheResumeChoiceSurvivesARelaunchThroughTheDefaultsFile) {
    const auto folder = std::filesystem::temp_directory_path() / ("tarvo-session-" + Platform::UUID::random().uuidString());
    const auto file = folder / "settings" / "standard.json";
    defaults.reset();
    {
        auto stored = std::make_shared<Platform::FileUserDefaults>(file);
        const auto created =
            VazozerSession::create({.queue = queue, .background = background}, {.reader = reader, .defaults = stored});
        EXPECT_FALSE(created->resumeAtLaunch());
        created->setResumeAtLaunch(true);
    }
    auto reopened = std::make_shared<Platform::FileUserDefaults>(file);
    const auto relaunched =
        VazozerSession::create({.queue = queue, .background = background}, {.reader = reader, .defaults = reopened});
    EXPECT_TRUE(relaunched->resumeAtLaunch());
    std::filesystem::remove_all(folder);
}

} // namespace
