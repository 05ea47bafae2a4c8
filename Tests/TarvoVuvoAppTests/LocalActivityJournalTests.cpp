#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Platform/Crypto.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityJournal.hpp"
#include "UnderstandingEngine/LocalVazozerIndexError.hpp"
#include "VazozerCore/VazozerJournal.hpp"
#include "VazozerCoreTests/TemporaryFolder.hpp"

namespace {

using namespace TarvoVuvoApp;
using namespace VazozerCore;
namespace fs = std::filesystem;
using Journal = LocalActivityJournal;
using ReadCase = Journal::ReadError::Case;

VazozerRecord recordAt(const Platform::UUID& id, double seconds, VazozerStatus status = VazozerStatus::unavailable,
                       std::optional<Platform::UUID> reference = std::nullopt) {
    return VazozerRecord{.id = id, .timestamp = Platform::Date::fromSecondsSince1970(seconds), .status = status, .referenceID = reference};
}

void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::optional<ReadCase> readErrorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const Journal::ReadError& error) {
        return error.kind();
    }
    return std::nullopt;
}

bool unsafeLocation(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const VazozerJournal::JournalError& error) {
        return error.kind() == VazozerJournal::JournalError::Case::unsafeLocation;
    }
    return false;
}

class LocalActivityJournalTests : public ::testing::Test {
protected:
    fs::path folder() const { return temporary.path() / "observations"; }
    void SetUp() override { fs::create_directory(folder()); }

    Platform::UUID write(const VazozerRecord& record) {
        writeFile(folder() / (record.id.uuidString() + ".json"), VazozerJournal::encode(record));
        return record.id;
    }
    // Rewrites in place and moves the modification time away, however coarse the file system's clock.
    void rewrite(const VazozerRecord& record) {
        const auto path = folder() / (record.id.uuidString() + ".json");
        const auto before = fs::last_write_time(path);
        write(record);
        fs::last_write_time(path, before - std::chrono::hours(1));
    }
    Platform::UUID writeAt(double seconds) { return write(recordAt(Platform::UUID::random(), seconds)); }

    TemporaryFolder temporary;
};

TEST_F(LocalActivityJournalTests, ScanAdmitsRecordFilesAndCountsEachRefusalUnderItsCode) {
    const auto good = writeAt(10);
    writeFile(folder() / "notes.json", "{}");
    writeFile(folder() / (".pending-" + Platform::UUID::random().uuidString()), "{}");
    writeFile(folder() / (Platform::UUID::random().uuidString() + ".JSON"), "{}");
    writeFile(folder() / (Platform::UUID::random().uuidString() + ".json"), "not json");
    writeFile(folder() / (Platform::UUID::random().uuidString() + ".json"),
              VazozerJournal::encode(recordAt(Platform::UUID::random(), 1)));
    fs::create_symlink(folder() / (good.uuidString() + ".json"), folder() / (Platform::UUID::random().uuidString() + ".json"));
    fs::create_directory(folder() / (Platform::UUID::random().uuidString() + ".json"));
    ASSERT_EQ(::mkfifo((folder() / (Platform::UUID::random().uuidString() + ".json")).c_str(), 0600), 0);

    Journal journal(folder(), 1 << 20, 8);
    const auto result = journal.scan({});

    ASSERT_EQ(result.entries.size(), 1u);
    const auto& entry = result.entries.at(good);
    EXPECT_EQ(entry.fileName(), good.uuidString() + ".json");
    EXPECT_EQ(entry.digest, Platform::sha256(VazozerJournal::encode(recordAt(good, 10))));
    const std::vector<VazozerDiagnostic> expected{
        {.code = "journal.invalidRecord", .message = "Some journal entries could not be decoded; source coverage is incomplete.", .count = 1},
        {.code = "journal.recordIDMismatch", .message = "Some journal entries do not match their filename IDs and were not admitted.", .count = 1},
        {.code = "journal.unsafeRecord", .message = "Some journal entries are symlinks or nonregular files and were not read.", .count = 3},
    };
    EXPECT_EQ(result.diagnostics, expected);
}

