#include "Platform/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "Platform/Error.hpp"
#include "Platform/JSON.hpp"
#include "Platform/UUID.hpp"

namespace {

namespace fs = std::filesystem;
using Platform::FileUserDefaults;
using Platform::InMemoryUserDefaults;
using Platform::UserDefaults;

class TemporaryFolder {
public:
    TemporaryFolder() : path_(fs::temp_directory_path() / ("tarvo-defaults-" + Platform::UUID::random().uuidString())) {
        fs::create_directories(path_);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, ignored);
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode & 0777;
}

// The typed accessors and observation behave alike in both stores.
void checkTypedValuesAndObservation(UserDefaults& defaults) {
    defaults.setString("name", "Tarvo");
    defaults.setBoolean("flag", true);
    defaults.setInteger("count", -42);
    defaults.setNumber("ratio", 0.25);
    defaults.setStringArray("list", {"b", "a"});
    defaults.setValue("mixed", Platform::JSON::Value::array({"a", 1}));
    defaults.setValue("huge", Platform::JSON::Value(std::numeric_limits<std::uint64_t>::max()));

    EXPECT_EQ(defaults.string("name"), "Tarvo");
    EXPECT_EQ(defaults.boolean("flag"), true);
    EXPECT_EQ(defaults.integer("count"), -42);
    EXPECT_EQ(defaults.number("ratio"), 0.25);
    EXPECT_EQ(defaults.number("count"), -42.0);
    EXPECT_EQ(defaults.stringArray("list"), (std::vector<std::string>{"b", "a"}));
    // A value of another type reads as absent, never as a converted value.
    EXPECT_FALSE(defaults.boolean("name"));
    EXPECT_FALSE(defaults.string("flag"));
    EXPECT_FALSE(defaults.integer("ratio"));
    EXPECT_FALSE(defaults.stringArray("mixed"));
    EXPECT_FALSE(defaults.integer("huge"));
    EXPECT_FALSE(defaults.string("missing"));

    std::vector<std::optional<bool>> seen;
    int otherCalls = 0;
    auto observation = defaults.observe("flag", [&] { seen.push_back(defaults.boolean("flag")); });
    auto other = defaults.observe("name", [&] { ++otherCalls; });
    defaults.setBoolean("flag", false);
    defaults.remove("flag");
    EXPECT_FALSE(defaults.value("flag"));
    observation.reset();
    defaults.setBoolean("flag", true);
    // Each callback runs after its write, which it sees.
    EXPECT_EQ(seen, (std::vector<std::optional<bool>>{false, std::nullopt}));
    EXPECT_EQ(otherCalls, 0);
}

TEST(UserDefaultsTests, InMemoryStoreKeepsTypedValuesAndCallsObservers) {
    InMemoryUserDefaults defaults;
    checkTypedValuesAndObservation(defaults);
}

TEST(UserDefaultsTests, ObservationsEndWithTheirHandleAndMayOutliveTheStore) {
    auto defaults = std::make_unique<InMemoryUserDefaults>();
    int calls = 0;
    UserDefaults::Observation kept = defaults->observe("k", [&] { ++calls; });
    UserDefaults::Observation moved = std::move(kept);
    defaults->setInteger("k", 1);
    EXPECT_EQ(calls, 1);
    {
        auto scoped = defaults->observe("k", [&] { calls += 10; });
        defaults->setInteger("k", 2);
    }
    defaults->setInteger("k", 3);
    EXPECT_EQ(calls, 13);
    defaults.reset();
    moved.reset(); // after the store: nothing to unregister, nothing breaks
}

TEST(UserDefaultsTests, UnencodableValuesAreRefusedWithoutBeingStored) {
    TemporaryFolder folder;
    FileUserDefaults file(folder.path() / "suite.json");
    InMemoryUserDefaults memory;
    for (UserDefaults* defaults : std::initializer_list<UserDefaults*>{&file, &memory}) {
        defaults->setNumber("ok", 1);
        EXPECT_THROW(defaults->setNumber("bad", std::nan("")), Platform::JSON::EncodingError);
        EXPECT_THROW(defaults->setString("text", "bad \xff"), Platform::JSON::EncodingError);
        EXPECT_FALSE(defaults->value("bad"));
        EXPECT_FALSE(defaults->value("text"));
        defaults->setNumber("after", 2); // the suite still writes
        EXPECT_EQ(defaults->number("after"), 2.0);
    }
    EXPECT_EQ(FileUserDefaults(folder.path() / "suite.json").number("after"), 2.0);
}

TEST(UserDefaultsTests, FileStoreKeepsTypedValuesAndCallsObservers) {
    TemporaryFolder folder;
    FileUserDefaults defaults(folder.path() / "suite.json");
    checkTypedValuesAndObservation(defaults);
}

TEST(UserDefaultsTests, FileStoreWritesAPrivateFileThatTheNextLaunchReads) {
    TemporaryFolder folder;
    const auto file = folder.path() / "config" / "tarvo" / "standard.json";
    {
        FileUserDefaults defaults(file);
        EXPECT_FALSE(defaults.value("anything"));
        EXPECT_FALSE(fs::exists(file)); // reading creates nothing
        defaults.setStringArray("excludedDomains", {"example.com"});
        defaults.setBoolean("resumeVazozerAtLaunch", true);
        defaults.remove("absent");
    }
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()) & 0077, 0u);
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        EXPECT_EQ(entry.path().filename(), "standard.json"); // no staging leftover
    }
    const auto stored = Platform::JSON::parse(readFile(file));
    ASSERT_TRUE(stored.is_object());
    EXPECT_EQ(stored.size(), 2u);

    FileUserDefaults reopened(file);
    EXPECT_EQ(reopened.stringArray("excludedDomains"), std::vector<std::string>{"example.com"});
    EXPECT_EQ(reopened.boolean("resumeVazozerAtLaunch"), true);
    reopened.remove("resumeVazozerAtLaunch");
    EXPECT_FALSE(FileUserDefaults(file).value("resumeVazozerAtLaunch"));
}

