#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LedgerFileFaults.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/ModelSpendAdmissionGate.hpp"
#include "UnderstandingEngine/ModelSpendLedger.hpp"
#include "UnderstandingEngine/ModelSpendLedgerError.hpp"

using namespace UnderstandingEngine;
namespace fs = std::filesystem;
using Case = ModelSpendLedgerError::Case;

namespace {

class ModelSpendLedgerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "spend-ledger-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        folder = root / "plan";
        ledgerPath = folder / "spend.json";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(root, fs::perms::owner_all, ignored);
        fs::remove_all(root, ignored);
    }

    std::unique_ptr<ModelSpendLedger> open(double maximum = 1.0, ModelSpendLedger::FileOperations operations = {}) {
        return std::make_unique<ModelSpendLedger>(ledgerPath, maximum, true, std::move(operations));
    }

    std::string read(const fs::path& path) const {
        std::ifstream stream(path, std::ios::binary);
        std::stringstream buffer;
        buffer << stream.rdbuf();
        return buffer.str();
    }

    std::vector<std::string> folderNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    ino_t ledgerInode() const {
        struct stat status {};
        ::stat(ledgerPath.c_str(), &status);
        return status.st_ino;
    }

    fs::path root;
    fs::path folder;
    fs::path ledgerPath;
};

template <class F>
void expectLedgerError(F&& operation, const ModelSpendLedgerError& expected) {
    try {
        operation();
        ADD_FAILURE() << "expected: " << expected.message();
    } catch (const ModelSpendLedgerError& error) {
        EXPECT_EQ(error, expected) << error.message();
    }
}

Platform::UUID id(std::uint8_t n) {
    Platform::UUID::Bytes bytes{};
    bytes[15] = n;
    return Platform::UUID(bytes);
}

} // namespace

TEST_F(ModelSpendLedgerTest, OpeningRefusesBadMaximaAndLocations) {
    const double refusedMaxima[] = {0.0, -1.0, std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN(), 0.0000005};
    for (double maximum : refusedMaxima) {
        expectLedgerError([&] { ModelSpendLedger(ledgerPath, maximum, true); }, ModelSpendLedgerError(Case::invalidAmount));
    }
    expectLedgerError([&] { ModelSpendLedger(folder / "spend.json/", 1, true); }, ModelSpendLedgerError(Case::unsafeLocation));
    expectLedgerError([&] { ModelSpendLedger("plan/spend.json", 1, true); }, ModelSpendLedgerError(Case::unsafeLocation));
    expectLedgerError([&] { ModelSpendLedger(ledgerPath, 1, false); }, ModelSpendLedgerError(Case::unsafeLocation));

    // One micro-dollar is the smallest ledger.
    ModelSpendLedger tiny(ledgerPath, 0.000001, true);
    EXPECT_EQ(tiny.snapshot().maximumCostUSD, 0.000001);
    EXPECT_EQ(tiny.url(), ledgerPath);
    expectLedgerError([&] { ModelSpendLedger(ledgerPath, 48, true); }, ModelSpendLedgerError(Case::budgetMismatch));
}

TEST_F(ModelSpendLedgerTest, NewLedgerFilesAndEncoding) {
    auto ledger = open(48);
    EXPECT_EQ(folderNames(), (std::vector<std::string>{".spend.json.lock", "spend.json"}));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(ledgerPath).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const auto identity = Platform::JSON::parse(read(folder / ".spend.json.lock"));
    const std::string ledgerID = identity["ledgerID"].get<std::string>();
    EXPECT_EQ(read(folder / ".spend.json.lock"),
              "{\"ledgerID\":\"" + ledgerID + "\",\"maximumMicros\":48000000,\"schemaVersion\":1}");

    const auto a = Platform::UUID::parse("0000000A-0000-4000-8000-000000000000").value();
    const auto b = Platform::UUID::parse("0000000B-0000-4000-8000-000000000000").value();
    ledger->reserve(a, 0.0009);
    ledger->settle(a, 0.0007);
    ledger->reserve(b, 0.00025);
    EXPECT_EQ(read(ledgerPath), "{\"ledgerID\":\"" + ledgerID +
                                    "\",\"maximumMicros\":48000000,\"reservations\":[{\"id\":\"" + a.uuidString() +
                                    "\",\"knownCostMicros\":700,\"upperBoundMicros\":900},{\"id\":\"" + b.uuidString() +
                                    "\",\"upperBoundMicros\":250}],\"schemaVersion\":1}");

    // Another object on the same file sees the same ledger.
    ModelSpendLedger again(ledgerPath, 48, false);
    EXPECT_EQ(again.snapshot(), ledger->snapshot());
}

