#include "UnderstandingEngine/HourlyRunnerAuditJournal.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "Platform/Crypto.hpp"
#include "Platform/Error.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/HourlyMemoryRunnerError.hpp"
#include "UnderstandingEngine/Memory/MemoryArchiveFile.hpp"
#include "UnderstandingEngine/PreparedUnderstandingPrompt.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

using namespace UnderstandingEngine;
namespace fs = std::filesystem;

namespace {

using RunnerCase = HourlyMemoryRunnerError::Case;

constexpr double hour = 1714557600;

std::string fileText(const fs::path& path) {
    std::ifstream stream(path);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

RunnerCase runnerFailure(const std::function<void()>& action) {
    try {
        action();
    } catch (const HourlyMemoryRunnerError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no runner error";
    return RunnerCase::invalidConfiguration;
}

class HourlyRunnerAuditJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("runner-journal-" + Platform::UUID::random().uuidString());
        fs::create_directories(root);
        folder = root / "audit";
    }
    void TearDown() override { fs::remove_all(root); }

    static HourlyMemoryRunnerAudit audit(std::string digest = "abc", double at = hour) {
        HourlyMemoryRunnerAudit audit;
        audit.id = Platform::UUID::random();
        audit.hourStart = Platform::Date::fromSecondsSince1970(at);
        audit.inputDigest = std::move(digest);
        audit.generationID = Platform::UUID::random();
        audit.startedAt = Platform::Date::fromSecondsSince1970(at + 3630);
        return audit;
    }

    fs::path root;
    fs::path folder;
};

TEST_F(HourlyRunnerAuditJournalTest, ReceiptNamesHashTheHourAndDigest) {
    struct Row {
        double seconds;
        const char* text;
    } rows[] = {{3600, "3600.0:abc"}, {0, "0.0:abc"}, {1714557600, "1714557600.0:abc"}, {3600.5, "3600.5:abc"}};
    HourlyRunnerAuditJournal journal(folder);
    for (const auto& row : rows) {
        const auto date = Platform::Date::fromSecondsSince1970(row.seconds);
        EXPECT_EQ(HourlyRunnerAuditJournal::receiptText(date, "abc"), row.text);
        const auto name = journal.receipt(date, "abc").filename().string();
        EXPECT_EQ(name, Platform::sha256Hex(row.text));
        EXPECT_EQ(name.size(), 64u);
    }
}

TEST_F(HourlyRunnerAuditJournalTest, ANewFolderGetsItsSchemaAndLockedArchives) {
    {
        HourlyRunnerAuditJournal journal(folder);
        EXPECT_EQ(fileText(folder / "memory.json"), R"({"version":1})");
        EXPECT_TRUE(fs::is_directory(folder / "receipts"));
        EXPECT_TRUE(fs::is_directory(folder / "runs"));
        EXPECT_FALSE(fs::exists(folder / "runs" / "memory.json"));
        // One journal per folder, in this process or another.
        EXPECT_THROW(HourlyRunnerAuditJournal second(folder), MemoryArchiveFileError);

        EXPECT_EQ(journal.latest(Platform::Date::fromSecondsSince1970(hour), "abc"), std::nullopt);
        EXPECT_FALSE(fs::exists(journal.receipt(Platform::Date::fromSecondsSince1970(hour), "abc")));
    }
    HourlyRunnerAuditJournal reopened(folder);
}

TEST_F(HourlyRunnerAuditJournalTest, RefusesAnotherSchema) {
    for (const char* payload : {R"({"version":2})", "not json", R"({"other":1})"}) {
        fs::remove_all(folder);
        {
            MemoryArchiveFile archive(folder);
            archive.write(payload);
        }
        EXPECT_EQ(runnerFailure([&] { HourlyRunnerAuditJournal journal(folder); }), RunnerCase::unsupportedAudit) << payload;
    }
}

TEST_F(HourlyRunnerAuditJournalTest, ReceiptsHoldTheNewestRunOfOneHourAndInput) {
    HourlyRunnerAuditJournal journal(folder);
    const auto hourDate = Platform::Date::fromSecondsSince1970(hour);
    auto first = audit();
    journal.write(first);
    first.state = HourlyMemoryRunnerAudit::State::failed;
    first.finishedAt = first.startedAt.addingSeconds(5);
    first.errorCode = "model_http_503";
    journal.write(first); // the same run again replaces both payloads
    EXPECT_EQ(journal.latest(hourDate, "abc"), first);

    auto second = audit();
    journal.write(second);
    EXPECT_EQ(journal.latest(hourDate, "abc"), second);
    EXPECT_EQ(HourlyMemoryRunnerAudit::decode(fileText(folder / "runs" / first.id.uuidString() / "memory.json")), first);
    EXPECT_TRUE(fs::exists(folder / "runs" / second.id.uuidString() / "memory.json"));

    const auto other = audit("def");
    journal.write(other);
    EXPECT_EQ(journal.latest(hourDate, "abc"), second);
    EXPECT_EQ(journal.latest(hourDate, "def"), other);
}

TEST_F(HourlyRunnerAuditJournalTest, AReceiptThatDoesNotMatchIsUnavailable) {
    HourlyRunnerAuditJournal journal(folder);
    const auto hourDate = Platform::Date::fromSecondsSince1970(hour);
    const auto receipt = journal.receipt(hourDate, "abc");
    const auto store = [&](const std::string& payload) {
        MemoryArchiveFile archive(receipt);
        archive.write(payload);
    };
    auto foreign = audit("abc", hour + 3600);
    auto otherDigest = audit("xyz");
    auto otherSchema = audit();
    otherSchema.schemaVersion = 2;
    const std::string payloads[] = {foreign.encoded(), otherDigest.encoded(), otherSchema.encoded(), "{}"};
    for (const auto& payload : payloads) {
        store(payload);
        EXPECT_EQ(runnerFailure([&] { (void)journal.latest(hourDate, "abc"); }), RunnerCase::auditUnavailable);
    }
    fs::remove(receipt / "memory.json");
    EXPECT_EQ(runnerFailure([&] { (void)journal.latest(hourDate, "abc"); }), RunnerCase::auditUnavailable);
}

TEST_F(HourlyRunnerAuditJournalTest, PayloadsAreCappedAt64KiB) {
    HourlyRunnerAuditJournal journal(folder);
    auto record = audit();
    const auto baseSize = record.encoded().size();
    record.errorCode = std::string(HourlyRunnerAuditJournal::maximumPayloadBytes - baseSize - 15, 'x');
    ASSERT_EQ(record.encoded().size(), HourlyRunnerAuditJournal::maximumPayloadBytes);
    journal.write(record);

    auto over = audit();
    over.errorCode = *record.errorCode + "x";
    ASSERT_EQ(over.encoded().size(), HourlyRunnerAuditJournal::maximumPayloadBytes + 1);
    EXPECT_EQ(runnerFailure([&] { journal.write(over); }), RunnerCase::auditUnavailable);
    EXPECT_FALSE(fs::exists(folder / "runs" / over.id.uuidString()));
}

// Each update replaces the run's archive and then the receipt. Whatever a crash leaves between
// those steps, reopening shows the receipt of the last complete update, and the next write of the
// run brings both level again.
TEST_F(HourlyRunnerAuditJournalTest, ACrashBetweenTheTwoReplacementsLeavesTheOlderReceipt) {
    const auto hourDate = Platform::Date::fromSecondsSince1970(hour);
    auto admitted = audit();
    auto finished = admitted;
    finished.state = HourlyMemoryRunnerAudit::State::accepted;
    finished.finishedAt = admitted.startedAt.addingSeconds(40);

    struct Crash {
        const char* name;
        // Leaves on disk what the crash would have left, after `admitted` was fully written.
        std::function<void(HourlyRunnerAuditJournal&)> leave;
        HourlyMemoryRunnerAudit run; // what the run's archive holds after reopening
    };
    const auto runFolder = [&] { return folder / "runs" / admitted.id.uuidString(); };
    const Crash crashes[] = {
        {"before the run's rename",
         [&](HourlyRunnerAuditJournal&) {
             std::ofstream(runFolder() / (".memory-pending-" + Platform::UUID::random().uuidString())) << finished.encoded();
         },
         admitted},
        {"after the run's rename, before the receipt",
         [&](HourlyRunnerAuditJournal&) {
             MemoryArchiveFile run(runFolder());
             run.write(finished.encoded());
         },
         finished},
        {"during the receipt's staging",
         [&](HourlyRunnerAuditJournal& journal) {
             MemoryArchiveFile run(runFolder());
             run.write(finished.encoded());
             std::ofstream(journal.receipt(hourDate, "abc") / (".memory-pending-" + Platform::UUID::random().uuidString()))
                 << finished.encoded();
         },
         finished},
    };
    for (const auto& crash : crashes) {
        fs::remove_all(folder);
        {
            HourlyRunnerAuditJournal journal(folder);
            journal.write(admitted);
            crash.leave(journal);
        }
        HourlyRunnerAuditJournal reopened(folder);
        EXPECT_EQ(reopened.latest(hourDate, "abc"), admitted) << crash.name;
        {
            MemoryArchiveFile run(runFolder());
            EXPECT_EQ(HourlyMemoryRunnerAudit::decode(*run.read()), crash.run) << crash.name;
        }
        reopened.write(finished);
        EXPECT_EQ(reopened.latest(hourDate, "abc"), finished) << crash.name;
        for (const auto& entry : fs::directory_iterator(reopened.receipt(hourDate, "abc"))) {
            EXPECT_EQ(entry.path().filename().string().rfind(".memory-pending-", 0), std::string::npos) << crash.name;
        }
    }
}

TEST_F(HourlyRunnerAuditJournalTest, AReceiptThatCannotBeWrittenLeavesTheRunWritten) {
    HourlyRunnerAuditJournal journal(folder);
    const auto hourDate = Platform::Date::fromSecondsSince1970(hour);
    const auto record = audit();
    std::ofstream(journal.receipt(hourDate, "abc")) << "in the way";
    EXPECT_ANY_THROW(journal.write(record));
    EXPECT_TRUE(fs::exists(folder / "runs" / record.id.uuidString() / "memory.json"));
}

TEST_F(HourlyRunnerAuditJournalTest, PurgeEmptiesRunsAndReceiptsOnly) {
    HourlyRunnerAuditJournal journal(folder);
    const auto record = audit();
    journal.write(record);
    journal.purge();
    EXPECT_EQ(journal.latest(record.hourStart, "abc"), std::nullopt);
    for (const char* sub : {"runs", "receipts"}) {
        for (const auto& entry : fs::directory_iterator(folder / sub)) {
            EXPECT_EQ(entry.path().filename(), ".memory.lock") << sub;
        }
    }
    EXPECT_EQ(fileText(folder / "memory.json"), R"({"version":1})");
    journal.write(record);
    EXPECT_EQ(journal.latest(record.hourStart, "abc"), record);
}

// ---- Box and audited client ---------------------------------------------------------------------

class CountingClient final : public UnderstandingModelClient {
public:
    std::string model() const override { return "counted"; }
    std::int64_t maximumOutputTokens() const override { return 4000; }
    std::int64_t countInputTokens(const PreparedUnderstandingPrompt&, std::stop_token) override { return 12; }
    UnderstandingModelResponse generate(const PreparedUnderstandingPrompt&, std::stop_token) override {
        ++calls;
        return {.data = "{}", .model = "counted"};
    }
    int calls = 0;
};

TEST_F(HourlyRunnerAuditJournalTest, NoRequestLeavesOnceAnAttemptCouldNotBeAudited) {
    auto journal = std::make_shared<HourlyRunnerAuditJournal>(folder);
    auto box = std::make_shared<HourlyRunnerAuditBox>(audit(), journal);
    auto wrapped = std::make_shared<CountingClient>();
    HourlyRunnerAuditedClient client(wrapped, box);
    box->admit();
    const PreparedUnderstandingPrompt prompt{};

    EXPECT_EQ(client.model(), "counted");
    EXPECT_EQ(client.maximumOutputTokens(), 4000);
    try {
        (void)client.countInputTokens(prompt, {});
        ADD_FAILURE() << "token counting went through";
    } catch (const UnderstandingModelError& error) {
        EXPECT_EQ(error.kind(), UnderstandingModelError::Case::inputTokenCountUnavailable);
    }

    const HourlyMemoryAttemptAudit attempt{.number = 1, .model = "counted", .inputBytes = 3, .reservedCostUSD = 0.1};
    box->record({attempt});
    EXPECT_EQ(journal->latest(box->audit().hourStart, "abc")->attempts.size(), 1u);
    EXPECT_EQ(client.generate(prompt, {}).model, "counted");
    EXPECT_EQ(wrapped->calls, 1);

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(client.generate(prompt, stopped.get_token()), Platform::CancellationError);
    EXPECT_EQ(wrapped->calls, 1);

    // An attempt list too large to write: the caller is not told, the next request is refused.
    auto big = attempt;
    big.rejectionCode = std::string(70'000, 'r');
    box->record({attempt, big});
    EXPECT_TRUE(box->failed());
    EXPECT_EQ(runnerFailure([&] { (void)client.generate(prompt, {}); }), RunnerCase::auditUnavailable);
    EXPECT_EQ(wrapped->calls, 1);
    // The journal kept the last list that could be written.
    EXPECT_EQ(journal->latest(box->audit().hourStart, "abc")->attempts.size(), 1u);
}

TEST_F(HourlyRunnerAuditJournalTest, AJournalMovedAwayRefusesRequests) {
    auto journal = std::make_shared<HourlyRunnerAuditJournal>(folder);
    auto box = std::make_shared<HourlyRunnerAuditBox>(audit(), journal);
    box->admit();
    fs::rename(folder, root / "moved");
    EXPECT_THROW(box->check(), MemoryArchiveFileError);
    EXPECT_THROW(box->finish(HourlyMemoryRunnerAudit::State::failed, audit().startedAt, "x"), MemoryArchiveFileError);
}

} // namespace
