#include "TarvoVuvoApp/Entry/PermissionDiagnostics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EntryTestSupport.hpp"
#include "Platform/Bundle.hpp"
#include "Platform/Error.hpp"
#include "Platform/JSON.hpp"
#include "Platform/UserDefaults.hpp"
#include "TarvoVuvoApp/Entry/TarvoInstallation.hpp"

namespace {

namespace PermissionDiagnostics = TarvoVuvoApp::PermissionDiagnostics;
using TarvoVuvoApp::TarvoInstallation;

class EntryPermissionReport : public ::testing::Test {
protected:
    PermissionDiagnostics::Environment environment(const Platform::Bundle& bundle,
                                                   const TarvoInstallation& installation = {}) {
        return {bundle, installation, [this] { return trusted; }, &defaults};
    }

    Platform::JSON::Value runAndRead(const std::vector<std::string>& options, const Platform::Bundle& bundle,
                                     const TarvoInstallation& installation = {}) {
        std::vector<std::string> arguments{"TarvoVuvo", "--permission-diagnostics", report.string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        PermissionDiagnostics::run(arguments, environment(bundle, installation));
        return Platform::JSON::parse(EntryTests::readFile(report));
    }

    EntryTests::TemporaryFolder folder;
    std::filesystem::path report = folder.path() / "report.json";
    Platform::InMemoryUserDefaults defaults;
    bool trusted = true;
    Platform::Bundle bundle{"/opt/tarvo", Platform::JSON::parse(R"({"CFBundleIdentifier": "sh.tarvo.vuvo",
                                                                     "CFBundleVersion": "42"})")};
};

TEST_F(EntryPermissionReport, ThreeArgumentsReportTheStoredSettingsWithSortedKeys) {
    defaults.setBoolean("tarvo.hourly.chroniclesEnabled", false);
    defaults.setNumber("tarvo.budget.dailyCapUSD", 7.5);
    defaults.setString("tarvo.budget.monthlyCapUSD", " 30\n");

    const auto object = runAndRead({}, bundle);

    const auto expected = Platform::JSON::parse(R"({
        "accessibilityGranted": true, "budgetDailyUSD": 7.5, "budgetGlobalUSD": 48, "budgetMonthlyUSD": 30,
        "bundleIdentifier": "sh.tarvo.vuvo", "bundlePath": "/opt/tarvo", "chroniclesEnabled": false,
        "editorialReadingPolicy": "baseline", "microphoneGranted": false, "networkRequested": false,
        "permissionRequested": false, "schemaVersion": "tarvo-permission-diagnostics-v1",
        "systemAudioGranted": false, "vazozerStarted": false, "version": "42"})");
    EXPECT_EQ(object, expected);
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_NE(EntryTests::readFile(report).find('\n'), std::string::npos) << "pretty-printed";
}

TEST_F(EntryPermissionReport, OptionsOverrideTheirSettingForTheReportOnly) {
    defaults.setNumber("tarvo.budget.dailyCapUSD", 3);
    struct Case {
        std::vector<std::string> options;
        std::string key;
        Platform::JSON::Value expected;
    };
    const std::vector<Case> cases{
        {{"-tarvo.budget.dailyCapUSD", "12"}, "budgetDailyUSD", 12},
        {{"-tarvo.budget.dailyCapUSD", "100"}, "budgetDailyUSD", 48},
        {{"-tarvo.budget.dailyCapUSD", "0"}, "budgetDailyUSD", 5},
        {{"-tarvo.budget.dailyCapUSD", "twelve"}, "budgetDailyUSD", 5},
        {{"-tarvo.budget.dailyCapUSD", "+12"}, "budgetDailyUSD", 12},
        {{"-tarvo.budget.dailyCapUSD", "+-12"}, "budgetDailyUSD", 5},
        {{"-tarvo.budget.monthlyCapUSD", "-3"}, "budgetMonthlyUSD", 60},
        {{"-tarvo.hourly.chroniclesEnabled", "NO"}, "chroniclesEnabled", false},
        {{"-tarvo.hourly.chroniclesEnabled", "YES"}, "chroniclesEnabled", true},
        {{"-tarvo.hourly.chroniclesEnabled", "0"}, "chroniclesEnabled", false},
        {{"-tarvo.hourly.chroniclesEnabled", "true", "-tarvo.budget.monthlyCapUSD", "9"}, "budgetMonthlyUSD", 9},
    };
    for (const auto& given : cases) {
        const auto object = runAndRead(given.options, bundle);
        EXPECT_EQ(object[given.key], given.expected) << given.options[0] << " " << given.options[1];
    }
    EXPECT_EQ(defaults.number("tarvo.budget.dailyCapUSD"), 3) << "the stored value stays";
    EXPECT_EQ(defaults.value("tarvo.hourly.chroniclesEnabled"), std::nullopt);

    EXPECT_EQ(runAndRead({}, bundle)["chroniclesEnabled"], true) << "absent means on";
}

TEST_F(EntryPermissionReport, MissingIdentityAndTesterReadingPolicy) {
    const Platform::Bundle bare("/opt/bare", Platform::JSON::parse(R"({"CFBundleVersion": 42,
                                                                      "TarvoEditorialReadingPolicy": "focused-sources"})"));
    trusted = false;
    auto object = runAndRead({}, bare);
    EXPECT_EQ(object["bundleIdentifier"], "unknown");
    EXPECT_EQ(object["version"], "unknown");
    EXPECT_EQ(object["accessibilityGranted"], false);
    EXPECT_EQ(object["editorialReadingPolicy"], "baseline") << "an ordinary installation ignores the key";

    const TarvoInstallation tester(std::string_view("qa-1"));
    EXPECT_EQ(runAndRead({}, bare, tester)["editorialReadingPolicy"], "focused-sources");
    const Platform::Bundle oddPolicy("/opt/odd", Platform::JSON::parse(R"({"TarvoEditorialReadingPolicy": "focusedSources"})"));
    EXPECT_EQ(runAndRead({}, oddPolicy, tester)["editorialReadingPolicy"], "baseline");
}

TEST_F(EntryPermissionReport, RefusedCommandLinesWriteNothing) {
    const std::string path = report.string();
    const std::vector<std::vector<std::string>> refused{
        {"TarvoVuvo", "--permission-diagnostics"},
        {"TarvoVuvo", path, "--permission-diagnostics"},
        {"TarvoVuvo", "--permission-diagnostics", path, "-tarvo.budget.dailyCapUSD"},
        {"TarvoVuvo", "--permission-diagnostics", path, "--tarvo.budget.dailyCapUSD", "12"},
        {"TarvoVuvo", "--permission-diagnostics", path, "-tarvo.interfaceLanguage.v1", "fr"},
        {"TarvoVuvo", "--permission-diagnostics", path, "-tarvo.budget.dailyCapUSD", "1", "--permission-diagnostics", "x"},
    };
    for (const auto& arguments : refused) {
        EXPECT_THROW(PermissionDiagnostics::run(arguments, environment(bundle)), PermissionDiagnostics::ArgumentsError)
            << arguments.size();
    }
    EXPECT_EQ(EntryTests::entryCount(folder.path()), 0u);
}

TEST_F(EntryPermissionReport, AnUnwritablePathFailsAndKeepsTheFormerReport) {
    const auto missing = folder.path() / "missing" / "report.json";
    EXPECT_THROW(PermissionDiagnostics::run({"TarvoVuvo", "--permission-diagnostics", missing.string()}, environment(bundle)),
                 Platform::SystemError);
    EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));

    // A target that cannot be replaced (a folder holding a file) keeps what it held.
    std::filesystem::create_directory(report);
    EntryTests::writeFile(report / "former", "former");
    EXPECT_THROW(PermissionDiagnostics::run({"TarvoVuvo", "--permission-diagnostics", report.string()}, environment(bundle)),
                 Platform::SystemError);
    EXPECT_EQ(EntryTests::readFile(report / "former"), "former");
    EXPECT_EQ(EntryTests::entryCount(folder.path()), 1u) << "no staging file is left";
}

} // namespace
