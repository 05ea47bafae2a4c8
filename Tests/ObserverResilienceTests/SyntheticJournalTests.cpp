#include "ObserverResilience/FileDigests.hpp"
#include "ObserverResilience/SplitMix64.hpp"
#include "ObserverResilience/SyntheticJournalCommand.hpp"
#include "ObserverResilience/SyntheticJournalFixture.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ObserverResilience/BenchJSON.hpp"
#include "Platform/Text.hpp"
#include "VazozerCore/VazozerJournal.hpp"
#include "VazozerCoreTests/TemporaryFolder.hpp"

namespace {

namespace Fixture = ObserverResilience::SyntheticJournalFixture;
namespace FileDigests = ObserverResilience::FileDigests;
using ObserverResilience::SplitMix64;
using ObserverResilience::SyntheticJournalPlan;
using ObserverResilience::SyntheticJournalSummary;
using Platform::Date;
using VazozerCore::TextBlock;
using VazozerCore::TextKind;
using VazozerCore::TextVisibility;
using VazozerCore::VazozerJournal;
using VazozerCore::VazozerRecord;
using VazozerCore::VazozerStatus;

constexpr const char* emptySHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::uint64_t gamma = 0x9E3779B97F4A7C15ULL;

// 2024-01-01 09:00:00.2504 UTC: a start with a fraction of a millisecond, which the generator drops.
const Date goldenStart = Date::fromSecondsSince1970(1704099600.2504);
const SyntheticJournalPlan goldenPlan(6, 24, goldenStart);
// Every status, an empty editing field, a credential line and an NFD text in 24 records.
constexpr std::string_view goldenSummaryJSON =
    R"({"captured":17,"emptyEditingFields":1,"error":1,"excluded":1,"firstTimestamp":1704099600250,)"
    R"("journalDigest":"cfc9fd488847dffeb2cb6c36eaeeb92891f1e9672b25319d9c18cb17f91e7146",)"
    R"("lastTimestamp":1704100126275,"nfdTexts":1,"records":24,"secretFields":1,"unavailable":3,"unchanged":2})";

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// ---- SplitMix64 -------------------------------------------------------------------------------

TEST(SyntheticSplitMix64Test, SeedZeroGivesTheReferenceOutputs) {
    SplitMix64 generator(0);
    EXPECT_EQ(generator.vuvo(), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(generator.vuvo(), 0x6E789E6AA1B965F4ULL);
    EXPECT_EQ(generator.vuvo(), 0x06C45D188009454FULL);
    EXPECT_EQ(generator.vuvo(), 0xF88BB8A8724C81ECULL);

    // Bytes of the first two outputs, least significant first, version and variant forced.
    SplitMix64 fresh(0);
    EXPECT_EQ(fresh.uuid().uuidString(), "AFCD1D7B-39A8-40E2-B465-B9A16A9E786E");
    EXPECT_EQ(fresh.state, 2 * gamma);
}

TEST(SyntheticSplitMix64Test, BoundsAndChancesTakeExactlyOneStep) {
    // The first output of seed 0 is 16294208416658607535: 35 modulo 100, 1 modulo 6.
    const struct {
        const char* label;
        std::int64_t (*draw)(SplitMix64&);
        std::int64_t expected;
    } cases[] = {
        {"below(100)", [](SplitMix64& g) { return g.below(100); }, 35},
        {"below(6)", [](SplitMix64& g) { return g.below(6); }, 1},
        {"below(1)", [](SplitMix64& g) { return g.below(1); }, 0},
        {"below(0)", [](SplitMix64& g) { return g.below(0); }, 0},
        {"below(-3)", [](SplitMix64& g) { return g.below(-3); }, 0},
        {"chance(0)", [](SplitMix64& g) { return std::int64_t{g.chance(0)}; }, 0},
        {"chance(-5)", [](SplitMix64& g) { return std::int64_t{g.chance(-5)}; }, 0},
        {"chance(35), roll 35", [](SplitMix64& g) { return std::int64_t{g.chance(35)}; }, 0},
        {"chance(36), roll 35", [](SplitMix64& g) { return std::int64_t{g.chance(36)}; }, 1},
        {"chance(100)", [](SplitMix64& g) { return std::int64_t{g.chance(100)}; }, 1},
        {"chance(250)", [](SplitMix64& g) { return std::int64_t{g.chance(250)}; }, 1},
    };
    for (const auto& c : cases) {
        SplitMix64 generator(0);
        EXPECT_EQ(c.draw(generator), c.expected) << c.label;
        EXPECT_EQ(generator.state, gamma) << c.label;
    }
}

// ---- Records ----------------------------------------------------------------------------------

TEST(SyntheticJournalTest, FixedTextsHaveTheirExactForms) {
    EXPECT_EQ(Fixture::nfdText.size(), 41u);
    EXPECT_EQ(Platform::Text::unicodeScalarCount(Fixture::nfdText), 40u);
    EXPECT_NE(Fixture::nfdText, Platform::Text::nfc(Fixture::nfdText)); // stays decomposed in the source
    EXPECT_EQ(Platform::Text::unicodeScalarCount(Fixture::readingTexts[5]), 260u);
    EXPECT_EQ(Fixture::readingTexts[3], "Delta line\r\nwith CRLF and emoji \xF0\x9F\xA7\xAA.");
    EXPECT_EQ(Fixture::readingTexts[1], Platform::Text::nfc(Fixture::readingTexts[1]));

    const std::string_view marker = SyntheticJournalPlan::secretMarker;
    EXPECT_EQ(marker.size(), 24u);
    for (char c : marker) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << marker;
}

TEST(SyntheticJournalTest, FirstRecordHasGoldenBytes) {
    const auto records = Fixture::records(SyntheticJournalPlan(7, 1, Date::fromSecondsSince1970(1704099600)));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(VazozerJournal::encode(records[0]),
              R"({"diagnostics":[],"id":"022AB1BA-8040-48E6-8B29-3E6770EB3A95","snapshot":{"blocks":[)"
              R"({"attribute":"AXValue","id":"0\/1\/1.AXValue","isFocused":false,"kind":"reading",)"
              R"("parentPath":"0\/1","role":"AXStaticText","text":"Zeta long paragraph )"
              R"(lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem )"
              R"(lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem )"
              R"(lorem lorem lorem lorem lorem lorem lorem lorem ",)"
              R"("visibility":"offscreen"},{"attribute":"AXTitle","id":"0\/1\/2.AXTitle","isFocused":false,)"
              R"("kind":"label","parentPath":"0\/1","role":"AXStaticText","text":"Brouillon",)"
              R"("visibility":"intersectsViewport"},{"attribute":"AXValue","id":"0\/1\/3.AXValue","isFocused":false,)"
              R"("kind":"editing","parentPath":"0\/1","role":"AXTextArea",)"
              R"("text":"Brouillon 344 rédigé dans le champ synthétique","visibility":"intersectsViewport"}],)"
              R"("diagnostics":[],"finishedAt":1704099600000,"isComplete":true,"nodesVisited":13,"source":{)"
              R"("appName":"Fixture Browser","bundleID":"test.fixture.browser","documentTitle":"Document 4",)"
              R"("documentURL":"https:\/\/example.com\/page-4","processID":100,"windowID":"window-0",)"
              R"("windowTitle":"Fixture Browser title 4"},"startedAt":1704099599950},"status":"captured",)"
              R"("timestamp":1704099600000})");
}

