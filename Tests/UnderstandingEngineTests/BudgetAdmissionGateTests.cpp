#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ObserverResilience/DatedAdmissionError.hpp"
#include "ObserverResilienceTests/DatedAdmissionJournalTestSupport.hpp"
#include "UnderstandingEngine/BudgetAdmissionGate.hpp"
#include "UnderstandingEngine/ModelSpendAdmissionGate.hpp"
#include "UnderstandingEngine/ModelSpendLedgerError.hpp"

using namespace UnderstandingEngine;
using ObserverResilience::DatedAdmissionError;
namespace fs = std::filesystem;
using Case = DatedAdmissionError::Case;

namespace {

const Platform::Date noon = Platform::Date::parseISO8601("2026-03-10T11:00:00Z").value();

using DatedJournalTesting::expectDatedError;
using DatedJournalTesting::parisPolicy;
using DatedJournalTesting::readFile;
using DatedJournalTesting::writeFile;

template <class Body>
void expectLedgerError(Body&& body, ModelSpendLedgerError::Case kind) {
    try {
        body();
        ADD_FAILURE() << "no error";
    } catch (const ModelSpendLedgerError& error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
    }
}

class BudgetAdmissionGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "budget-gate-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        folder = root / "plan";
        ledgerPath = folder / "spend.json";
        ledger(); // creates the folder and the ledger
    }
    void TearDown() override { fs::remove_all(root); }

    std::shared_ptr<ModelSpendLedger> ledger(double maximum = 48, ModelSpendLedger::FileOperations operations = {}) {
        return std::make_shared<ModelSpendLedger>(ledgerPath, maximum, true, std::move(operations));
    }
    BudgetAdmissionGate gate(const DatedBudgetPolicy& requested = parisPolicy(),
                             DatedAdmissionJournal::WriteHook hook = {}) {
        return BudgetAdmissionGate::openAnchored(ledger(), requested, noon, std::move(hook));
    }
    fs::path anchor() const { return folder / ".dated-budget-activation.json"; }
    fs::path journalFolder() const { return folder / "dated-budget"; }

    fs::path root;
    fs::path folder;
    fs::path ledgerPath;
};

} // namespace

TEST_F(BudgetAdmissionGateTest, OpeningWritesTheAnchorOnceAndAdoptsAnOlderJournal) {
    EXPECT_FALSE(BudgetAdmissionGate::existingAnchoredSnapshot(ledgerPath, parisPolicy(), noon));
    EXPECT_FALSE(fs::exists(anchor()));
    EXPECT_FALSE(fs::exists(journalFolder()));

    const auto id = gate().snapshot(noon).journalID;
    const auto anchorBytes = readFile(anchor());
    EXPECT_EQ(anchorBytes, "{\"journalID\":\"" + id.uuidString() + "\",\"schemaVersion\":1}");
    EXPECT_EQ(gate().snapshot(noon).journalID, id);
    EXPECT_EQ(readFile(anchor()), anchorBytes);
    EXPECT_EQ(BudgetAdmissionGate::existingAnchoredSnapshot(ledgerPath, parisPolicy(), noon)->journalID, id);
    EXPECT_FALSE(fs::exists(folder / ".dated-budget-creation.pending"));

    // A journal without anchor is adopted with its admissions.
    fs::remove(anchor());
    gate().admit(Platform::UUID::random(), 1, noon, {});
    fs::remove(anchor());
    const auto adopted = gate();
    EXPECT_EQ(adopted.snapshot(noon).journalID, id);
    EXPECT_EQ(adopted.snapshot(noon).admissions.size(), 1u);
    EXPECT_EQ(readFile(anchor()), anchorBytes);
}

