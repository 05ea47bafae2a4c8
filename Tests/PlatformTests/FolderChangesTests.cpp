#include "Platform/FolderChanges.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VazozerCoreTests/TemporaryFolder.hpp"

namespace {

namespace fs = std::filesystem;
using Names = std::unordered_set<std::string>;

class FolderChangesTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(folder());
        descriptor = ::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(descriptor, 0);
    }
    void TearDown() override { ::close(descriptor); }
    fs::path folder() const { return temporary.path() / "journal"; }
    void write(const std::string& name, const std::string& text) { std::ofstream(folder() / name) << text; }

    TemporaryFolder temporary;
    int descriptor = -1;
};

TEST_F(FolderChangesTest, EachKindOfChangeIsReportedByNameOnceAndReadingIsNot) {
    write("kept.json", "kept");
    write("edited.json", "before");
    write("touched.json", "same");
    write("renamed.json", "moves");
    write("removed.json", "goes");
    Platform::FolderChanges changes(descriptor);
    EXPECT_EQ(changes.take(), Names{});

    write("new.json", "new");
    write("edited.json", "after!");
    ::utimensat(AT_FDCWD, (folder() / "touched.json").c_str(), nullptr, 0);
    fs::rename(folder() / "renamed.json", folder() / "moved.json");
    fs::remove(folder() / "removed.json");
    std::string read;
    std::ifstream(folder() / "kept.json") >> read;
    EXPECT_EQ(changes.take(), (Names{"new.json", "edited.json", "touched.json", "renamed.json", "moved.json", "removed.json"}));
    EXPECT_EQ(changes.take(), Names{});
}

TEST_F(FolderChangesTest, NothingIsVouchedForOnceTheFolderGoesOrWithoutAFolder) {
    Platform::FolderChanges changes(descriptor);
    fs::rename(folder(), temporary.path() / "elsewhere");
    EXPECT_EQ(changes.take(), std::nullopt);
    write("late.json", "x");
    EXPECT_EQ(changes.take(), std::nullopt);

    Platform::FolderChanges none(-1);
    EXPECT_EQ(none.take(), std::nullopt);
}

} // namespace