TEST_F(LocalActivityJournalTests, ANameRepeatedInAnotherLetterCaseIsSkippedWithADiagnostic) {
    const auto id = writeAt(5);
    std::string lower = id.uuidString();
    for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    fs::copy_file(folder() / (id.uuidString() + ".json"), folder() / (lower + ".json"));
    const auto other = writeAt(6);

    Journal journal(folder(), 0, 0);
    const auto result = journal.scan({});

    ASSERT_EQ(result.entries.size(), 2u);
    EXPECT_EQ(result.entries.at(id).fileName(), id.uuidString() + ".json");
    EXPECT_TRUE(result.entries.count(other));
    ASSERT_EQ(result.diagnostics.size(), 1u);
    EXPECT_EQ(result.diagnostics[0].code, Journal::duplicateRecordCode);
    EXPECT_EQ(result.diagnostics[0].count, 1);

    // Without the upper-case spelling the other one stands for the record, under its own name.
    fs::remove(folder() / (id.uuidString() + ".json"));
    Journal later(folder(), 0, 0);
    EXPECT_EQ(later.scan({}).entries.at(id).fileName(), lower + ".json");
    EXPECT_EQ(later.read(id, later.scan({}).entries.at(id)).record.id, id);
}

TEST_F(LocalActivityJournalTests, ARescanReadsOnlyFilesWhoseStampChanged) {
    const auto kept = writeAt(1);
    const auto rewritten = writeAt(2);
    Journal journal(folder(), 0, 0);
    const auto first = journal.scan({});
    EXPECT_EQ(journal.diskReadCount(), 2);

    // Same size, new content: the stamp's times tell it apart.
    rewrite(recordAt(rewritten, 3));
    const auto second = journal.scan(first.entries);
    EXPECT_EQ(journal.diskReadCount(), 3);
    EXPECT_EQ(second.entries.at(kept), first.entries.at(kept));
    EXPECT_EQ(second.entries.at(rewritten).timestamp, Platform::Date::fromSecondsSince1970(3));

    fs::remove(folder() / (kept.uuidString() + ".json"));
    EXPECT_FALSE(journal.scan(second.entries).entries.count(kept));
}

// Between the minute's full listings the listing follows the folder's notifications: files
// renamed into place (as the journal writes), renamed away, removed and written again.
TEST_F(LocalActivityJournalTests, RescansListFilesAddedRenamedAndRemovedBetweenThem) {
    const auto stays = writeAt(1);
    const auto leaves = writeAt(2);
    const auto returns = writeAt(3);
    Journal journal(folder(), 0, 0);
    auto entries = journal.scan({}).entries;
    ASSERT_EQ(entries.size(), 3u);

    const auto arrived = Platform::UUID::random();
    writeFile(folder() / ".pending-1", VazozerJournal::encode(recordAt(arrived, 4)));
    fs::rename(folder() / ".pending-1", folder() / (arrived.uuidString() + ".json"));
    fs::rename(folder() / (leaves.uuidString() + ".json"), folder() / "elsewhere");
    fs::remove(folder() / (returns.uuidString() + ".json"));
    auto scanned = journal.scan(entries);
    EXPECT_TRUE(scanned.diagnostics.empty());
    entries = scanned.entries;
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries.count(stays));
    EXPECT_TRUE(entries.count(arrived));

    write(recordAt(returns, 5));
    fs::remove(folder() / (arrived.uuidString() + ".json"));
    scanned = journal.scan(entries);
    EXPECT_TRUE(scanned.diagnostics.empty());
    entries = scanned.entries;
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries.count(stays));
    ASSERT_TRUE(entries.count(returns));
    EXPECT_EQ(entries.at(returns).timestamp, Platform::Date::fromSecondsSince1970(5));
    EXPECT_EQ(journal.scan(entries).entries, entries);
}