TEST_F(BudgetAdmissionGateTest, AnchorsThatCannotBeTrustedRefuseEveryCall) {
    // Policy mismatch with no anchor yet: nothing written.
    gate();
    fs::remove(anchor());
    expectDatedError([&] { gate(parisPolicy(6, 60)); }, Case::policyMismatch);
    EXPECT_FALSE(fs::exists(anchor()));
    const auto id = gate().snapshot(noon).journalID;
    const auto good = readFile(anchor());

    const struct {
        const char* name;
        std::string anchorBytes;
        Case expected;
    } cases[] = {
        {"another identity", "{\"journalID\":\"" + Platform::UUID::random().uuidString() + "\",\"schemaVersion\":1}",
         Case::corruptJournal},
        {"schema version 2", "{\"journalID\":\"" + id.uuidString() + "\",\"schemaVersion\":2}", Case::corruptJournal},
        {"not an anchor", "[1,2]", Case::corruptJournal},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        writeFile(anchor(), item.anchorBytes);
        expectDatedError([&] { gate(); }, item.expected);
        expectDatedError([&] { BudgetAdmissionGate::existingAnchoredSnapshot(ledgerPath, parisPolicy(), noon); },
                         item.expected);
        EXPECT_EQ(readFile(anchor()), item.anchorBytes);
    }
    writeFile(anchor(), good);
    // An anchor whose journal folder is gone, written before this budget knew of interrupted
    // creations: refused, never silently recreated.
    fs::remove_all(journalFolder());
    expectDatedError([&] { gate(); }, Case::journalMissing);
    expectDatedError([&] { BudgetAdmissionGate::existingAnchoredSnapshot(ledgerPath, parisPolicy(), noon); },
                     Case::journalMissing);
}

TEST_F(BudgetAdmissionGateTest, InterruptedCreationIsFinishedAtTheNextOpening) {
    const auto powerCut = [](std::string_view) { throw std::runtime_error("power cut"); };
    // What a creation stopped after the anchor can leave: it stops here before the journal's file,
    // and each case then takes the folder back to an earlier point of the creation.
    const struct {
        const char* name;
        std::function<void()> rewind;
    } cases[] = {
        {"marker without file", [] {}},
        {"empty lock file", [&] { writeFile(journalFolder() / ".dated-admissions.lock", ""); }},
        {"no journal folder", [&] { fs::remove_all(journalFolder()); }},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove_all(folder);
        fs::create_directory(folder);
        ledger();
        EXPECT_THROW(gate(parisPolicy(), powerCut), std::runtime_error);
        ASSERT_TRUE(fs::exists(anchor()));
        ASSERT_TRUE(fs::exists(folder / ".dated-budget-creation.pending"));
        ASSERT_FALSE(fs::exists(journalFolder() / "dated-admissions.json"));
        item.rewind();

        const auto recovered = gate();
        EXPECT_TRUE(recovered.admit(Platform::UUID::random(), 1, noon, {}).authorizesSend());
        EXPECT_FALSE(fs::exists(folder / ".dated-budget-creation.pending"));
        EXPECT_EQ(readFile(anchor()).find(recovered.snapshot(noon).journalID.uuidString()), 14u);
    }
    // A live journal whose file is deleted stays refused.
    fs::remove(journalFolder() / "dated-admissions.json");
    expectDatedError([&] { gate(); }, Case::journalMissing);
}