TEST(SyntheticJournalTest, SamePlanGivesSameRecordsAndOtherSeedsDiffer) {
    const SyntheticJournalPlan plan(42, 60, goldenStart);
    const auto first = Fixture::records(plan);
    const auto second = Fixture::records(plan);
    ASSERT_EQ(first.size(), 60u);
    ASSERT_EQ(second.size(), first.size());
    for (std::size_t index = 0; index < first.size(); ++index) {
        EXPECT_EQ(VazozerJournal::encode(first[index]), VazozerJournal::encode(second[index])) << index;
    }

    const auto other = Fixture::records(SyntheticJournalPlan(43, 60, goldenStart));
    EXPECT_NE(other[0].id, first[0].id);
    EXPECT_TRUE(Fixture::records(SyntheticJournalPlan(42, 0, goldenStart)).empty());
}

// The shape every generated record keeps, over many seeds.
TEST(SyntheticJournalTest, RecordsKeepTheirShapeAndReferences) {
    std::map<VazozerStatus, int> statuses;
    int nfdBlocks = 0, credentialBlocks = 0, emptyEditing = 0, incomplete = 0;
    for (std::uint64_t seed = 0; seed < 40; ++seed) {
        const auto records = Fixture::records(SyntheticJournalPlan(seed, 80, goldenStart));
        ASSERT_EQ(records.size(), 80u);
        EXPECT_NE(records[0].status, VazozerStatus::unchanged) << seed;
        EXPECT_EQ(records[0].timestamp, Date::fromMillisecondsSince1970(1704099600250));

        // Window key ("<processID>/<windowTitle>") of every captured record seen so far.
        std::map<Platform::UUID, std::string> capturedWindows;
        std::map<std::string, Platform::UUID> lastCaptured;
        for (std::size_t index = 0; index < records.size(); ++index) {
            const auto& record = records[index];
            const auto where = "seed " + std::to_string(seed) + " record " + std::to_string(index);
            ++statuses[record.status];
            if (index > 0) {
                const double step = record.timestamp.millisecondsSince1970() -
                                    records[index - 1].timestamp.millisecondsSince1970();
                EXPECT_GE(step, 1999.99) << where;
                EXPECT_LT(step, 4000000.01) << where;
            }
            EXPECT_EQ(record.snapshot.has_value(), record.status == VazozerStatus::captured) << where;
            EXPECT_EQ(record.referenceID.has_value(), record.status == VazozerStatus::unchanged) << where;
            EXPECT_EQ(record.diagnostics.size(), record.status == VazozerStatus::captured ||
                                                         record.status == VazozerStatus::unchanged
                                                     ? 0u
                                                     : 1u)
                << where;
            if (record.status == VazozerStatus::unchanged) {
                // Refers to the last earlier captured record of its window, never to a later one.
                ASSERT_TRUE(capturedWindows.contains(*record.referenceID)) << where;
                EXPECT_EQ(lastCaptured.at(capturedWindows.at(*record.referenceID)), *record.referenceID) << where;
            }
            if (!record.snapshot) continue;

            const auto& snapshot = *record.snapshot;
            const auto& source = snapshot.source;
            const int app = source.processID - 100;
            ASSERT_TRUE(app >= 0 && app <= 2) << where;
            EXPECT_EQ(source.windowID, "window-" + std::to_string(app)) << where;
            EXPECT_EQ(source.documentURL.has_value(), app != 1) << where;
            EXPECT_EQ(source.documentTitle.has_value(), app != 1) << where;
            const std::string windowKey = std::to_string(source.processID) + "/" + source.windowTitle.value_or("");
            capturedWindows[record.id] = windowKey;
            lastCaptured[windowKey] = record.id;

            EXPECT_EQ(snapshot.startedAt, record.timestamp.addingSeconds(-0.05)) << where;
            EXPECT_EQ(snapshot.finishedAt, record.timestamp) << where;
            EXPECT_EQ(snapshot.nodesVisited, static_cast<std::int64_t>(snapshot.blocks.size()) + 10) << where;
            incomplete += snapshot.isComplete ? 0 : 1;
            ASSERT_GE(snapshot.blocks.size(), 1u) << where;
            ASSERT_LE(snapshot.blocks.size(), 6u) << where;
            for (std::size_t number = 1; number <= snapshot.blocks.size(); ++number) {
                const auto& block = snapshot.blocks[number - 1];
                EXPECT_EQ(block.id, "0/1/" + std::to_string(number) + "." + block.attribute) << where;
                EXPECT_EQ(block.parentPath, "0/1") << where;
                if (block.text == Fixture::nfdText) ++nfdBlocks;
                if (block.kind == TextKind::editing && block.text.empty()) ++emptyEditing;
                if (block.role == "AXTextField") {
                    ++credentialBlocks;
                    EXPECT_EQ(number, snapshot.blocks.size()) << where;
                    EXPECT_EQ(block.text, "api_key = " + std::string(SyntheticJournalPlan::secretMarker)) << where;
                }
                if (block.kind == TextKind::label) {
                    ASSERT_LT(number, snapshot.blocks.size()) << where;
                    EXPECT_EQ(snapshot.blocks[number].kind, TextKind::editing) << where;
                    EXPECT_EQ(snapshot.blocks[number].role, "AXTextArea") << where;
                }
            }
        }
    }
    // The planted cases all occur.
    for (auto status : {VazozerStatus::captured, VazozerStatus::unchanged, VazozerStatus::excluded,
                        VazozerStatus::unavailable, VazozerStatus::error}) {
        EXPECT_GT(statuses[status], 0) << VazozerCore::toString(status);
    }
    EXPECT_GT(nfdBlocks, 0);
    EXPECT_GT(credentialBlocks, 0);
    EXPECT_GT(emptyEditing, 0);
    EXPECT_GT(incomplete, 0);
}

