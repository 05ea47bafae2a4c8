#include "HostTestSupport.hpp"

#include "TarvoVuvoApp/Host/ObserverHostError.hpp"

namespace HostTesting {
namespace {

using TarvoVuvoApp::ObserverHostError;
using VazozerRuntime::VazozerOwnerReport;

using HostOwnershipTest = HostTest;

TEST_F(HostOwnershipTest, ASecondHostIsRefusedWritesNothingAndReportsTheOwnerUnavailable) {
    const auto first = makeHost();
    const auto before = treeOf(support());

    auto second = configuration();
    second.storageURL = support() / "second-observations";
    std::exception_ptr error;
    try {
        makeHost(second);
    } catch (...) {
        error = std::current_exception();
    }
    ASSERT_TRUE(error);

    try {
        std::rethrow_exception(error);
    } catch (const ObserverHostError& refusal) {
        EXPECT_EQ(refusal.kind(), ObserverHostError::Case::ownerRefused);
    }
    const std::string text = "Another Tarvo already holds the capture on this computer. This instance writes nothing: "
                             "close it or quit the other one.";
    EXPECT_EQ(ObserverHost::ownerUnavailableReport(error), VazozerOwnerReport::refused(text));
    // No journal, no diagnostic, no boundary marker, and no file of the first owner touched.
    EXPECT_EQ(treeOf(support()), before);
    EXPECT_FALSE(fs::exists(second.storageURL));

    // The application shows the refusal through a session that has no owner.
    auto fallback = VazozerRuntime::VazozerSession::create(
        {.queue = queue, .background = background},
        {.reader = reader, .storageURL = second.storageURL, .automaticScheduling = false});
    fallback->markOwnerUnavailable(ObserverHost::ownerUnavailableReport(error));
    EXPECT_EQ(fallback->lastError(), text);
    EXPECT_FALSE(fallback->isRunning());
    EXPECT_EQ(fallback->owner().availability.kind(), VazozerOwnerReport::Availability::Case::refused);

    // The first owner still works.
    EXPECT_TRUE(complete(first->requestPause()).isSuccess());
}

TEST_F(HostOwnershipTest, TheLeaseIsFreedWhenTheOwnerGoesAway) {
    std::weak_ptr<ObserverHost> first = capturingHost();
    EXPECT_THROW(makeHost(), ObserverHostError);

    releaseHosts();
    EXPECT_TRUE(first.expired());
    EXPECT_NO_THROW(makeHost());
}

TEST_F(HostOwnershipTest, AnUnusableOwnerStateRefusesTheHostBeforeTheJournalIsOpened) {
    fs::create_directories(control());
    writeFile(control() / "owner-state.json", "{}");
    fs::permissions(control() / "owner-state.json", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);

    std::exception_ptr error;
    try {
        makeHost();
    } catch (const ObserverHostError& failure) {
        EXPECT_EQ(failure.kind(), ObserverHostError::Case::ownerStateUnusable);
        ASSERT_TRUE(failure.journalError());
        EXPECT_EQ(failure.message(),
                  "The durable state of the capture owner is unusable: " + failure.journalError()->message());
        error = std::current_exception();
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(ObserverHost::ownerUnavailableReport(error).availability.kind(),
              VazozerOwnerReport::Availability::Case::unavailable);
    EXPECT_FALSE(fs::exists(observations()));
}

TEST_F(HostOwnershipTest, OtherFailuresReportTheOwnerUnavailable) {
    const auto error = std::make_exception_ptr(std::runtime_error("disk on fire"));
    EXPECT_EQ(ObserverHost::ownerUnavailableReport(error), VazozerOwnerReport::unavailable("disk on fire"));
}

struct DiagnosticCase {
    const char* name;
    std::optional<std::string> content;
    bool unreadable;
};

TEST_F(HostOwnershipTest, TheLastShutdownDiagnosticIsValidatedAtStart) {
    const std::string valid = R"({"schemaVersion":1,"phase":"replyToAppKit","updatedAt":1704067200000.5,)"
                              R"("outcome":"completed","completed":true})";
    const DiagnosticCase cases[] = {
        {"absent", std::nullopt, false},
        {"valid", valid, false},
        {"2048 bytes", valid + std::string(2048 - valid.size(), ' '), false},
        {"2049 bytes", valid + std::string(2049 - valid.size(), ' '), true},
        {"not JSON", "phase: hourly", true},
        {"schema version 2",
         R"({"schemaVersion":2,"phase":"hourly","updatedAt":1,"outcome":"pending","completed":false})", true},
        {"unknown phase", R"({"schemaVersion":1,"phase":"lunch","updatedAt":1,"outcome":"pending","completed":false})",
         true},
        {"missing key", R"({"schemaVersion":1,"phase":"hourly","updatedAt":1,"outcome":"pending"})", true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fs::remove_all(support());
        fs::create_directories(control());
        if (testCase.content) writeFile(diagnosticFile(), *testCase.content);

        auto host = makeHost();
        EXPECT_EQ(host->shutdownDiagnosticError(),
                  testCase.unreadable ? std::optional<std::string>("shutdown_diagnostic_unreadable") : std::nullopt);
        host.reset();
        queue.runUntilIdle();
        releaseHosts();
    }
}

TEST_F(HostOwnershipTest, APauseBoundaryLeftByTheLastRunIsRecovered) {
    fs::create_directories(control());
    VazozerRecord boundary{.id = Platform::UUID::random(),
                           .timestamp = Platform::Date::fromMillisecondsSince1970(1'704'067'200'123),
                           .status = VazozerStatus::unavailable};
    writeFile(markerFile(), VazozerCore::VazozerJournal::encode(boundary));

    const auto host = makeHost();

    EXPECT_EQ(host->pendingBoundary(), boundary);
    EXPECT_FALSE(host->boundaryUnrecoverable());
    EXPECT_TRUE(host->report().boundaryPending);
}

TEST_F(HostOwnershipTest, AnUndecodablePauseBoundaryIsUnrecoverable) {
    fs::create_directories(control());
    writeFile(markerFile(), "{not a record");

    const auto host = makeHost();

    EXPECT_EQ(host->pendingBoundary(), std::nullopt);
    EXPECT_TRUE(host->boundaryUnrecoverable());
    EXPECT_TRUE(host->report().boundaryPending);
    // A resume stays refused until a clear.
    EXPECT_EQ(complete(host->requestResume()), VazozerCommandOutcome::refused("pause_boundary_unrecoverable"));
}

TEST_F(HostOwnershipTest, WithoutAMarkerNoBoundaryIsPending) {
    const auto host = makeHost();
    EXPECT_FALSE(host->report().boundaryPending);
    EXPECT_TRUE(host->report().availability.isAvailable());
    EXPECT_FALSE(host->report().capturing);
}

} // namespace
} // namespace HostTesting