TEST_F(ModelSpendLedgerTest, ReservesAgainstTheMaximum) {
    auto ledger = open(1.0);
    EXPECT_TRUE(ledger->reserve(id(1), 0.6).isNew);
    expectLedgerError([&] { ledger->reserve(id(2), 0.5); }, ModelSpendLedgerError(Case::budgetExceeded));
    ledger->settle(id(1), 0.2);
    EXPECT_TRUE(ledger->reserve(id(2), 0.5).isNew);

    auto snapshot = ledger->snapshot();
    EXPECT_DOUBLE_EQ(snapshot.settledUSD, 0.2);
    EXPECT_DOUBLE_EQ(snapshot.unsettledReservedUSD, 0.5);
    EXPECT_DOUBLE_EQ(snapshot.grossReservedUSD, 1.1);
    EXPECT_DOUBLE_EQ(snapshot.consumedUSD, 0.7);
    EXPECT_DOUBLE_EQ(snapshot.remainingUSD, 0.3);
    EXPECT_FALSE(snapshot.isOverBudget);
    EXPECT_EQ(snapshot.reservations.size(), 2u);

    // Exactly what remains is admitted; one micro-dollar more is not.
    expectLedgerError([&] { ledger->reserve(id(3), 0.300001); }, ModelSpendLedgerError(Case::budgetExceeded));
    EXPECT_TRUE(ledger->reserve(id(3), 0.3).isNew);
    EXPECT_EQ(ledger->snapshot().remainingUSD, 0.0);
}

TEST_F(ModelSpendLedgerTest, RepeatedReservationReturnsTheStoredOneWithoutWriting) {
    auto ledger = open(1.0);
    const auto first = ledger->reserve(id(1), 0.0000101);
    EXPECT_TRUE(first.isNew);
    EXPECT_EQ(first.reservation.upperBoundUSD, 0.000011);
    const auto inode = ledgerInode();

    // 0.0000105 rounds up to the same 11 micro-dollars.
    const auto again = ledger->reserve(id(1), 0.0000105);
    EXPECT_FALSE(again.isNew);
    EXPECT_EQ(again.reservation, first.reservation);
    EXPECT_EQ(ledgerInode(), inode);
    expectLedgerError([&] { ledger->reserve(id(1), 0.00002); }, ModelSpendLedgerError(Case::reservationConflict));

    // Still returned once the ledger is over budget, known cost included.
    ledger->settle(id(1), 5.0);
    const auto over = ledger->reserve(id(1), 0.0000101);
    EXPECT_FALSE(over.isNew);
    EXPECT_EQ(over.reservation.knownCostUSD, 5.0);
}

TEST_F(ModelSpendLedgerTest, SettlementRules) {
    auto ledger = open(10.0);
    ledger->reserve(id(1), 0.5);
    const auto inode = ledgerInode();
    const std::optional<double> unknownCosts[] = {std::nullopt, 0.0, -1.0, std::numeric_limits<double>::infinity(),
                                                  std::numeric_limits<double>::quiet_NaN()};
    for (auto cost : unknownCosts) {
        const auto snapshot = ledger->settle(id(1), cost);
        EXPECT_FALSE(snapshot.reservations[0].knownCostUSD.has_value());
    }
    EXPECT_EQ(ledgerInode(), inode);
    expectLedgerError([&] { ledger->settle(id(9), std::nullopt); }, ModelSpendLedgerError(Case::unknownReservation));
    expectLedgerError([&] { ledger->settle(id(9), 0.1); }, ModelSpendLedgerError(Case::unknownReservation));
    expectLedgerError([&] { ledger->settle(id(1), 1e20); }, ModelSpendLedgerError(Case::invalidAmount));

    EXPECT_EQ(ledger->settle(id(1), 0.3).reservations[0].knownCostUSD, 0.3);
    const auto settledInode = ledgerInode();
    ledger->settle(id(1), 0.3);
    EXPECT_EQ(ledgerInode(), settledInode);
    expectLedgerError([&] { ledger->settle(id(1), 0.4); }, ModelSpendLedgerError(Case::settlementConflict));
    EXPECT_EQ(ledger->snapshot().reservations[0].knownCostUSD, 0.3);
}

TEST_F(ModelSpendLedgerTest, ExceededReservationSuspendsNewCalls) {
    auto ledger = open(10.0);
    ledger->reserve(id(1), 0.1);
    ledger->reserve(id(2), 0.1);
    const auto snapshot = ledger->settle(id(1), 0.5);
    EXPECT_TRUE(snapshot.hasExceededReservation);
    expectLedgerError([&] { ledger->reserve(id(3), 0.1); }, ModelSpendLedgerError(Case::reservationExceeded));
    // The budget test comes first.
    expectLedgerError([&] { ledger->reserve(id(3), 9.5); }, ModelSpendLedgerError(Case::budgetExceeded));
    EXPECT_FALSE(ledger->reserve(id(2), 0.1).isNew);
}