// A reader that follows the folder between full passes ends each scan where a reader listing it
// afresh would: the same entries and the same refusals, letter-case twins included.
TEST_F(LocalActivityJournalTests, RescansEndWhereAFreshListingWould) {
    const auto first = writeAt(1);
    const auto second = writeAt(2);
    const auto fixed = Platform::UUID::random();
    const auto name = [&](const Platform::UUID& id) { return folder() / (id.uuidString() + ".json"); };
    std::string lower = first.uuidString();
    for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    const std::vector<std::pair<std::string, std::function<void()>>> steps{
        {"an undecodable file", [&] { writeFile(name(fixed), "not json"); }},
        {"the file mended", [&] { write(recordAt(fixed, 3)); }},
        {"a letter-case twin", [&] { fs::copy_file(name(first), folder() / (lower + ".json")); }},
        {"the first spelling removed", [&] { fs::remove(name(first)); }},
        {"a link", [&] { fs::create_symlink(name(second), folder() / (Platform::UUID::random().uuidString() + ".json")); }},
        {"a file removed", [&] { fs::remove(name(second)); }},
        {"a file added", [&] { writeAt(4); }},
    };
    Journal journal(folder(), 0, 0);
    auto entries = journal.scan({}).entries;
    for (const auto& [step, change] : steps) {
        change();
        const auto followed = journal.scan(entries);
        Journal fresh(folder(), 0, 0);
        const auto listed = fresh.scan({});
        EXPECT_EQ(followed.entries, listed.entries) << step;
        EXPECT_EQ(followed.diagnostics, listed.diagnostics) << step;
        entries = followed.entries;
    }
    EXPECT_EQ(entries.size(), 3u);
}

// A file with another link outside the folder can change without the folder hearing of it, so
// every scan looks at it again.
TEST_F(LocalActivityJournalTests, AFileChangedThroughAnotherLinkIsReadAgainByTheNextScan) {
    const auto id = writeAt(1);
    const auto other = temporary.path() / "elsewhere.json";
    fs::create_hard_link(folder() / (id.uuidString() + ".json"), other);
    Journal journal(folder(), 0, 0);
    auto entries = journal.scan({}).entries;

    std::ofstream(other, std::ios::binary | std::ios::trunc) << VazozerJournal::encode(recordAt(id, 7));
    fs::last_write_time(other, fs::last_write_time(other) - std::chrono::hours(1));
    entries = journal.scan(entries).entries;
    ASSERT_TRUE(entries.count(id));
    EXPECT_EQ(entries.at(id).timestamp, Platform::Date::fromSecondsSince1970(7));
}

TEST_F(LocalActivityJournalTests, AReplacedFolderFailsEveryOperation) {
    const auto id = writeAt(1);
    Journal journal(folder(), 1 << 20, 8);
    const auto entries = journal.scan({}).entries;

    fs::rename(folder(), temporary.path() / "moved");
    fs::create_directory(folder());
    EXPECT_TRUE(unsafeLocation([&] { journal.validate(); }));
    EXPECT_TRUE(unsafeLocation([&] { journal.scan({}); }));
    EXPECT_TRUE(unsafeLocation([&] { journal.read(id, std::nullopt); }));
    EXPECT_TRUE(unsafeLocation([&] { journal.validate(entries); }));
    EXPECT_TRUE(unsafeLocation([&] { journal.forEachContext(entries, std::nullopt, 64, 1, [](const auto&) {}); }));

    // A link to the original folder is no better.
    fs::remove(folder());
    fs::create_directory_symlink(temporary.path() / "moved", folder());
    EXPECT_TRUE(unsafeLocation([&] { journal.validate(); }));
    EXPECT_TRUE(unsafeLocation([&] { Journal(folder(), 0, 0); }));
}

TEST_F(LocalActivityJournalTests, VerifiedReadsRefuseAFileRewrittenSinceItsEntryEvenWhenCached) {
    const auto id = writeAt(1);
    Journal journal(folder(), 1 << 20, 8);
    const auto entry = journal.scan({}).entries.at(id);

    EXPECT_EQ(journal.read(id, entry).record.timestamp, Platform::Date::fromSecondsSince1970(1));
    const auto reads = journal.diskReadCount();
    EXPECT_EQ(journal.read(id, entry).entry, entry);
    EXPECT_EQ(journal.diskReadCount(), reads) << "the second read is a cache hit";

    rewrite(recordAt(id, 2));
    EXPECT_EQ(readErrorOf([&] { journal.read(id, entry); }), ReadCase::changed);
    EXPECT_EQ(journal.read(id, std::nullopt).record.timestamp, Platform::Date::fromSecondsSince1970(2));

    const auto stranger = Platform::UUID::random();
    writeFile(folder() / (stranger.uuidString() + ".json"), VazozerJournal::encode(recordAt(Platform::UUID::random(), 1)));
    EXPECT_EQ(readErrorOf([&] { journal.read(stranger, std::nullopt); }), ReadCase::idMismatch);
}