TEST(SyntheticJournalTest, PlansOutsideTheLimitsAreRefused) {
    const Date nearTheEnd = Date::fromSecondsSince1970(9223372036854774.0);
    const struct {
        const char* label;
        SyntheticJournalPlan plan;
    } cases[] = {
        {"negative count", {1, -1, goldenStart}},
        {"start not finite", {1, 1, Date::fromSecondsSince1970(std::numeric_limits<double>::quiet_NaN())}},
        {"start infinite", {1, 1, Date::fromSecondsSince1970(-std::numeric_limits<double>::infinity())}},
        {"start beyond 64-bit milliseconds", {1, 1, Date::fromSecondsSince1970(1e17)}},
        // 2^63 - 2048 milliseconds: the first record fits; seed 1's second step is 2739 ms.
        {"running time overflows", {1, 2, nearTheEnd}},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(Fixture::records(c.plan), Platform::Error) << c.label;
    }
    EXPECT_EQ(Fixture::records({1, 1, nearTheEnd}).size(), 1u);
}

// ---- Summary ----------------------------------------------------------------------------------

TEST(SyntheticJournalTest, TallyCountsPlantedBlocksByTheirTexts) {
    const std::string marker(SyntheticJournalPlan::secretMarker);
    const auto blockOf = [](TextKind kind, std::string text) {
        return TextBlock{"0/1/1.AXValue", std::move(text), kind, "AXStaticText", "AXValue", "0/1",
                         TextVisibility::unknown, false};
    };
    VazozerRecord captured;
    captured.status = VazozerStatus::captured;
    captured.timestamp = Date::fromSecondsSince1970(10);
    captured.snapshot.emplace();
    captured.snapshot->blocks = {
        blockOf(TextKind::reading, std::string(Fixture::nfdText)),
        blockOf(TextKind::reading, Platform::Text::nfc(Fixture::nfdText)), // recomposed: still the same text
        blockOf(TextKind::reading, std::string(Fixture::readingTexts[1])), // "... in NFC.": another text
        blockOf(TextKind::editing, ""),
        blockOf(TextKind::reading, ""),                                    // empty but not an editing field
        blockOf(TextKind::label, "see " + marker + " here"),
        blockOf(TextKind::editing, marker.substr(1)),                      // part of the marker only
    };
    VazozerRecord excluded;
    excluded.status = VazozerStatus::excluded;
    excluded.timestamp = Date::fromSecondsSince1970(20);

    SyntheticJournalSummary summary;
    summary.tally(captured);
    summary.tally(excluded);
    EXPECT_EQ(summary.records, 2);
    EXPECT_EQ(summary.captured, 1);
    EXPECT_EQ(summary.excluded, 1);
    EXPECT_EQ(summary.nfdTexts, 2);
    EXPECT_EQ(summary.emptyEditingFields, 1);
    EXPECT_EQ(summary.secretFields, 1);
    EXPECT_EQ(summary.firstTimestamp, Date::fromSecondsSince1970(10));
    EXPECT_EQ(summary.lastTimestamp, Date::fromSecondsSince1970(20));
}