TEST_F(ModelSpendLedgerTest, RefusesSwappedOrLinkedFiles) {
    {
        auto ledger = open();
        fs::create_hard_link(folder / ".spend.json.lock", root / "second-link");
        expectLedgerError([&] { ledger->snapshot(); }, ModelSpendLedgerError(Case::unsafeLocation));
        fs::remove(root / "second-link");
        EXPECT_NO_THROW(ledger->snapshot());

        fs::rename(ledgerPath, root / "moved.json");
        fs::create_symlink(root / "moved.json", ledgerPath);
        expectLedgerError([&] { ledger->snapshot(); }, ModelSpendLedgerError(Case::unsafeLocation));
        fs::remove(ledgerPath);
        fs::rename(root / "moved.json", ledgerPath);
        EXPECT_NO_THROW(ledger->snapshot());

        // The folder replaced after opening.
        fs::rename(folder, root / "old-plan");
        fs::create_directory(folder);
        fs::copy(root / "old-plan", folder);
        expectLedgerError([&] { ledger->reserve(id(1), 0.1); }, ModelSpendLedgerError(Case::unsafeLocation));
    }
    // A symbolic link among the ancestors.
    fs::create_directory_symlink(root / "old-plan", root / "link");
    expectLedgerError([&] { ModelSpendLedger(root / "link" / "spend.json", 1, false); },
                      ModelSpendLedgerError(Case::unsafeLocation));
}

TEST_F(ModelSpendLedgerTest, RefusesContentThatCannotBeTrusted) {
    open(1.0).reset();
    const std::string lock = read(folder / ".spend.json.lock");
    const std::string ledger = read(ledgerPath);

    const auto rewrite = [&](const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };
    const auto expectOpenError = [&](Case expected) {
        expectLedgerError([&] { ModelSpendLedger(ledgerPath, 1.0, false); }, ModelSpendLedgerError(expected));
    };

    // An empty lock beside an existing ledger is never given a new identity.
    rewrite(folder / ".spend.json.lock", "");
    expectOpenError(Case::corruptLedger);
    rewrite(folder / ".spend.json.lock", lock);

    auto twice = Platform::JSON::parse(ledger);
    const std::string entry = "{\"id\":\"" + id(1).uuidString() + "\",\"upperBoundMicros\":5}";
    const struct {
        std::string content;
        Case expected;
    } cases[] = {
        {"not json", Case::corruptLedger},
        {std::string(ledger).replace(ledger.find("\"schemaVersion\":1"), 17, "\"schemaVersion\":2"), Case::unsupportedSchema},
        {std::string(ledger).replace(ledger.find("[]"), 2, "[" + entry + "," + entry + "]"), Case::corruptLedger},
        {std::string(ledger).replace(ledger.find("[]"), 2, "[{\"id\":\"" + id(1).uuidString() + "\",\"upperBoundMicros\":0}]"),
         Case::corruptLedger},
        {std::string(ledger).replace(ledger.find("1000000"), 7, "2000000"), Case::corruptLedger},
    };
    for (const auto& c : cases) {
        rewrite(ledgerPath, c.content);
        expectOpenError(c.expected);
    }

    // An identity without its ledger file stays refused.
    fs::remove(ledgerPath);
    expectOpenError(Case::corruptLedger);
}

TEST_F(ModelSpendLedgerTest, FailedWritesKeepTheOldLedgerAndLatch) {
    open(1.0)->reserve(id(1), 0.1);
    const std::string before = read(ledgerPath);

    enum class Step { stagingSync, rename };
    for (Step step : {Step::stagingSync, Step::rename}) {
        ModelSpendLedger::FileOperations operations;
        bool armed = true;
        if (step == Step::stagingSync) {
            operations.synchronize = [&](int descriptor) {
                struct stat status {};
                ::fstat(descriptor, &status);
                if (armed && S_ISREG(status.st_mode)) {
                    errno = EIO;
                    return -1;
                }
                return ::fsync(descriptor);
            };
        } else {
            operations.renameInFolder = [&](int, const char*, const char*) {
                errno = EXDEV;
                return -1;
            };
        }
        ModelSpendLedger ledger(ledgerPath, 1.0, false, operations);
        expectLedgerError([&] { ledger.reserve(id(2), 0.1); },
                          ModelSpendLedgerError::io(step == Step::stagingSync ? EIO : EXDEV));
        armed = false;
        // The old file stays, the staging file is gone, and the object refuses everything.
        EXPECT_EQ(read(ledgerPath), before);
        EXPECT_EQ(folderNames(), (std::vector<std::string>{".spend.json.lock", "spend.json"}));
        expectLedgerError([&] { ledger.snapshot(); }, ModelSpendLedgerError(Case::storageUnavailable));
        expectLedgerError([&] { ledger.reserve(id(3), 0.1); }, ModelSpendLedgerError(Case::storageUnavailable));
    }
}