TEST_F(LocalActivityJournalTests, TheReadCacheEvictsTheLeastRecentlyUsedAndSkipsFilesAboveItsByteLimit) {
    std::vector<Platform::UUID> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(writeAt(i));
    Journal journal(folder(), 1 << 20, 2);
    journal.read(ids[0], std::nullopt);
    journal.read(ids[1], std::nullopt);
    journal.read(ids[0], std::nullopt); // ids[1] is now the oldest
    journal.read(ids[2], std::nullopt);
    EXPECT_EQ(journal.cachedEntryCount(), 2);
    const auto reads = journal.diskReadCount();
    journal.read(ids[0], std::nullopt);
    EXPECT_EQ(journal.diskReadCount(), reads);
    journal.read(ids[1], std::nullopt);
    EXPECT_EQ(journal.diskReadCount(), reads + 1);

    Journal tiny(folder(), 10, 8);
    tiny.read(ids[0], std::nullopt);
    tiny.read(ids[0], std::nullopt);
    EXPECT_EQ(tiny.diskReadCount(), 2);
    EXPECT_EQ(tiny.cachedEntryCount(), 0);
}

// Records of one text block of `length` bytes, or of `blocks` one-letter blocks: small files whose
// decoded form is larger than the file.
VazozerRecord textRecord(double seconds, std::size_t length, int blocks = 1) {
    auto record = recordAt(Platform::UUID::random(), seconds, VazozerStatus::captured);
    record.snapshot = VazozerSnapshot{.source = VazozerSource{.processID = 1, .appName = "Text", .windowID = "1"}, .isComplete = true};
    for (int i = 0; i < blocks; ++i)
        record.snapshot->blocks.push_back(TextBlock{.id = std::to_string(i), .text = blocks == 1 ? std::string(length, 'x') : "y"});
    return record;
}

