#include "UnderstandingEngine/Memory/MemoryArchiveFile.hpp"

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Platform/UUID.hpp"

namespace {

using UnderstandingEngine::MemoryArchiveFile;
using UnderstandingEngine::MemoryArchiveFileError;
namespace fs = std::filesystem;

class MemoryArchiveFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("memory-archive-" + Platform::UUID::random().uuidString());
        fs::create_directories(root);
        folder = root / "memory";
    }
    void TearDown() override { fs::remove_all(root); }

    static void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path) << bytes; }
    static unsigned mode(const fs::path& path) {
        struct stat status {};
        ::lstat(path.c_str(), &status);
        return status.st_mode & 0777;
    }
    static MemoryArchiveFileError::Case openingError(const fs::path& path) {
        try {
            MemoryArchiveFile archive(path);
        } catch (const MemoryArchiveFileError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "opening succeeded";
        return MemoryArchiveFileError::Case::io;
    }

    fs::path root;
    fs::path folder;
};

TEST_F(MemoryArchiveFileTest, CreatesPrivateFolderReadsAbsentThenWrittenBytes) {
    MemoryArchiveFile archive(folder);
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(folder / ".memory.lock"), 0600u);
    EXPECT_EQ(archive.read(), std::nullopt);

    archive.write("");
    EXPECT_EQ(archive.read(), std::optional<std::string>(""));

    const std::string large(200'000, 'x'); // several read chunks
    archive.write(large);
    EXPECT_EQ(archive.read(), large);
    EXPECT_EQ(mode(folder / "memory.json"), 0600u);
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".memory-pending-"));
    }
}

TEST_F(MemoryArchiveFileTest, SecondOpeningIsRefusedUntilTheFirstIsReleased) {
    {
        MemoryArchiveFile first(folder);
        try {
            MemoryArchiveFile second(folder);
            FAIL() << "second opening succeeded";
        } catch (const MemoryArchiveFileError& error) {
            EXPECT_EQ(error.kind(), MemoryArchiveFileError::Case::alreadyOpen);
            EXPECT_EQ(error.errorDescription(), "This memory is already open by another writer.");
        }
    }
    EXPECT_NO_THROW(MemoryArchiveFile again(folder));
}

TEST_F(MemoryArchiveFileTest, AnotherProcessIsRefusedWhileTheFolderIsOpen) {
    MemoryArchiveFile archive(folder);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 1;
        try {
            MemoryArchiveFile other(folder);
        } catch (const MemoryArchiveFileError& error) {
            status = error.kind() == MemoryArchiveFileError::Case::alreadyOpen ? 42 : 2;
        } catch (...) {
            status = 3;
        }
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST_F(MemoryArchiveFileTest, UnsafeFoldersAreRefused) {
    fs::create_directories(root / "real");
    fs::create_symlink(root / "real", root / "link");
    EXPECT_EQ(openingError(root / "link"), MemoryArchiveFileError::Case::unsafeLocation);

    writeFile(root / "plain", "x");
    EXPECT_EQ(openingError(root / "plain"), MemoryArchiveFileError::Case::unsafeLocation);

    try {
        MemoryArchiveFile archive(root / "missing" / "memory");
        FAIL();
    } catch (const MemoryArchiveFileError& error) {
        EXPECT_EQ(error.kind(), MemoryArchiveFileError::Case::io);
        EXPECT_EQ(error.operation(), "directory creation");
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_EQ(error.errorDescription(), "The memory archive failed during directory creation (errno 2).");
    }
}

TEST_F(MemoryArchiveFileTest, ArchiveReplacedBySymlinkOrHardLinkIsRefused) {
    {
        MemoryArchiveFile archive(folder);
        archive.write("v1");
        writeFile(root / "elsewhere", "evil");
        fs::remove(folder / "memory.json");
        fs::create_symlink(root / "elsewhere", folder / "memory.json");
        try {
            (void)archive.read();
            FAIL();
        } catch (const MemoryArchiveFileError& error) {
            EXPECT_EQ(error.kind(), MemoryArchiveFileError::Case::io);
            EXPECT_EQ(error.operation(), "archive open");
            EXPECT_EQ(error.code(), ELOOP);
        }
    }
    EXPECT_EQ(openingError(folder), MemoryArchiveFileError::Case::unsafeLocation);

    fs::remove(folder / "memory.json");
    writeFile(folder / "memory.json", "v2");
    fs::create_hard_link(folder / "memory.json", root / "second-link");
    EXPECT_EQ(openingError(folder), MemoryArchiveFileError::Case::unsafeLocation);
    fs::remove(root / "second-link");
    MemoryArchiveFile archive(folder);
    fs::create_hard_link(folder / "memory.json", root / "second-link");
    EXPECT_THROW((void)archive.read(), MemoryArchiveFileError);
    EXPECT_THROW(archive.write("v3"), MemoryArchiveFileError);
    fs::remove(root / "second-link");
    EXPECT_EQ(archive.read(), std::optional<std::string>("v2"));
}

TEST_F(MemoryArchiveFileTest, OpeningRemovesAbandonedStagingFilesOnly) {
    fs::create_directories(folder);
    const auto abandoned = folder / (".memory-pending-" + Platform::UUID::random().uuidString());
    const auto notStaging = folder / ".memory-pending-not-a-uuid";
    writeFile(abandoned, "half");
    writeFile(notStaging, "keep");
    ::chmod((folder / "memory.json").c_str(), 0644);
    writeFile(folder / "memory.json", "old");
    ::chmod((folder / "memory.json").c_str(), 0644);
    {
        MemoryArchiveFile archive(folder);
        EXPECT_FALSE(fs::exists(abandoned));
        EXPECT_TRUE(fs::exists(notStaging));
        EXPECT_EQ(mode(folder / "memory.json"), 0600u);
    }
    fs::create_directory(folder / (".memory-pending-" + Platform::UUID::random().uuidString()));
    EXPECT_EQ(openingError(folder), MemoryArchiveFileError::Case::unsafeLocation);
}

TEST_F(MemoryArchiveFileTest, SwappedFolderOrLockFileStopsReadsAndWrites) {
    MemoryArchiveFile archive(folder);
    archive.write("v1");
    fs::rename(folder, root / "moved");
    fs::create_directory(folder);
    EXPECT_THROW((void)archive.read(), MemoryArchiveFileError);
    EXPECT_THROW(archive.write("v2"), MemoryArchiveFileError);
    fs::remove(folder);
    fs::rename(root / "moved", folder);
    EXPECT_EQ(archive.read(), std::optional<std::string>("v1"));

    fs::remove(folder / ".memory.lock");
    writeFile(folder / ".memory.lock", "");
    try {
        archive.write("v2");
        FAIL();
    } catch (const MemoryArchiveFileError& error) {
        EXPECT_EQ(error.kind(), MemoryArchiveFileError::Case::unsafeLocation);
    }
}

TEST_F(MemoryArchiveFileTest, FailedRenameKeepsPreviousBytesAndNoStagingFile) {
    MemoryArchiveFile archive(folder);
    archive.write("v1");
    // A folder in place of "memory.json" is not an archive: the write fails before replacing it.
    fs::remove(folder / "memory.json");
    fs::create_directory(folder / "memory.json");
    fs::create_directory(folder / "memory.json" / "child");
    EXPECT_THROW(archive.write("v2"), MemoryArchiveFileError);
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".memory-pending-"));
    }
    EXPECT_TRUE(fs::is_directory(folder / "memory.json"));
}

} // namespace