TEST_F(BudgetAdmissionGateTest, AdmissionWritesBothRegistersInOrder) {
    auto budget = gate(parisPolicy(5, 60));
    budget.activate(noon);
    const auto id = Platform::UUID::random();
    const auto first = budget.admit(id, 1.5, noon, {});
    EXPECT_TRUE(first.authorizesSend());
    ASSERT_TRUE(first.reconciliation);
    EXPECT_FALSE(first.finalReconciliation.closed);

    const auto ledgerBytes = readFile(ledgerPath);
    const auto repeat = budget.admit(id, 1.5, noon, {});
    EXPECT_FALSE(repeat.dated.isNew);
    EXPECT_FALSE(repeat.global.isNew);
    EXPECT_FALSE(repeat.authorizesSend());
    EXPECT_EQ(readFile(ledgerPath), ledgerBytes);

    expectDatedError([&] { budget.admit(id, 1.6, noon, {}); }, Case::reservationConflict);
    expectDatedError([&] { budget.admit(Platform::UUID::random(), 3.6, noon, {}); }, Case::dailyExceeded);
    EXPECT_EQ(readFile(ledgerPath), ledgerBytes);

    // Settling: the ledger first; a ledger refusal leaves the journal untouched.
    const auto journalBytes = readFile(journalFolder() / "dated-admissions.json");
    expectLedgerError([&] { budget.settle(Platform::UUID::random(), 0.5, {}); },
                      ModelSpendLedgerError::Case::unknownReservation);
    EXPECT_EQ(readFile(journalFolder() / "dated-admissions.json"), journalBytes);
    budget.settle(id, 0.25, {});
    EXPECT_EQ(budget.snapshot(noon).day.consumedMicros, 250'000);
    EXPECT_EQ(budget.ledger().snapshot().reservations.at(0).knownCostUSD, 0.25);
}

TEST_F(BudgetAdmissionGateTest, LedgerRefusalLeavesACountedPhantom) {
    fs::remove_all(folder);
    fs::create_directory(folder);
    auto budget = BudgetAdmissionGate::openAnchored(ledger(1.0), parisPolicy(), noon);
    const auto id = Platform::UUID::random();
    expectLedgerError([&] { budget.admit(id, 2.0, noon, {}); }, ModelSpendLedgerError::Case::budgetExceeded);
    const auto report = budget.reconcile(noon);
    EXPECT_EQ(report.phantomAdmissions, std::vector<Platform::UUID>{id});
    EXPECT_FALSE(report.closed);
    EXPECT_EQ(budget.snapshot(noon).day.consumedMicros, 2'000'000);
}

TEST_F(BudgetAdmissionGateTest, AReservationSlippedBetweenTheWritesClosesAdmissions) {
    auto budget = gate();
    auto other = ledger();
    const auto id = Platform::UUID::random();
    expectDatedError([&] { budget.admit(id, 1, noon, [&] { other->reserve(Platform::UUID::random(), 0.5); }); },
                     Case::admissionsClosed);
    EXPECT_EQ(budget.ledger().snapshot().reservations.size(), 2u);
    const auto closure = budget.snapshot(noon).closure;
    ASSERT_TRUE(closure);
    EXPECT_EQ(closure->reason, "undated_ledger_reservation");
    expectDatedError([&] { budget.admit(Platform::UUID::random(), 1, noon, {}); }, Case::admissionsClosed);
    budget.reopen(closure->ids);
    EXPECT_TRUE(budget.admit(Platform::UUID::random(), 1, noon, {}).authorizesSend());
}

// Each admission of a call is stopped at one of its writes; the budget is then opened afresh, as
// after a crash. Whatever the stopping point, the call is authorized to be sent at most once, the
// registers end up agreeing, and a cost settled in the ledger only is not lost from the day.
TEST_F(BudgetAdmissionGateTest, CrashPointsOfAnAdmission) {
    enum class Stop {
        datedReconciliationWrite,
        datedAdmissionWrite,
        betweenWrites,
        ledgerWrite,
        finalReconciliationWrite
    };
    const struct {
        const char* name;
        Stop stop;
        bool datedKept;
        bool ledgerKept;
    } cases[] = {
        {"dated reconciliation write", Stop::datedReconciliationWrite, false, false},
        {"dated admission write", Stop::datedAdmissionWrite, false, false},
        {"between the writes", Stop::betweenWrites, true, false},
        {"ledger write", Stop::ledgerWrite, true, false},
        {"final reconciliation write", Stop::finalReconciliationWrite, true, true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove_all(folder);
        fs::create_directory(folder);
        ledger();
        gate().activate(noon);
        // An earlier call settled in the ledger only, so the next reconciliation has a write to make.
        const auto earlier = Platform::UUID::random();
        gate().admit(earlier, 1, noon, {});
        ledger()->settle(earlier, 0.4);

        int journalWrites = 0;
        const int failingWrite = item.stop == Stop::datedReconciliationWrite   ? 1
                                 : item.stop == Stop::datedAdmissionWrite      ? 2
                                 : item.stop == Stop::finalReconciliationWrite ? 3
                                                                               : 0;
        ModelSpendLedger::FileOperations ledgerOperations;
        if (item.stop == Stop::ledgerWrite) {
            ledgerOperations.renameInFolder = [](int, const char*, const char*) {
                errno = EIO;
                return -1;
            };
        }
        auto failing =
            BudgetAdmissionGate::openAnchored(ledger(48, ledgerOperations), parisPolicy(), noon, [&](std::string_view) {
                if (++journalWrites == failingWrite) throw std::runtime_error("crash");
            });
        // Another process reconciles between the writes: the call in progress looks like a phantom,
        // which the final reconciliation must clear (its write is the third).
        auto observer = gate();
        const auto id = Platform::UUID::random();
        bool authorized = false;
        try {
            authorized = failing
                             .admit(id, 1, noon,
                                    [&] {
                                        if (item.stop == Stop::betweenWrites) throw std::runtime_error("crash");
                                        observer.reconcile(noon);
                                    })
                             .authorizesSend();
        } catch (const std::exception&) {
        }
        EXPECT_FALSE(authorized);

        auto reopened = gate();
        const auto report = reopened.reconcile(noon);
        EXPECT_FALSE(report.closed);
        const auto snapshot = reopened.snapshot(noon);
        const bool dated = std::any_of(snapshot.admissions.begin(), snapshot.admissions.end(),
                                       [&](const auto& admission) { return admission.id == id; });
        EXPECT_EQ(dated, item.datedKept);
        EXPECT_EQ(reopened.ledger().snapshot().reservations.size(), item.ledgerKept ? 2u : 1u);
        // The earlier call counts by its known cost, this one by its bound when it was dated.
        EXPECT_EQ(snapshot.day.consumedMicros, 400'000 + (item.datedKept ? 1'000'000 : 0));

        const auto retry = reopened.admit(id, 1, noon, {});
        EXPECT_EQ(retry.authorizesSend(), !item.datedKept);
        EXPECT_TRUE(reopened.reconcile(noon).phantomAdmissions.empty());
        EXPECT_FALSE(reopened.admit(id, 1, noon, {}).authorizesSend());
    }
}

TEST_F(BudgetAdmissionGateTest, CrashPointsOfASettlement) {
    enum class Stop { ledgerWrite, betweenWrites, datedWrite };
    for (Stop stop : {Stop::ledgerWrite, Stop::betweenWrites, Stop::datedWrite}) {
        SCOPED_TRACE(static_cast<int>(stop));
        fs::remove_all(folder);
        fs::create_directory(folder);
        ledger();
        const auto id = Platform::UUID::random();
        gate().admit(id, 1, noon, {});

        ModelSpendLedger::FileOperations ledgerOperations;
        if (stop == Stop::ledgerWrite) {
            ledgerOperations.renameInFolder = [](int, const char*, const char*) {
                errno = EIO;
                return -1;
            };
        }
        auto failing =
            BudgetAdmissionGate::openAnchored(ledger(48, ledgerOperations), parisPolicy(), noon, [&](std::string_view) {
                if (stop == Stop::datedWrite) throw std::runtime_error("crash");
            });
        EXPECT_ANY_THROW(failing.settle(id, 0.3, [&] {
            if (stop == Stop::betweenWrites) throw std::runtime_error("crash");
        }));

        auto reopened = gate();
        reopened.reconcile(noon);
        const auto ledgerCost = reopened.ledger().snapshot().reservations.at(0).knownCostUSD;
        const auto datedCost = reopened.snapshot(noon).admissions.at(0).knownCostMicros;
        if (stop == Stop::ledgerWrite) {
            EXPECT_FALSE(ledgerCost);
            EXPECT_FALSE(datedCost);
        } else {
            EXPECT_EQ(ledgerCost, 0.3);
            EXPECT_EQ(datedCost, 300'000);
        }
        EXPECT_FALSE(reopened.snapshot(noon).admissionsClosed());
    }
}

// Several processes open the same budget and admit at once; the day's ceiling holds across them.
TEST_F(BudgetAdmissionGateTest, ProcessesAdmittingAtOnceNeverPassTheCeiling) {
    constexpr int processes = 4;
    constexpr int attemptsEach = 8;
    std::vector<pid_t> children;
    for (int index = 0; index < processes; ++index) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int authorized = 0;
            try {
                auto budget = BudgetAdmissionGate::openAnchored(
                    std::make_shared<ModelSpendLedger>(ledgerPath, 48, true), parisPolicy(1.0, 60), noon);
                for (int attempt = 0; attempt < attemptsEach; ++attempt) {
                    try {
                        if (budget.admit(Platform::UUID::random(), 0.1, noon, {}).authorizesSend()) ++authorized;
                    } catch (const DatedAdmissionError& error) {
                        if (error.kind() != Case::dailyExceeded) ::_exit(100);
                    }
                }
            } catch (...) {
                ::_exit(101);
            }
            ::_exit(authorized);
        }
        children.push_back(child);
    }
    int totalAuthorized = 0;
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_LT(WEXITSTATUS(status), 100) << "a process failed with " << WEXITSTATUS(status);
        totalAuthorized += WEXITSTATUS(status);
    }
    EXPECT_EQ(totalAuthorized, 10);
    auto budget = gate(parisPolicy(1.0, 60));
    const auto snapshot = budget.snapshot(noon);
    EXPECT_EQ(snapshot.day.consumedMicros, 1'000'000);
    EXPECT_EQ(snapshot.admissions.size(), 10u);
    EXPECT_EQ(budget.ledger().snapshot().reservations.size(), 10u);
    EXPECT_FALSE(budget.reconcile(noon).closed);
}
