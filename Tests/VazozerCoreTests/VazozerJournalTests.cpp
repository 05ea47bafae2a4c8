#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Platform/Error.hpp"
#include "Platform/JSON.hpp"
#include "VazozerCore/VazozerJournal.hpp"
#include "VazozerCoreTests/SampleRecords.hpp"
#include "VazozerCoreTests/TemporaryFolder.hpp"

namespace {

using namespace VazozerCore;
namespace fs = std::filesystem;
using JournalError = VazozerJournal::JournalError;
using Case = JournalError::Case;

std::optional<Case> journalErrorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const JournalError& error) {
        return error.kind();
    }
    return std::nullopt;
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

std::string contentsOf(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

class VazozerJournalTests : public ::testing::Test {
protected:
    fs::path folder() const { return temporary.path() / "observations"; }
    fs::path recordPath(const Platform::UUID& id) const { return folder() / (id.uuidString() + ".json"); }

    // Staging leftovers: a write, failed or not, must never leave one behind.
    std::set<std::string> stagingNames() const {
        std::set<std::string> names;
        for (const auto& name : namesIn(folder())) {
            if (name.starts_with(".pending-")) names.insert(name);
        }
        return names;
    }

    TemporaryFolder temporary;
};

// ---- Opening -----------------------------------------------------------------------------------

TEST_F(VazozerJournalTests, OpeningCreatesTheFolderAndItsMissingParentsOwnerOnly) {
    const mode_t previous = ::umask(022);
    const auto path = temporary.path() / "a" / "b" / "observations";
    const VazozerJournal journal(path);
    ::umask(previous);

    EXPECT_EQ(journal.directory(), path);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(modeOf(path), 0700);
    EXPECT_EQ(modeOf(temporary.path() / "a"), 0700);
    EXPECT_EQ(modeOf(temporary.path() / "a" / "b"), 0700);
}

TEST_F(VazozerJournalTests, OpeningSetsAnExistingFolderToExactly0700) {
    for (mode_t mode : {0755, 0777, 0500, 0711}) {
        fs::create_directory(folder());
        ::chmod(folder().c_str(), mode);
        VazozerJournal journal(folder());
        EXPECT_EQ(modeOf(folder()), 0700) << std::oct << mode;
        fs::remove(folder());
    }
}

TEST_F(VazozerJournalTests, OpeningRefusesAFileOrASymbolicLink) {
    const auto target = temporary.path() / "target";
    fs::create_directory(target);
    ::chmod(target.c_str(), 0755);
    writeFile(temporary.path() / "file", "x");
    fs::create_directory_symlink(target, temporary.path() / "link-to-folder");
    fs::create_symlink(temporary.path() / "file", temporary.path() / "link-to-file");

    for (const char* name : {"file", "link-to-folder", "link-to-file"}) {
        EXPECT_EQ(journalErrorOf([&] { VazozerJournal journal(temporary.path() / name); }), Case::unsafeLocation) << name;
    }
    EXPECT_EQ(modeOf(target), 0755) << "the link's target must not be touched";
}

// ---- Appending ---------------------------------------------------------------------------------

TEST_F(VazozerJournalTests, AppendStoresTheEncodedBytesUnderTheUpperCaseIdOwnerOnly) {
    const VazozerJournal journal(folder());
    const auto record = SampleRecords::full();
    journal.append(record);

    EXPECT_EQ(namesIn(folder()), std::set<std::string>{"E621E1F8-C36C-495A-93FC-0C247A3E6E5F.json"});
    EXPECT_EQ(contentsOf(recordPath(record.id)), VazozerJournal::encode(record));
    EXPECT_EQ(modeOf(recordPath(record.id)), 0600);

    // Fractional milliseconds survive: reading and encoding again gives the stored bytes.
    const auto read = journal.read(record.id);
    EXPECT_DOUBLE_EQ(read.timestamp.millisecondsSince1970(), 1704067200123.4568);
    EXPECT_EQ(VazozerJournal::encode(read), contentsOf(recordPath(record.id)));
}

TEST_F(VazozerJournalTests, AppendEncodedStoresBytesAsGivenAndReadDoesNotCompareIds) {
    const VazozerJournal journal(folder());
    const auto other = SampleRecords::uuid("11111111-2222-4333-8444-555555555555");
    const auto bytes = VazozerJournal::encode(SampleRecords::minimal());
    journal.appendEncoded(bytes, other);

    EXPECT_EQ(contentsOf(recordPath(other)), bytes);
    EXPECT_EQ(journal.read(other), SampleRecords::minimal());
}

TEST_F(VazozerJournalTests, AppendingAnExistingIdFailsAndKeepsTheFirstBytes) {
    const VazozerJournal journal(folder());
    const auto id = SampleRecords::uuid("11111111-2222-4333-8444-555555555555");
    journal.appendEncoded("first", id);

    EXPECT_EQ(journalErrorOf([&] { journal.appendEncoded("second", id); }), Case::alreadyExists);
    EXPECT_EQ(contentsOf(recordPath(id)), "first");

    // Any entry under the name counts, a folder or a dangling link too.
    const auto folderId = SampleRecords::uuid("21111111-2222-4333-8444-555555555555");
    fs::create_directory(recordPath(folderId));
    EXPECT_EQ(journalErrorOf([&] { journal.appendEncoded("x", folderId); }), Case::alreadyExists);
    const auto linkId = SampleRecords::uuid("31111111-2222-4333-8444-555555555555");
    fs::create_symlink(temporary.path() / "nowhere", recordPath(linkId));
    EXPECT_EQ(journalErrorOf([&] { journal.appendEncoded("x", linkId); }), Case::alreadyExists);
    EXPECT_FALSE(fs::exists(temporary.path() / "nowhere"));

    EXPECT_EQ(stagingNames(), std::set<std::string>{});
}

TEST_F(VazozerJournalTests, AppendingAfterTheFolderWasRemovedFailsWithWriteFailed) {
    const VazozerJournal journal(folder());
    fs::remove(folder());
    EXPECT_EQ(journalErrorOf([&] { journal.append(SampleRecords::minimal()); }), Case::writeFailed);
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(VazozerJournalTests, AFailedWriteRemovesItsStagingFileAndCreatesNoRecord) {
    const VazozerJournal journal(folder());
    const auto id = SampleRecords::uuid("11111111-2222-4333-8444-555555555555");

    // A file-size limit makes the write fail part-way (EFBIG) after the staging file exists.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    limited.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    int code = 0;
    try {
        journal.appendEncoded(std::string(100, 'x'), id);
    } catch (const Platform::SystemError& error) {
        code = error.code();
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(code, EFBIG);
    EXPECT_EQ(namesIn(folder()), std::set<std::string>{});
}

// ---- Reading -----------------------------------------------------------------------------------

TEST_F(VazozerJournalTests, ReadingEmptyBytesFailsWithTheDecoderError) {
    const VazozerJournal journal(folder());
    const auto id = SampleRecords::uuid("11111111-2222-4333-8444-555555555555");
    journal.appendEncoded("", id);
    EXPECT_TRUE(fs::is_regular_file(recordPath(id)));
    EXPECT_EQ(fs::file_size(recordPath(id)), 0u);
    EXPECT_THROW((void)journal.read(id), Platform::JSON::DecodingError);
}

TEST_F(VazozerJournalTests, ReadingAMissingRecordFailsWithNoSuchFile) {
    const VazozerJournal journal(folder());
    try {
        (void)journal.read(SampleRecords::minimal().id);
        ADD_FAILURE() << "read a missing record";
    } catch (const Platform::SystemError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
}

TEST_F(VazozerJournalTests, ReadingAFolderOrALinkFailsWithUnsafeLocation) {
    const VazozerJournal journal(folder());
    const auto record = SampleRecords::minimal();
    const auto outside = temporary.path() / "outside.json";
    writeFile(outside, VazozerJournal::encode(record));

    fs::create_symlink(outside, recordPath(record.id));
    EXPECT_EQ(journalErrorOf([&] { (void)journal.read(record.id); }), Case::unsafeLocation);

    fs::remove(recordPath(record.id));
    fs::create_directory(recordPath(record.id));
    EXPECT_EQ(journalErrorOf([&] { (void)journal.read(record.id); }), Case::unsafeLocation);
}

// ---- Clearing ----------------------------------------------------------------------------------

TEST_F(VazozerJournalTests, ClearDeletesJournalEntriesOnlyAndKeepsEverythingElse) {
    const VazozerJournal journal(folder());
    const std::string upper = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    const std::string lower = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

    struct Entry {
        std::string name;
        bool isFolder;
        bool deleted;
    };
    const std::vector<Entry> entries = {
        {upper + ".json", false, true},
        {lower + ".json", false, true},
        {".pending-" + upper, false, true},
        {".pending-" + lower, false, true},
        {"21111111-2222-4333-8444-555555555555.json", true, true}, // a record name is deleted whatever it is
        {".understanding-analyses", true, true},
        {".local-activity", true, true},
        {"notes.txt", false, false},
        {"summary.json", false, false},
        {".pending-x", false, false},
        {upper + ".JSON", false, false},
        {upper, false, false},
        {upper + ".json.tmp", false, false},
        {".pending-" + upper + ".json", false, false},
        {".understanding-analyses-old", true, false},
        {"nested", true, false},
    };
    for (const auto& entry : entries) {
        const auto path = folder() / entry.name;
        if (!entry.isFolder) {
            writeFile(path, "x");
            continue;
        }
        fs::create_directories(path / "inner");
        writeFile(path / "inner" / (upper + ".json"), "x");
        writeFile(path / "file", "x");
    }

    journal.clear();

    std::set<std::string> expected;
    for (const auto& entry : entries) {
        if (!entry.deleted) expected.insert(entry.name);
    }
    EXPECT_EQ(namesIn(folder()), expected);
    EXPECT_TRUE(fs::exists(folder() / "nested" / "inner" / (upper + ".json"))) << "clear is one level deep";
    EXPECT_EQ(modeOf(folder()), 0700);

    journal.append(SampleRecords::minimal());
    EXPECT_EQ(journal.read(SampleRecords::minimal().id), SampleRecords::minimal());
}

TEST_F(VazozerJournalTests, ClearRemovesLinksWithoutFollowingThem) {
    const VazozerJournal journal(folder());
    const auto outside = temporary.path() / "outside";
    fs::create_directory(outside);
    writeFile(outside / "keep.json", "x");
    writeFile(outside / "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.json", "x");
    fs::create_directory_symlink(outside, folder() / ".local-activity");
    fs::create_symlink(outside / "keep.json", folder() / "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.json");

    journal.clear();

    EXPECT_EQ(namesIn(folder()), std::set<std::string>{});
    EXPECT_EQ(namesIn(outside), (std::set<std::string>{"keep.json", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.json"}));
}

TEST_F(VazozerJournalTests, ClearOfAFolderReplacedByALinkFailsAndDeletesNothing) {
    const VazozerJournal journal(folder());
    const auto elsewhere = temporary.path() / "elsewhere";
    fs::create_directory(elsewhere);
    writeFile(elsewhere / "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.json", "x");
    fs::remove(folder());
    fs::create_directory_symlink(elsewhere, folder());

    EXPECT_EQ(journalErrorOf([&] { journal.clear(); }), Case::unsafeLocation);
    EXPECT_TRUE(fs::exists(elsewhere / "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.json"));
}

TEST_F(VazozerJournalTests, ClearOfAMissingFolderPassesTheSystemErrorOn) {
    const VazozerJournal journal(folder());
    fs::remove(folder());
    try {
        journal.clear();
        ADD_FAILURE() << "cleared a missing folder";
    } catch (const Platform::SystemError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
}

TEST(VazozerJournalErrorTests, CasesCompareAndNameThemselves) {
    EXPECT_EQ(JournalError(Case::writeFailed), JournalError(Case::writeFailed));
    EXPECT_FALSE(JournalError(Case::writeFailed) == JournalError(Case::alreadyExists));
    EXPECT_EQ(JournalError(Case::unsafeLocation).message(), "VazozerJournal.JournalError.unsafeLocation");
    EXPECT_EQ(JournalError(Case::alreadyExists).typeName(), "VazozerJournal.JournalError");
}

} // namespace