TEST(UserDefaultsTests, AnUnusableFileReadsAsAnEmptySuiteUntilTheFirstWriteReplacesIt) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases{
        {"not JSON", [](const fs::path& p) { writeFile(p, "{\"a\": tr"); }},
        {"not an object", [](const fs::path& p) { writeFile(p, "[\"a\"]"); }},
        {"invalid UTF-8", [](const fs::path& p) { writeFile(p, "{\"a\": \"\xff\"}"); }},
        {"larger than the cap", [](const fs::path& p) {
             writeFile(p, "{\"a\": \"" + std::string(4 * 1024 * 1024, 'x') + "\"}");
         }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a symbolic link", [](const fs::path& p) {
             writeFile(p.parent_path() / "elsewhere.json", "{\"a\": true}");
             fs::create_symlink(p.parent_path() / "elsewhere.json", p);
         }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TemporaryFolder folder;
        const auto file = folder.path() / "suite.json";
        testCase.make(file);
        FileUserDefaults defaults(file);
        EXPECT_FALSE(defaults.value("a"));
        if (fs::is_directory(file)) {
            EXPECT_THROW(defaults.setBoolean("b", true), Platform::SystemError);
            continue;
        }
        defaults.setBoolean("b", true);
        EXPECT_FALSE(fs::is_symlink(file));
        EXPECT_EQ(FileUserDefaults(file).boolean("b"), true);
        EXPECT_FALSE(FileUserDefaults(file).value("a"));
    }
}

TEST(UserDefaultsTests, AFailedWriteKeepsTheValueInMemoryAndTellsObservers) {
    TemporaryFolder folder;
    const auto file = folder.path() / "sub" / "suite.json";
    FileUserDefaults defaults(file);
    defaults.setInteger("k", 1);
    int calls = 0;
    auto observation = defaults.observe("k", [&] { ++calls; });
    fs::remove_all(file.parent_path());
    writeFile(file.parent_path(), "a file where the folder was");
    EXPECT_THROW(defaults.setInteger("k", 2), Platform::SystemError);
    EXPECT_EQ(defaults.integer("k"), 2);
    EXPECT_EQ(calls, 1);
    fs::remove(file.parent_path());
    defaults.setInteger("k", 3); // the folder comes back with the next write
    EXPECT_EQ(FileUserDefaults(file).integer("k"), 3);
}

TEST(UserDefaultsTests, SuitePathsLiveInTheUsersConfigurationFolder) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", "/custom/config", 1);
    EXPECT_EQ(FileUserDefaults::suitePath("standard"), fs::path("/custom/config/tarvo/standard.json"));
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1); // not absolute: ignored
    EXPECT_EQ(FileUserDefaults::suitePath("standard").filename(), "standard.json");
    EXPECT_EQ(FileUserDefaults::suitePath("standard").parent_path().parent_path().filename(), ".config");
    for (const char* bad : {"", ".", "..", "a/b", "../escape"}) {
        EXPECT_THROW(FileUserDefaults::suitePath(bad), std::invalid_argument) << bad;
    }
    if (previous) {
        ::setenv("XDG_CONFIG_HOME", previous->c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

} // namespace
