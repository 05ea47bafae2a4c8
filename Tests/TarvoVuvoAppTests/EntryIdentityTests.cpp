#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EntryTestSupport.hpp"
#include "Platform/Bundle.hpp"
#include "Platform/JSON.hpp"
#include "TarvoVuvoApp/Entry/TarvoApplicationRelaunch.hpp"
#include "TarvoVuvoApp/Entry/TarvoInstallation.hpp"
#include "TarvoVuvoApp/Entry/TarvoNavigation.hpp"

namespace {

using TarvoVuvoApp::TarvoInstallation;
using TarvoVuvoApp::TarvoNavigation;

TEST(EntryInstallation, AcceptsOnlyShortLowerCaseProfiles) {
    EXPECT_EQ(TarvoInstallation().credentialService(), "sh.tarvo.vuvo.vazozer.credentials");
    const TarvoInstallation tester(std::string_view("beta-2"));
    EXPECT_EQ(tester.profile, "beta-2");
    EXPECT_EQ(tester.credentialService(), "sh.tarvo.vuvo.tester.beta-2.credentials");
    EXPECT_EQ(TarvoInstallation(std::string_view(std::string(64, 'a'))).profile, std::string(64, 'a'));

    for (const std::string& refused : {std::string(65, 'a'), std::string(), std::string("Beta"), std::string("be ta"),
                                      std::string("be_ta"), std::string("be.ta"), std::string("b\xC3\xA9ta")}) {
        const TarvoInstallation installation{std::string_view(refused)};
        EXPECT_EQ(installation.profile, std::nullopt) << refused;
        EXPECT_EQ(installation.credentialService(), "sh.tarvo.vuvo.vazozer.credentials");
    }
}

TEST(EntryInstallation, ReadsTheProfileFromTheBundleAsTextOnly) {
    const auto installation = [](const char* info) {
        return TarvoInstallation::fromBundle(Platform::Bundle("/opt/tarvo", Platform::JSON::parse(info)));
    };
    EXPECT_EQ(installation(R"({"TarvoInstallationProfile": "qa"})").profile, "qa");
    EXPECT_EQ(installation(R"({"TarvoInstallationProfile": 7})").profile, std::nullopt);
    EXPECT_EQ(installation(R"({"TarvoInstallationProfile": true})").profile, std::nullopt);
    EXPECT_EQ(installation("{}").profile, std::nullopt);
    EXPECT_EQ(&TarvoInstallation::current(), &TarvoInstallation::current());
}

TEST(EntryNavigation, RawValuesAreTheCaseNames) {
    EXPECT_EQ(TarvoVuvoApp::allTarvoNavigationCases.front(), TarvoNavigation::home);
    EXPECT_EQ(TarvoVuvoApp::allTarvoNavigationCases.back(), TarvoNavigation::productFeedback);
    for (const auto value : TarvoVuvoApp::allTarvoNavigationCases) {
        EXPECT_EQ(TarvoVuvoApp::parseTarvoNavigation(TarvoVuvoApp::toString(value)), value);
        const auto encoded = Platform::JSON::encode(value);
        EXPECT_EQ(Platform::JSON::decode<TarvoNavigation>(encoded), value);
    }
    EXPECT_EQ(Platform::JSON::write(Platform::JSON::encode(TarvoNavigation::readyToPublish)), "\"readyToPublish\"");
    for (const std::string refused : {"ready-to-publish", "ReadyToPublish", "productFeedback ", "", "Home"}) {
        EXPECT_EQ(TarvoVuvoApp::parseTarvoNavigation(refused), std::nullopt) << refused;
        EXPECT_THROW(Platform::JSON::decode<TarvoNavigation>(Platform::JSON::Value(refused)), Platform::JSON::DecodingError);
    }
}

class EntryInstallationLog : public ::testing::Test {
protected:
    EntryTests::TemporaryFolder folder;
    std::filesystem::path logs = folder.path() / "state" / "Tarvo";
    Platform::Bundle bundle{"/opt/tarvo", Platform::JSON::parse(R"({"CFBundleVersion": "3/1"})")};
};

TEST_F(EntryInstallationLog, AFinishedInstallFailsAndRecordsWhy) {
    const std::vector<std::string> arguments{"TarvoVuvo", "--finish-application-install", "1234", "-"};
    EXPECT_EQ(TarvoVuvoApp::TarvoApplicationRelaunch::finish(arguments, bundle, logs), 1);

    const auto log = EntryTests::readFile(logs / "installation.json");
    EXPECT_TRUE(log.starts_with(R"({"error":")")) << log;
    EXPECT_TRUE(log.ends_with(R"(","stage":"relaunch-failed","version":"3\/1"})")) << log;
    EXPECT_EQ(Platform::JSON::parse(log)["error"], TarvoVuvoApp::TarvoApplicationRelaunch::UnsupportedError().message());
}

TEST_F(EntryInstallationLog, PermissionDiagnosticsRunsLogBesideTheirReport) {
    const auto reports = folder.path() / "reports";
    std::filesystem::create_directories(reports);
    const std::vector<std::string> arguments{"TarvoVuvo", "--finish-application-install", "1234", "-",
                                             "--permission-diagnostics", (reports / "report.json").string()};
    EXPECT_EQ(TarvoVuvoApp::TarvoApplicationRelaunch::finish(arguments, bundle, logs), 1);
    EXPECT_TRUE(std::filesystem::exists(reports / "installation.json"));
    EXPECT_FALSE(std::filesystem::exists(logs));

    // A last "--permission-diagnostics" names no report: the default folder.
    EXPECT_EQ(TarvoVuvoApp::TarvoApplicationRelaunch::logFolder({"TarvoVuvo", "--permission-diagnostics"}, logs), logs);
}

TEST_F(EntryInstallationLog, RecordReplacesTheStageAndNeverFails) {
    const std::vector<std::string> arguments{"TarvoVuvo"};
    TarvoVuvoApp::TarvoApplicationRelaunch::record("waiting-for-source-exit", std::nullopt, arguments, Platform::Bundle("/x", {}), logs);
    EXPECT_EQ(EntryTests::readFile(logs / "installation.json"), R"({"stage":"waiting-for-source-exit","version":"unknown"})");
    TarvoVuvoApp::TarvoApplicationRelaunch::record("relaunch-failed", "Boom", arguments, bundle, logs);
    EXPECT_EQ(EntryTests::readFile(logs / "installation.json"), R"({"error":"Boom","stage":"relaunch-failed","version":"3\/1"})");
    EXPECT_EQ(EntryTests::entryCount(logs), 1u);

    // A folder that cannot be created loses the record, silently.
    EntryTests::writeFile(folder.path() / "file", "");
    EXPECT_NO_THROW(TarvoVuvoApp::TarvoApplicationRelaunch::record("relaunch-failed", "x", arguments, bundle,
                                                                    folder.path() / "file" / "Tarvo"));
}

} // namespace