TEST(SyntheticJournalTest, SummaryAndPlanJSON) {
    namespace BenchJSON = ObserverResilience::BenchJSON;
    EXPECT_EQ(BenchJSON::encode(SyntheticJournalSummary{}),
              R"({"captured":0,"emptyEditingFields":0,"error":0,"excluded":0,"journalDigest":"","nfdTexts":0,)"
              R"("records":0,"secretFields":0,"unavailable":0,"unchanged":0})");

    const auto golden = BenchJSON::decode<SyntheticJournalSummary>(goldenSummaryJSON);
    EXPECT_EQ(BenchJSON::encode(golden), goldenSummaryJSON);
    // Unknown keys are ignored; timestamps may be missing; a required count may not.
    const auto lenient = BenchJSON::decode<SyntheticJournalSummary>(
        R"({"captured":0,"emptyEditingFields":0,"error":0,"excluded":0,"journalDigest":"x","nfdTexts":0,)"
        R"("records":0,"secretFields":0,"unavailable":0,"unchanged":0,"firstTimestamp":null,"extra":[1]})");
    EXPECT_FALSE(lenient.firstTimestamp.has_value());
    EXPECT_EQ(lenient.journalDigest, "x");
    EXPECT_THROW(BenchJSON::decode<SyntheticJournalSummary>(R"({"records":0,"journalDigest":""})"),
                 Platform::JSON::DecodingError);

    // The whole unsigned range of the seed survives a round trip.
    const SyntheticJournalPlan plan(std::numeric_limits<std::uint64_t>::max(), 3, goldenStart);
    const auto planJSON = BenchJSON::encode(plan);
    EXPECT_EQ(planJSON, R"({"observations":3,"seed":18446744073709551615,"startAt":1704099600250.4001})");
    EXPECT_EQ(BenchJSON::decode<SyntheticJournalPlan>(planJSON), plan);
    EXPECT_EQ(BenchJSON::decode<SyntheticJournalPlan>(R"({"seed":1,"observations":2,"startAt":0,"note":"x"})"),
              SyntheticJournalPlan(1, 2, Date{}));
    EXPECT_THROW(BenchJSON::decode<SyntheticJournalPlan>(R"({"seed":1,"startAt":0})"), Platform::JSON::DecodingError);
}

