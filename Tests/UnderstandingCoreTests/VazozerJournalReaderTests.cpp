#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "UnderstandingCore/VazozerJournalReader.hpp"
#include "VazozerCore/VazozerJournal.hpp"
#include "VazozerCoreTests/TemporaryFolder.hpp"

namespace {

using namespace UnderstandingCore;
using namespace VazozerCore;
namespace fs = std::filesystem;
using ReadError = VazozerJournalReader::ReadError;

Platform::UUID uuid(const char* text) { return *Platform::UUID::parse(text); }

VazozerRecord recordAt(const char* id, double seconds) {
    return VazozerRecord{
        .id = uuid(id),
        .timestamp = Platform::Date::fromSecondsSince1970(seconds),
        .status = VazozerStatus::unavailable,
    };
}

void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<Platform::UUID> idsOf(const VazozerJournalReadResult& result) {
    std::vector<Platform::UUID> ids;
    for (const auto& record : result.records) ids.push_back(record.id);
    return ids;
}

std::optional<ReadError::Case> readErrorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const ReadError& error) {
        return error.kind();
    }
    return std::nullopt;
}

VazozerDiagnostic diagnostic(const char* code, const char* message, std::int64_t count) {
    return VazozerDiagnostic{.code = code, .message = message, .count = count};
}

const char* const unsafeMessage = "Some journal entries are symlinks or nonregular files and were not read.";
const char* const unreadableMessage = "Some journal entries could not be read; source coverage is incomplete.";
const char* const invalidMessage = "Some journal entries could not be decoded; source coverage is incomplete.";
const char* const mismatchMessage = "Some journal entries do not match their filename IDs and were not admitted.";

class VazozerJournalReaderTests : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(folder()); }

    fs::path folder() const { return temporary.path() / "journal"; }
    fs::path pathFor(const char* name) const { return folder() / name; }
    void store(const VazozerRecord& record, std::string name = {}) const {
        if (name.empty()) name = record.id.uuidString() + ".json";
        writeFile(folder() / name, VazozerJournal::encode(record));
    }
    VazozerJournalReadResult read() const { return VazozerJournalReader().read(folder()); }

    TemporaryFolder temporary;
};

TEST_F(VazozerJournalReaderTests, AnEmptyFolderAndNamesThatAreNoRecordsGiveNothing) {
    EXPECT_TRUE(read().records.empty());
    EXPECT_TRUE(read().diagnostics.empty());

    const auto valid = VazozerJournal::encode(recordAt("00000000-0000-4000-8000-000000000001", 1));
    writeFile(pathFor("notes.txt"), valid);
    writeFile(pathFor(".pending-00000000-0000-4000-8000-000000000001"), valid);
    writeFile(pathFor("00000000-0000-4000-8000-000000000001.JSON"), valid);
    writeFile(pathFor("00000000-0000-4000-8000-00000000001.json"), valid);
    writeFile(pathFor("{00000000-0000-4000-8000-000000000001}.json"), valid);
    fs::create_directory(pathFor(".understanding-analyses"));
    const auto result = read();
    EXPECT_TRUE(result.records.empty());
    EXPECT_TRUE(result.diagnostics.empty());
}

TEST_F(VazozerJournalReaderTests, RecordsComeInTimeOrderAndTiesByUpperCaseIDText) {
    // File names sort the other way round: "a..." before "B..." would not hold in upper case.
    store(recordAt("B0000000-0000-4000-8000-000000000000", 20));
    store(recordAt("A0000000-0000-4000-8000-000000000000", 20), "a0000000-0000-4000-8000-000000000000.json");
    store(recordAt("C0000000-0000-4000-8000-000000000000", 10.5));
    store(recordAt("10000000-0000-4000-8000-000000000000", 30));

    const auto result = read();
    EXPECT_EQ(idsOf(result), (std::vector{uuid("C0000000-0000-4000-8000-000000000000"),
                                          uuid("A0000000-0000-4000-8000-000000000000"),
                                          uuid("B0000000-0000-4000-8000-000000000000"),
                                          uuid("10000000-0000-4000-8000-000000000000")}));
    EXPECT_TRUE(result.diagnostics.empty());
    EXPECT_EQ(result.records[0].timestamp, Platform::Date::fromSecondsSince1970(10.5));
}

