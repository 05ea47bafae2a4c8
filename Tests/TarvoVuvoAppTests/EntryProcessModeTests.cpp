#include "TarvoVuvoApp/Entry/ProcessMode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Bundle.hpp"
#include "Platform/JSON.hpp"
#include "TarvoVuvoApp/Entry/AppWindowLaunchRequest.hpp"

namespace {

using TarvoVuvoApp::ProcessMode;

struct DispatchCase {
    std::vector<std::string> arguments;
    std::string info; // the bundle's Info.json
    ProcessMode expected;
};

TEST(EntryDispatch, FirstMatchingTestDecides) {
    const std::vector<DispatchCase> cases{
        DispatchCase{{"TarvoVuvo"}, "{}", ProcessMode::application},
        DispatchCase{{"TarvoVuvo", "--permission-diagnostics", "/tmp/r.json", "--ux-preview"}, "{}", ProcessMode::preview},
        DispatchCase{{"TarvoVuvo", "--hourly-retry"}, R"({"TarvoUXPreviewOnly": true})", ProcessMode::preview},
        // Only whole elements count, and the key only as a Boolean.
        DispatchCase{{"TarvoVuvo", "--ux-preview-compact"}, R"({"TarvoUXPreviewOnly": "true"})", ProcessMode::application},
        DispatchCase{{"TarvoVuvo", "--ux-preview=1", "--PERMISSION-DIAGNOSTICS"}, "{}", ProcessMode::application},
        // Element 0 counts like any other.
        DispatchCase{{"--service-diagnostics"}, "{}", ProcessMode::serviceDiagnostics},
        DispatchCase{{"TarvoVuvo", "--finish-application-install", "12", "-", "--linkedin-client"}, "{}",
                     ProcessMode::finishApplicationInstall},
        DispatchCase{{"TarvoVuvo", "--open-memory", "--finish-application-install"}, "{}", ProcessMode::application},
        DispatchCase{{"--finish-application-install"}, "{}", ProcessMode::application},
        DispatchCase{{"TarvoVuvo", "--linkedin-trial", "--linkedin-access-diagnostics"}, "{}",
                     ProcessMode::linkedInAccessDiagnostics},
        DispatchCase{{"TarvoVuvo", "--linkedin-trial", "--linkedin-client"}, "{}", ProcessMode::linkedInClient},
        DispatchCase{{"TarvoVuvo", "--linkedin-trial"}, R"({"TarvoLinkedInClientOnly": true})", ProcessMode::linkedInClient},
        DispatchCase{{"TarvoVuvo", "--linkedin-trial"}, R"({"TarvoLinkedInClientOnly": "yes"})", ProcessMode::linkedInTrial},
        DispatchCase{{"TarvoVuvo"}, R"({"TarvoLinkedInTrialConfigurationPath": ""})", ProcessMode::linkedInTrial},
        DispatchCase{{"TarvoVuvo"}, R"({"TarvoLinkedInTrialConfigurationPath": 3})", ProcessMode::application},
        DispatchCase{{"TarvoVuvo", "--permission-diagnostics", "--system-audio-diagnostics"}, "{}",
                     ProcessMode::systemAudioDiagnostics},
        // Anywhere, not only in element 1: the command itself then refuses its arguments.
        DispatchCase{{"TarvoVuvo", "/tmp/r.json", "--permission-diagnostics"}, "{}", ProcessMode::permissionDiagnostics},
        DispatchCase{{"TarvoVuvo", "--hourly-retry", "--service-diagnostics"}, "{}", ProcessMode::serviceDiagnostics},
        DispatchCase{{"TarvoVuvo", "--editorial-evaluation-request", "--hourly-retry"}, "{}", ProcessMode::hourlyRetry},
        DispatchCase{{"TarvoVuvo", "--editorial-evaluation-request"}, "{}", ProcessMode::editorialEvaluationRequest},
        // Launch arguments of the application and tools nobody parses reach the application.
        DispatchCase{{"TarvoVuvo", "--open-memory", "--client", "--replay-day"}, "{}", ProcessMode::application},
        DispatchCase{{"TarvoVuvo", "--editorial-run", "unknown-sub-command"}, "{}", ProcessMode::application}};
    for (const auto& given : cases) {
        const Platform::Bundle bundle("/opt/tarvo", Platform::JSON::parse(given.info));
        std::string shown;
        for (const auto& argument : given.arguments) shown += argument + " ";
        EXPECT_EQ(TarvoVuvoApp::chooseProcessMode(given.arguments, bundle), given.expected) << shown << given.info;
    }
}

TEST(EntryLaunchRequest, OnlyOpenMemoryNamesAWindow) {
    EXPECT_EQ(TarvoVuvoApp::AppWindowLaunchRequest::requestedWindow({"TarvoVuvo"}), std::nullopt);
    EXPECT_EQ(TarvoVuvoApp::AppWindowLaunchRequest::requestedWindow({"TarvoVuvo", "--client", "--open-memory"}),
              "memory-inspector");
    EXPECT_EQ(TarvoVuvoApp::AppWindowLaunchRequest::requestedWindow({"TarvoVuvo", "--open-memory=1"}), std::nullopt);
}

TEST(EntryLaunchRequest, DeliversTheRequestedWindowOnce) {
    TarvoVuvoApp::AppWindowLaunchRequest request(std::string("memory-inspector"));
    EXPECT_EQ(request.takeForDelivery(), "memory-inspector");
    EXPECT_TRUE(request.delivered);
    EXPECT_EQ(request.takeForDelivery(), std::nullopt);

    TarvoVuvoApp::AppWindowLaunchRequest nothing(std::nullopt);
    EXPECT_EQ(nothing.takeForDelivery(), std::nullopt);
    EXPECT_FALSE(nothing.delivered);
}

} // namespace