// ---- Writing ----------------------------------------------------------------------------------

TEST(SyntheticJournalTest, GoldenPlanWritesTheSameBytesIntoTwoFolders) {
    TemporaryFolder root;
    const auto first = root.path() / "first";
    const auto second = root.path() / "nested" / "missing" / "second"; // created with its parents

    const auto summaryA = Fixture::write(goldenPlan, first);
    const auto summaryB = Fixture::write(goldenPlan, second);
    EXPECT_EQ(ObserverResilience::BenchJSON::encode(summaryA), goldenSummaryJSON);
    EXPECT_EQ(summaryA, summaryB);

    const auto filesA = FileDigests::of(first);
    EXPECT_EQ(filesA, FileDigests::of(second));
    EXPECT_EQ(filesA.size(), 24u);
    for (const auto& record : Fixture::records(goldenPlan)) {
        EXPECT_TRUE(filesA.contains(record.id.uuidString() + ".json"));
    }
    struct stat info {};
    ASSERT_EQ(::stat(second.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Counts agree with the records, and the first time is the start cut to the millisecond.
    EXPECT_EQ(summaryA.records,
              summaryA.captured + summaryA.unchanged + summaryA.excluded + summaryA.unavailable + summaryA.error);
    EXPECT_EQ(summaryA.firstTimestamp, Date::fromMillisecondsSince1970(1704099600250));

    const auto otherSeed = Fixture::write(SyntheticJournalPlan(5, 24, goldenStart), root.path() / "other");
    EXPECT_NE(otherSeed.journalDigest, summaryA.journalDigest);
}

TEST(SyntheticJournalTest, EmptyPlanStillOpensTheFolder) {
    TemporaryFolder root;
    const auto folder = root.path() / "new" / "journal";
    const auto summary = Fixture::write(SyntheticJournalPlan(9, 0, goldenStart), folder);

    SyntheticJournalSummary expected;
    expected.journalDigest = emptySHA256;
    EXPECT_EQ(summary, expected);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(SyntheticJournalTest, SecondWriteIntoTheSameFolderFailsOnItsFirstRecord) {
    TemporaryFolder root;
    const SyntheticJournalPlan plan(3, 5, goldenStart);
    const auto summary = Fixture::write(plan, root.path());
    const auto before = FileDigests::of(root.path());
    try {
        Fixture::write(plan, root.path());
        FAIL() << "a second write succeeded";
    } catch (const VazozerJournal::JournalError& error) {
        EXPECT_EQ(error.kind(), VazozerJournal::JournalError::Case::alreadyExists);
    }
    EXPECT_EQ(FileDigests::of(root.path()), before);
    EXPECT_EQ(FileDigests::combined(root.path()), summary.journalDigest);
}

TEST(SyntheticJournalTest, UnsafeFolderIsRefusedBeforeWriting) {
    TemporaryFolder root;
    writeFile(root.path() / "file", "x");
    std::filesystem::create_directory(root.path() / "real");
    std::filesystem::create_directory_symlink(root.path() / "real", root.path() / "link");
    for (const char* name : {"file", "link"}) {
        try {
            Fixture::write(goldenPlan, root.path() / name);
            FAIL() << name;
        } catch (const VazozerJournal::JournalError& error) {
            EXPECT_EQ(error.kind(), VazozerJournal::JournalError::Case::unsafeLocation) << name;
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(root.path() / "real"));
}

// ---- Folder digests ---------------------------------------------------------------------------

TEST(SyntheticFileDigestsTest, KeysAndCombinedDigest) {
    TemporaryFolder root;
    std::filesystem::create_directory(root.path() / "a");
    writeFile(root.path() / "a" / "c", "");
    writeFile(root.path() / "b.txt", "x");

    const std::map<std::string, std::string> expected = {
        {"a/c", emptySHA256},
        {"b.txt", "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881"},
    };
    EXPECT_EQ(FileDigests::of(root.path()), expected);
    // SHA-256 of "a/c:<digest>\nb.txt:<digest>".
    EXPECT_EQ(FileDigests::combined(root.path()), "4ad1cb31f5e2dd57a206573b3905284b46ddff0937a850bbea9d4691d8ace23a");
    EXPECT_EQ(FileDigests::combined(root.path() / "a" / ".." / "."), FileDigests::combined(root.path()));

    EXPECT_EQ(FileDigests::of(root.path() / "missing"), (std::map<std::string, std::string>{}));
    EXPECT_EQ(FileDigests::combined(root.path() / "missing"), emptySHA256);
}

TEST(SyntheticFileDigestsTest, OnlyRegularFileContentsCount) {
    TemporaryFolder root;
    const auto folder = root.path() / "journal";
    std::filesystem::create_directory(folder);
    writeFile(folder / "one.json", "{\"a\":1}");
    writeFile(folder / "two.json", "{\"b\":2}");
    const auto original = FileDigests::combined(folder);

    // The same files created in the other order, in another folder.
    const auto reversed = root.path() / "reversed";
    std::filesystem::create_directory(reversed);
    writeFile(reversed / "two.json", "{\"b\":2}");
    writeFile(reversed / "one.json", "{\"a\":1}");
    EXPECT_EQ(FileDigests::combined(reversed), original);

    std::filesystem::create_directory(folder / "empty");
    std::filesystem::create_symlink(folder / "one.json", folder / "link.json");
    std::filesystem::create_directory_symlink(reversed, folder / "linked-folder");
    writeFile(root.path() / "outside", "x");
    std::filesystem::create_symlink(root.path() / "outside", folder / "empty" / "dangling-or-not");
    EXPECT_EQ(FileDigests::combined(folder), original) << "links and empty folders add nothing";

    writeFile(folder / ".hidden", "");
    const auto withHidden = FileDigests::combined(folder);
    EXPECT_NE(withHidden, original);

    writeFile(folder / "one.json", "{\"a\":2}");
    EXPECT_NE(FileDigests::combined(folder), withHidden) << "one changed byte";
}

TEST(SyntheticFileDigestsTest, UnreadableFileIsAnError) {
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
    TemporaryFolder root;
    writeFile(root.path() / "secret", "x");
    std::filesystem::permissions(root.path() / "secret", std::filesystem::perms::none);
    EXPECT_THROW(FileDigests::combined(root.path()), Platform::SystemError);
}

// ---- Command ----------------------------------------------------------------------------------

struct CommandResult {
    int status;
    std::string out;
    std::string err;
};

CommandResult runCommand(const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    const int status = ObserverResilience::SyntheticJournalCommand::run(arguments, out, err);
    return {status, out.str(), err.str()};
}

TEST(SyntheticJournalCommandTest, PrintsTheSummaryOfTheWrittenJournal) {
    TemporaryFolder root;
    const auto folder = (root.path() / "out").string();
    const auto result = runCommand({"--seed", "6", "--observations=24", "--start-at", "2024-01-01T09:00:00.250Z",
                                    "--output", folder});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, std::string(goldenSummaryJSON) + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(FileDigests::of(folder).size(), 24u);

    // Writing the same plan again finds its first record already there.
    const auto again = runCommand({"--output", folder, "--start-at=2024-01-01T09:00:00.250Z", "--seed=6",
                                   "--observations", "24"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "tarvo-synthetic-journal: a record of this plan already exists in the output folder\n");
}

TEST(SyntheticJournalCommandTest, RefusalsExitOneWithOneLine) {
    TemporaryFolder root;
    writeFile(root.path() / "file", "x");
    const std::string folder = (root.path() / "out").string();
    const std::string start = "2024-01-01T09:00:00Z";
    const struct {
        std::vector<std::string> arguments;
        const char* expected; // part of the line
    } cases[] = {
        {{}, "missing --seed"},
        {{"--seed", "1", "--observations", "1", "--start-at", start}, "missing --output"},
        {{"--seed", "1", "--observations", "1", "--start-at", start, "--output", folder, "--verbose"},
         "unknown argument \"--verbose\""},
        {{"--seed", "1", "--observations", "1", "--start-at", start, "--output"}, "missing value for --output"},
        {{"--seed", "1", "--seed", "2", "--observations", "1", "--start-at", start, "--output", folder},
         "--seed given more than once"},
        {{"--seed", "-1", "--observations", "1", "--start-at", start, "--output", folder}, "--seed needs"},
        {{"--seed", "18446744073709551616", "--observations", "1", "--start-at", start, "--output", folder},
         "--seed needs"},
        {{"--seed", "7x", "--observations", "1", "--start-at", start, "--output", folder}, "--seed needs"},
        {{"--seed", "1", "--observations", "-2", "--start-at", start, "--output", folder}, "--observations needs"},
        {{"--seed", "1", "--observations", "1", "--start-at", "yesterday", "--output", folder}, "--start-at needs"},
        {{"--seed", "1", "--observations", "1", "--start-at", start, "--output="}, "--output needs a folder"},
        {{"--seed", "1", "--observations", "1", "--start-at", start, "--output", (root.path() / "file").string()},
         "the output folder is a symbolic link or not a folder"},
    };
    for (const auto& c : cases) {
        const auto result = runCommand(c.arguments);
        EXPECT_EQ(result.status, 1) << c.expected;
        EXPECT_EQ(result.out, "") << c.expected;
        EXPECT_TRUE(result.err.starts_with("tarvo-synthetic-journal: ")) << result.err;
        EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    }
    EXPECT_FALSE(std::filesystem::exists(folder)) << "a refused command line writes nothing";
}

TEST(SyntheticJournalCommandTest, FailedSummaryOutputIsAFailure) {
    TemporaryFolder root;
    std::ostringstream out, err;
    out.setstate(std::ios::badbit);
    const int status = ObserverResilience::SyntheticJournalCommand::run(
        {"--seed", "1", "--observations", "2", "--start-at", "2024-01-01T09:00:00Z", "--output",
         (root.path() / "out").string()},
        out, err);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.str(), "tarvo-synthetic-journal: cannot write the summary to standard output\n");
}

} // namespace
