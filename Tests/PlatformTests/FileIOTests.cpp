#include "Platform/FileIO.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
namespace FileIO = Platform::FileIO;
using Status = FileIO::ReadResult::Status;

class FileIOTests : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tarvo-fileio-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
};

TEST_F(FileIOTests, ReadAllStopsAtTheCapAndReportsFailures) {
    // Larger than one read chunk, so the cap is checked across reads.
    const std::string content(150 * 1024, 'x');
    {
        std::ofstream(folder / "file", std::ios::binary) << content;
    }
    struct Case {
        std::size_t maximumBytes;
        Status expected;
    };
    const std::vector<Case> cases = {
        {content.size(), Status::complete},
        {content.size() - 1, Status::tooLarge},
        {64 * 1024, Status::tooLarge},
        {0, Status::tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maximumBytes);
        const FileIO::Descriptor file(::open((folder / "file").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(file);
        std::string bytes = "left over";
        const auto result = FileIO::readAll(file.get(), bytes, c.maximumBytes);
        EXPECT_EQ(result.status, c.expected);
        if (c.expected == Status::complete) EXPECT_EQ(bytes, content);
    }

    const FileIO::Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string bytes;
    const auto result = FileIO::readAll(directory.get(), bytes, 1024);
    EXPECT_EQ(result.status, Status::failed);
    EXPECT_EQ(result.error, EISDIR);
}

TEST_F(FileIOTests, WriteAllWritesEveryByteOrReturnsTheErrno) {
    const std::string content(200 * 1024, 'y');
    {
        const FileIO::Descriptor file(::open((folder / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(file);
        EXPECT_EQ(FileIO::writeAll(file.get(), content), 0);
    }
    const FileIO::Descriptor file(::open((folder / "out").c_str(), O_RDONLY | O_CLOEXEC));
    std::string bytes;
    ASSERT_EQ(FileIO::readAll(file.get(), bytes, content.size()).status, Status::complete);
    EXPECT_EQ(bytes, content);
    EXPECT_EQ(FileIO::writeAll(file.get(), "z"), EBADF);
}

TEST_F(FileIOTests, CreateFoldersMakesPrivateFoldersAndNamesWhatBlocksIt) {
    const auto nested = folder / "a" / "b" / "c";
    EXPECT_EQ(FileIO::createFolders(nested), 0);
    EXPECT_EQ(FileIO::createFolders(nested), 0);
    struct stat info {};
    ASSERT_EQ(::stat(nested.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0077, 0u);
    EXPECT_EQ(FileIO::synchronizeFolder(nested), 0);

    {
        std::ofstream(folder / "file") << "x";
    }
    // The errno is the blocking component's, also when folders were wanted below it.
    EXPECT_EQ(FileIO::createFolders(folder / "file"), EEXIST);
    EXPECT_EQ(FileIO::createFolders(folder / "file" / "below"), EEXIST);
    EXPECT_EQ(FileIO::synchronizeFolder(folder / "missing"), ENOENT);
}

} // namespace
