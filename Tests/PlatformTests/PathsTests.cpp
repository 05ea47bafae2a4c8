#include "Platform/Paths.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace {

using Platform::Paths;

Paths::Lookup environment(std::map<std::string, std::string> variables) {
    return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        const auto found = variables.find(std::string(name));
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
}

struct PathsCase {
    const char* name;
    std::map<std::string, std::string> variables;
    const char* applicationSupport;
    const char* logs;
    const char* temporary;
    const char* configuration;
};

TEST(Paths, FolderComesFromItsVariableElseFromTheHomeFolder) {
    const PathsCase cases[] = {
        {"variables set",
         {{"HOME", "/home/ada"},
          {"XDG_DATA_HOME", "/data"},
          {"XDG_STATE_HOME", "/state"},
          {"TMPDIR", "/scratch"},
          {"XDG_CONFIG_HOME", "/config"}},
         "/data",
         "/state",
         "/scratch",
         "/config"},
        {"variables unset",
         {{"HOME", "/home/ada"}},
         "/home/ada/.local/share",
         "/home/ada/.local/state",
         "/tmp",
         "/home/ada/.config"},
        {"empty values count as unset",
         {{"HOME", "/home/ada"},
          {"XDG_DATA_HOME", ""},
          {"XDG_STATE_HOME", ""},
          {"TMPDIR", ""},
          {"XDG_CONFIG_HOME", ""}},
         "/home/ada/.local/share",
         "/home/ada/.local/state",
         "/tmp",
         "/home/ada/.config"},
        {"relative values are ignored",
         {{"HOME", "/home/ada"},
          {"XDG_DATA_HOME", "data"},
          {"XDG_STATE_HOME", "./state"},
          {"TMPDIR", "tmp"},
          {"XDG_CONFIG_HOME", "config"}},
         "/home/ada/.local/share",
         "/home/ada/.local/state",
         "/tmp",
         "/home/ada/.config"},
        {"trailing separators and dots are normalised",
         {{"HOME", "/home/ada/"},
          {"XDG_DATA_HOME", "/data/./x/../"},
          {"TMPDIR", "/scratch//"},
          {"XDG_CONFIG_HOME", "/config/./"}},
         "/data",
         "/home/ada/.local/state",
         "/scratch",
         "/config"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const Paths paths = Paths::fromEnvironment(environment(testCase.variables));
        EXPECT_EQ(paths.applicationSupport(), testCase.applicationSupport);
        EXPECT_EQ(paths.logs(), testCase.logs);
        EXPECT_EQ(paths.temporary(), testCase.temporary);
        EXPECT_EQ(Paths::configuration(environment(testCase.variables)), testCase.configuration);
    }
}

TEST(Paths, WithoutAnAbsoluteHomeTheUsersEntryGivesTheHomeFolder) {
    const Paths paths = Paths::fromEnvironment(environment({{"HOME", "relative/home"}}));
    EXPECT_TRUE(paths.applicationSupport().is_absolute());
    EXPECT_EQ(paths.applicationSupport().filename(), "share");
    EXPECT_EQ(paths.applicationSupport().string().find("relative/home"), std::string::npos);
}

TEST(Paths, ARootedLayoutKeepsEveryFolderInsideTheRoot) {
    const Paths paths = Paths::rooted("/tmp/tarvo-test/");
    EXPECT_EQ(paths.applicationSupport(), "/tmp/tarvo-test/data");
    EXPECT_EQ(paths.logs(), "/tmp/tarvo-test/state");
    EXPECT_EQ(paths.temporary(), "/tmp/tarvo-test/tmp");
}

} // namespace