TEST_F(LocalActivityJournalTests, TheReadCacheByteBoundEvictsTheOldestAndCountsDecodedBytes) {
    std::vector<VazozerRecord> records;
    for (int i = 0; i < 4; ++i) records.push_back(textRecord(i, 20'000));
    for (const auto& record : records) write(record);
    // Room for two of the four by bytes, not by entries.
    Journal journal(folder(), 50'000, 100);
    for (const auto& record : records) EXPECT_EQ(journal.read(record.id, std::nullopt).record, record);
    EXPECT_EQ(journal.cachedEntryCount(), 2);
    EXPECT_LE(journal.cachedByteCount(), 50'000);
    EXPECT_GE(journal.cachedByteCount(), 40'000);
    const auto reads = journal.diskReadCount();
    EXPECT_EQ(journal.read(records[3].id, std::nullopt).record, records[3]);
    EXPECT_EQ(journal.read(records[2].id, std::nullopt).record, records[2]);
    EXPECT_EQ(journal.diskReadCount(), reads) << "the two newest are served from the cache";
    EXPECT_EQ(journal.read(records[0].id, std::nullopt).record, records[0]);
    EXPECT_EQ(journal.diskReadCount(), reads + 1) << "the oldest was dropped";
    EXPECT_EQ(journal.cachedEntryCount(), 2);

    // Many tiny blocks take more memory than their file: the bound is on the larger figure.
    const auto tiny = textRecord(10, 0, 2'000);
    write(tiny);
    const auto fileSize = std::int64_t(fs::file_size(folder() / (tiny.id.uuidString() + ".json")));
    Journal roomy(folder(), 1 << 24, 8);
    roomy.read(tiny.id, std::nullopt);
    EXPECT_GT(roomy.cachedByteCount(), fileSize);
    Journal tight(folder(), fileSize, 8);
    EXPECT_EQ(tight.read(tiny.id, std::nullopt).record, tiny);
    EXPECT_EQ(tight.cachedEntryCount(), 0) << "its file fits the bound, its decoded form does not";
}

Journal::Entry entryOf(const VazozerRecord& record, std::int64_t size = 100) {
    return Journal::Entry{.id = record.id, .timestamp = record.timestamp, .status = record.status, .referenceID = record.referenceID,
                          .hasSnapshot = record.snapshot.has_value(), .name = record.id.uuidString() + ".json",
                          .stamp = {.size = size}};
}

TEST(LocalActivityJournalBatches, RequiredIDsFollowReferenceChainsOnceAndStopAtMissingRecords) {
    const auto a = Platform::UUID::random(), b = Platform::UUID::random(), c = Platform::UUID::random();
    const auto missing = Platform::UUID::random();
    Journal::Entries entries;
    entries[a] = entryOf(recordAt(a, 1, VazozerStatus::unchanged, b));
    entries[b] = entryOf(recordAt(b, 2, VazozerStatus::unchanged, a)); // a loop
    entries[c] = entryOf(recordAt(c, 3, VazozerStatus::unchanged, missing));

    EXPECT_EQ(Journal::requiredIDs({a}, entries), (std::unordered_set<Platform::UUID>{a, b}));
    EXPECT_EQ(Journal::requiredIDs({c}, entries), (std::unordered_set<Platform::UUID>{c}));
    EXPECT_TRUE(Journal::requiredIDs({missing}, entries).empty());
}

TEST(LocalActivityJournalBatches, BatchesAreBoundedByCountAndBytesAndKeepTimelineOrder) {
    Journal::Entries entries;
    std::vector<Platform::UUID> order;
    for (int i = 0; i < 130; ++i) {
        const auto id = Platform::UUID::random();
        entries[id] = entryOf(recordAt(id, 1000 - i));
        order.insert(order.begin(), id);
    }
    const auto nan = Platform::UUID::random();
    entries[nan] = entryOf(recordAt(nan, NAN));

    const auto batches = Journal::selectedBatches(entries, std::nullopt, 64);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].size(), 64u);
    EXPECT_EQ(batches[1].size(), 64u);
    EXPECT_EQ(batches[2].size(), 2u);
    std::vector<Platform::UUID> flat;
    for (const auto& batch : batches) flat.insert(flat.end(), batch.begin(), batch.end());
    EXPECT_EQ(flat, order);

    EXPECT_EQ(Journal::selectedBatches(entries, std::nullopt, 0).size(), 130u);
    EXPECT_TRUE(Journal::selectedBatches(entries, std::unordered_set<Platform::UUID>{Platform::UUID::random()}, 64).empty());

    // Bytes: a huge entry stands alone; exactly the limit is allowed.
    Journal::Entries sized;
    const auto small = Platform::UUID::random(), huge = Platform::UUID::random(), fill = Platform::UUID::random();
    sized[small] = entryOf(recordAt(small, 1), 1);
    sized[huge] = entryOf(recordAt(huge, 2), Journal::batchByteLimit + 1);
    sized[fill] = entryOf(recordAt(fill, 3), Journal::batchByteLimit - 1);
    const auto bySize = Journal::selectedBatches(sized, std::nullopt, 64);
    EXPECT_EQ(bySize, (std::vector<std::vector<Platform::UUID>>{{small}, {huge}, {fill}}));
    sized.erase(huge);
    EXPECT_EQ(Journal::selectedBatches(sized, std::nullopt, 64), (std::vector<std::vector<Platform::UUID>>{{small, fill}}));
}

TEST_F(LocalActivityJournalTests, ContextsCoverEachSelectedRecordOnceWithReferencedRecordsOnlyForResolution) {
    const auto base = write(recordAt(Platform::UUID::random(), 1, VazozerStatus::captured));
    std::vector<Platform::UUID> later;
    for (int i = 0; i < 5; ++i) later.push_back(write(recordAt(Platform::UUID::random(), 2 + i, VazozerStatus::unchanged, base)));
    Journal journal(folder(), 1 << 20, 16);
    const auto entries = journal.scan({}).entries;

    std::vector<Platform::UUID> seen;
    journal.forEachContext(entries, std::unordered_set<Platform::UUID>(later.begin(), later.end()), 2, 1,
                           [&](const UnderstandingCore::SessionContext& context) {
                               for (const auto& observation : context.observations) seen.push_back(observation.id);
                           });
    EXPECT_EQ(seen, later);

    int calls = 0;
    journal.forEachContext(entries, std::unordered_set<Platform::UUID>{}, 64, 1, [&](const auto&) { ++calls; });
    EXPECT_EQ(calls, 0);
}

} // namespace