TEST_F(ModelSpendLedgerTest, FailedFolderSyncLeavesTheReservationInPlace) {
    open(1.0).reset();
    ModelSpendLedger failing(ledgerPath, 1.0, false, UnderstandingEngineTests::failingFolderSync());
    expectLedgerError([&] { failing.reserve(id(1), 0.25); }, ModelSpendLedgerError::durabilityUncertain(EIO));
    EXPECT_EQ(ModelSpendLedgerError::durabilityUncertain(EIO).message(),
              "The reservation may be recorded despite the sync error (errno 5). Do not send the call.");
    expectLedgerError([&] { failing.snapshot(); }, ModelSpendLedgerError(Case::storageUnavailable));

    ModelSpendLedger reopened(ledgerPath, 1.0, false);
    const auto admission = reopened.reserve(id(1), 0.25);
    EXPECT_FALSE(admission.isNew);
    EXPECT_EQ(admission.reservation.upperBoundUSD, 0.25);
}

TEST_F(ModelSpendLedgerTest, ObjectsInOneProcessShareTheLedger) {
    open(100.0).reset();
    constexpr int perThread = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            ModelSpendLedger ledger(ledgerPath, 100.0, false);
            for (int i = 0; i < perThread; ++i) ledger.reserve(id(static_cast<std::uint8_t>(t * perThread + i)), 0.5);
        });
    }
    for (auto& thread : threads) thread.join();
    // 100 × 0.5 would pass the maximum only if an update were lost; the total is exact.
    EXPECT_EQ(ModelSpendLedger(ledgerPath, 100.0, false).snapshot().reservations.size(), 100u);
}

TEST_F(ModelSpendLedgerTest, ProcessesShareTheMaximum) {
    open(1.0).reset();
    constexpr int attempts = 15; // 2 × 15 × 0.05 = 1.5 dollars wanted, 1 allowed
    const auto run = [&](std::uint8_t offset) {
        ModelSpendLedger ledger(ledgerPath, 1.0, false);
        int admitted = 0;
        for (int i = 0; i < attempts; ++i) {
            try {
                if (ledger.reserve(id(static_cast<std::uint8_t>(offset + i)), 0.05).isNew) ++admitted;
            } catch (const ModelSpendLedgerError& error) {
                if (error.kind() != Case::budgetExceeded) return -1;
            }
        }
        return admitted;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(run(100) < 0 ? 1 : 0);
    const int admittedHere = run(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GE(admittedHere, 0);

    const auto snapshot = ModelSpendLedger(ledgerPath, 1.0, false).snapshot();
    EXPECT_EQ(snapshot.reservations.size(), 20u);
    EXPECT_DOUBLE_EQ(snapshot.consumedUSD, 1.0);
}

TEST(ModelSpendDatedBudgetLocation, PathsAndExistence) {
    EXPECT_EQ(ModelSpendDatedBudget::journalDirectory("/a/b/./c/../spend.json"), fs::path("/a/b/dated-budget"));
    EXPECT_EQ(ModelSpendDatedBudget::activationAnchor("/a/b/./c/../spend.json"),
              fs::path("/a/b/.dated-budget-activation.json"));

    std::string pattern = (fs::temp_directory_path() / "dated-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    const fs::path ledger = root / "spend.json";
    EXPECT_FALSE(ModelSpendDatedBudget::mirrorExists(ledger));

    std::ofstream(root / "dated-budget") << "a plain file";
    EXPECT_TRUE(ModelSpendDatedBudget::mirrorExists(ledger));
    fs::remove(root / "dated-budget");

    fs::create_symlink(root / "nowhere", root / ".dated-budget-activation.json");
    EXPECT_TRUE(ModelSpendDatedBudget::mirrorExists(ledger));
    fs::remove(root / ".dated-budget-activation.json");

    // A folder that cannot be searched cannot prove the absence.
    fs::create_directory(root / "closed");
    fs::permissions(root / "closed", fs::perms::none);
    if (::geteuid() != 0) EXPECT_TRUE(ModelSpendDatedBudget::mirrorExists(root / "closed" / "spend.json"));
    fs::permissions(root / "closed", fs::perms::owner_all);
    fs::remove_all(root);
}
