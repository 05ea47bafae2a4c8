// Every test process gets its own empty data, state and configuration folders, so that no test
// reads or writes the user's files, nor another test process's (a budget ledger or a preference
// shared by tests running side by side would let one test's spending or settings fail another).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class PrivateUserFolders : public testing::Environment {
public:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarvo-test-home-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("tarvo tests: cannot make a private home folder");
            std::abort();
        }
        root_ = pattern;
        for (const auto& [variable, folder] :
             {std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_STATE_HOME", "state"}, std::pair{"XDG_CONFIG_HOME", "config"}}) {
            const auto path = root_ / folder;
            std::filesystem::create_directories(path);
            ::setenv(variable, path.c_str(), 1);
        }
    }

    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

private:
    std::filesystem::path root_;
};

[[maybe_unused]] testing::Environment* const privateUserFolders = testing::AddGlobalTestEnvironment(new PrivateUserFolders);

} // namespace
