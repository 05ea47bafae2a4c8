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
};

TEST(Paths, FolderComesFromItsVariableElseFromTheHomeFolder) {
    const PathsCase cases[] = {
        {"variables set",
         {{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "/data"}, {"XDG_STATE_HOME", "/state"}, {"TMPDIR", "/scratch"}},
         "/data",
         "/state",
         "/scratch"},
        {"variables unset", {{"HOME", "/home/ada"}}, "/home/ada/.local/share", "/home/ada/.local/state", "/tmp"},
        {"empty values count as unset",
         {{"HOME", "/home/ada"}, {"XDG_DATA_HOME", ""}, {"XDG_STATE_HOME", ""}, {"TMPDIR", ""}},
         "/home/ada/.local/share",
         "/home/ada/.local/state",
         "/tmp"},
        {"relative values are ignored",
         {{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "data"}, {"XDG_STATE_HOME", "./state"}, {"TMPDIR", "tmp"}},
         "/home/ada/.local/share",
         "/home/ada/.local/state",
         "/tmp"},
        {"trailing separators and dots are normalised",
         {{"HOME", "/home/ada/"}, {"XDG_DATA_HOME", "/data/./x/../"}, {"TMPDIR", "/scratch//"}},
         "/data",
         "/home/ada/.local/state",
         "/scratch"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const Paths paths = Paths::fromEnvironment(environment(testCase.variables));
        EXPECT_EQ(paths.applicationSupport(), testCase.applicationSupport);
        EXPECT_EQ(paths.logs(), testCase.logs);
        EXPECT_EQ(paths.temporary(), testCase.temporary);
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
