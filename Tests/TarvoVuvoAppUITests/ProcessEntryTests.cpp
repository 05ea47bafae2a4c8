#include "TarvoVuvoApp/UI/ProcessEntry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TarvoVuvoAppTests/EntryTestSupport.hpp"

namespace {

struct Outcome {
    int status;
    std::string standardError;
};

// The command-line modes that end without a window, run in this process; the settings are read
// from a private configuration folder.
class ProcessEntry : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* previous = std::getenv("XDG_CONFIG_HOME")) savedConfig_ = previous;
        ::setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
    }

    void TearDown() override {
        if (savedConfig_) {
            ::setenv("XDG_CONFIG_HOME", savedConfig_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }

    Outcome run(std::vector<std::string> arguments) {
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::testing::internal::CaptureStderr();
        const int status = TarvoVuvoApp::UI::runProcess(static_cast<int>(arguments.size()), argv.data());
        return {status, ::testing::internal::GetCapturedStderr()};
    }

    EntryTests::TemporaryFolder folder;
    std::string report = (folder.path() / "report.json").string();

private:
    std::optional<std::string> savedConfig_;
};

TEST_F(ProcessEntry, PermissionDiagnosticsEndsWithZeroOrWithItsFailureText) {
    const auto written = run({"TarvoVuvo", "--permission-diagnostics", report});
    EXPECT_EQ(written.status, 0);
    EXPECT_EQ(written.standardError, "");
    EXPECT_TRUE(std::filesystem::exists(report));

    // Dispatched wherever the flag stands; the command then refuses the shape.
    std::filesystem::remove(report);
    const auto misplaced = run({"TarvoVuvo", report, "--permission-diagnostics"});
    EXPECT_EQ(misplaced.status, 1);
    EXPECT_EQ(misplaced.standardError, "Permission diagnostics could not be written.\n");
    EXPECT_FALSE(std::filesystem::exists(report));

    const auto missingFolder =
        run({"TarvoVuvo", "--permission-diagnostics", (folder.path() / "missing" / "report.json").string()});
    EXPECT_EQ(missingFolder.status, 1);
    EXPECT_EQ(missingFolder.standardError, "Permission diagnostics could not be written.\n");
}

TEST_F(ProcessEntry, AFailedRelaunchRunForDiagnosticsOnlyLeavesItsLogBesideTheReport) {
    const auto outcome = run({"TarvoVuvo", "--finish-application-install", "12", "-", "--permission-diagnostics", report});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.standardError, "");
    const auto log = EntryTests::readFile(folder.path() / "installation.json");
    EXPECT_NE(log.find(R"("stage":"relaunch-failed")"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(report));
}

} // namespace