TEST_F(VazozerJournalReaderTests, EveryRefusedFileIsCountedUnderOneCodeAndTheRestAreAdmitted) {
    const auto good = recordAt("00000000-0000-4000-8000-000000000001", 1);
    store(good);

    // unsafe: a link to a valid record, a folder and a named pipe under record names
    const auto target = temporary.path() / "elsewhere.json";
    const auto linked = recordAt("00000000-0000-4000-8000-000000000002", 2);
    writeFile(target, VazozerJournal::encode(linked));
    fs::create_symlink(target, pathFor("00000000-0000-4000-8000-000000000002.json"));
    fs::create_directory(pathFor("00000000-0000-4000-8000-000000000003.json"));
    ASSERT_EQ(::mkfifo(pathFor("00000000-0000-4000-8000-000000000004.json").c_str(), 0600), 0);

    // unreadable: a socket cannot be opened as a file; a file above the size cap is not read
    const int socketFD = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socketFD, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto socketPath = pathFor("00000000-0000-4000-8000-000000000005.json").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(socketFD, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(socketFD);
    const auto oversized = pathFor("00000000-0000-4000-8000-000000000006.json");
    writeFile(oversized, "");
    fs::resize_file(oversized, VazozerJournalReader::maximumRecordBytes + 1); // sparse: costs no disk

    // invalid: empty, not JSON, JSON without a required key
    writeFile(pathFor("00000000-0000-4000-8000-000000000007.json"), "");
    writeFile(pathFor("00000000-0000-4000-8000-000000000008.json"), "{not json");
    writeFile(pathFor("00000000-0000-4000-8000-000000000009.json"),
              R"({"id":"00000000-0000-4000-8000-000000000009","timestamp":1,"status":"error"})");

    // mismatch: a valid record stored under another record's id
    store(recordAt("00000000-0000-4000-8000-00000000000A", 3), "00000000-0000-4000-8000-00000000000B.json");

    const auto result = read();
    EXPECT_EQ(result.records, std::vector{good});
    EXPECT_EQ(result.diagnostics, (std::vector{
                                      diagnostic("journal.invalidRecord", invalidMessage, 3),
                                      diagnostic("journal.recordIDMismatch", mismatchMessage, 1),
                                      diagnostic("journal.unreadableRecord", unreadableMessage, 2),
                                      diagnostic("journal.unsafeRecord", unsafeMessage, 3),
                                  }));
}

TEST_F(VazozerJournalReaderTests, AFileOfExactlyTheCapIsStillRead) {
    // Read in full and refused only by decoding, unlike the file one byte longer above.
    const auto path = pathFor("00000000-0000-4000-8000-000000000001.json");
    writeFile(path, "");
    fs::resize_file(path, VazozerJournalReader::maximumRecordBytes);
    EXPECT_EQ(read().diagnostics, std::vector{diagnostic("journal.invalidRecord", invalidMessage, 1)});
}

TEST_F(VazozerJournalReaderTests, AFolderThatCannotBeReadWhollyIsAnError) {
    const auto file = temporary.path() / "file";
    writeFile(file, "x");
    const auto link = temporary.path() / "link";
    fs::create_directory_symlink(folder(), link);

    EXPECT_EQ(readErrorOf([&] { VazozerJournalReader().read(file); }), ReadError::Case::unsafeDirectory);
    EXPECT_EQ(readErrorOf([&] { VazozerJournalReader().read(link); }), ReadError::Case::unsafeDirectory);
    EXPECT_EQ(readErrorOf([&] { VazozerJournalReader().read(temporary.path() / "missing"); }),
              ReadError::Case::directoryUnavailable);

    // A link earlier in the path is followed.
    fs::create_directory(folder() / "inner");
    store(recordAt("00000000-0000-4000-8000-000000000001", 1), "inner/00000000-0000-4000-8000-000000000001.json");
    EXPECT_EQ(VazozerJournalReader().read(link / "inner").records.size(), 1u);
}

} // namespace
