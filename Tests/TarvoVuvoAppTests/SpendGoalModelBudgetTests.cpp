#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <limits>
#include <stdexcept>
#include <thread>

#include <stdlib.h>

#include "ObserverResilience/DatedAdmissionError.hpp"
#include "Platform/Clock.hpp"
#include "Platform/JSON.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "TarvoVuvoApp/Spend/TarvoGoalModelBudget.hpp"
#include "TarvoVuvoApp/Spend/TarvoGoalSpendGate.hpp"
#include "UnderstandingEngine/ModelSpendLedgerError.hpp"
#include "UnderstandingEngine/PreparedUnderstandingPrompt.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

using namespace TarvoVuvoApp;
using namespace UnderstandingEngine;
using ObserverResilience::DatedAdmissionError;
namespace fs = std::filesystem;
using DatedCase = DatedAdmissionError::Case;
using LedgerCase = ModelSpendLedgerError::Case;

namespace {

const Platform::Date noon = Platform::Date::parseISO8601("2026-03-10T11:00:00Z").value();

std::string readFileBytes(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

template <class Error, class Body, class Kind>
void expectError(Body&& body, Kind kind) {
    try {
        body();
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
    }
}

// A model client that records the gate it was handed and admits through it as a real one would.
class RecordingClient final : public UnderstandingModelClient {
public:
    explicit RecordingClient(std::shared_ptr<ModelSpendAdmissionGate> gate) : gate(std::move(gate)) {}
    std::string model() const override { return "gpt-5.6-luna"; }
    std::int64_t maximumOutputTokens() const override { return 100; }
    UnderstandingModelResponse generate(const PreparedUnderstandingPrompt&, std::stop_token) override {
        const auto id = Platform::UUID::random();
        if (!gate->admitSpend(id, 0.5).authorizesSend)
            throw UnderstandingModelError(UnderstandingModelError::Case::modelSpendAlreadyReserved);
        gate->settleSpend(id, 0.25);
        return {"{}", "gpt-5.6-luna"};
    }
    std::shared_ptr<ModelSpendAdmissionGate> gate;
};

class GoalModelBudgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "goal-budget-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        ledgerPath = root / "plan" / "spend.json";
    }
    void TearDown() override { fs::remove_all(root); }

    TarvoGoalModelBudget
    budget(double daily = 5, double monthly = 60,
           TarvoGoalModelBudget::Activation activation = TarvoGoalModelBudget::Activation::firstPreparedCall()) {
        return TarvoGoalModelBudget(
            ledgerPath, ObserverResilience::DatedBudgetPolicy::make("Europe/Paris", daily, monthly), activation,
            [this] { return now; },
            [this](const BudgetAdmissionGate::Outcome& outcome) { outcomes.push_back(outcome); }, {},
            [this](const TarvoGoalModelBudget::ClientOptions&, std::shared_ptr<ModelSpendAdmissionGate> gate) {
                ++preparations;
                return std::make_shared<RecordingClient>(std::move(gate));
            });
    }

    fs::path root;
    fs::path ledgerPath;
    Platform::Date now = noon;
    std::vector<BudgetAdmissionGate::Outcome> outcomes;
    int preparations = 0;
};

} // namespace

TEST(GoalModelBudgetLimits, ReadingTheStoredLimits) {
    using Platform::JSON::Value;
    const struct {
        const char* name;
        std::optional<Value> stored;
        double expected;
    } cases[] = {
        {"number", Value(12.5), 12.5},       {"text with white space", Value(" 12.5\n"), 12.5},
        {"decimal comma", Value("12,5"), 5}, {"unit after the number", Value("12.5 USD"), 5},
        {"empty text", Value(""), 5},        {"zero", Value("0"), 5},
        {"negative", Value("-3"), 5},        {"infinity", Value("inf"), 5},
        {"not a number", Value("nan"), 5},   {"above the largest", Value(100), 48},
        {"boolean", Value(true), 1},         {"array", Value::array(), 5},
        {"absent", std::nullopt, 5},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        Platform::InMemoryUserDefaults defaults;
        if (item.stored) defaults.setValue(TarvoGoalModelBudget::dailyCapKey, *item.stored);
        EXPECT_EQ(TarvoGoalModelBudget::ceilings(defaults).dailyCapUSD, item.expected);
        EXPECT_EQ(TarvoGoalModelBudget::ceilings(defaults).monthlyCapUSD, 60); // fallback not limited
    }

    Platform::InMemoryUserDefaults tiny;
    tiny.setValue(TarvoGoalModelBudget::dailyCapKey, Value(0.0000001));
    tiny.setValue(TarvoGoalModelBudget::monthlyCapKey, Value(20));
    EXPECT_EQ(TarvoGoalModelBudget::datedPolicy(tiny),
              ObserverResilience::DatedBudgetPolicy::make("Europe/Paris", 5, 60));
    Platform::InMemoryUserDefaults inverted;
    inverted.setValue(TarvoGoalModelBudget::dailyCapKey, Value(40));
    inverted.setValue(TarvoGoalModelBudget::monthlyCapKey, Value(10));
    EXPECT_EQ(TarvoGoalModelBudget::datedPolicy(inverted),
              ObserverResilience::DatedBudgetPolicy::make("Europe/Paris", 40, 10));
}

TEST(GoalModelBudgetLimits, MessagesOfBudgetRefusals) {
    const std::string history =
        "Tarvo couldn't access its spending history. AI work is paused. Your saved work is still available.";
    EXPECT_EQ(TarvoGoalModelBudget::message(ModelSpendLedgerError(LedgerCase::budgetExceeded)),
              "Tarvo has reached its spending limit. AI work is paused. Your saved work is still available.");
    EXPECT_EQ(TarvoGoalModelBudget::message(DatedAdmissionError(DatedCase::monthlyExceeded)),
              "This month's AI spending limit has been reached. Your saved work is still available.");
    EXPECT_EQ(TarvoGoalModelBudget::message(DatedAdmissionError(DatedCase::dailyExceeded)),
              "Today's AI spending limit has been reached. Your saved work is still available.");
    EXPECT_EQ(TarvoGoalModelBudget::message(ModelSpendLedgerError::io(5)), history);
    EXPECT_EQ(TarvoGoalModelBudget::message(DatedAdmissionError::admissionsClosed("bound_mismatch")), history);
    EXPECT_FALSE(TarvoGoalModelBudget::message(
        UnderstandingModelError(UnderstandingModelError::Case::tarvoSpendBudgetExceeded)));
    EXPECT_FALSE(TarvoGoalModelBudget::message(std::runtime_error("network")));
}

TEST(AccountSpendGate, OnlyStopsASecondSend) {
    TarvoAccountSpendGate gate;
    const auto id = Platform::UUID::random();
    EXPECT_TRUE(gate.admitSpend(id, 0.5).authorizesSend);
    EXPECT_FALSE(gate.admitSpend(id, 0.5).authorizesSend);
    expectError<ModelSpendLedgerError>([&] { gate.admitSpend(id, 0.6); }, LedgerCase::reservationConflict);
    for (double bound : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")})
        expectError<ModelSpendLedgerError>([&] { gate.admitSpend(Platform::UUID::random(), bound); },
                                           LedgerCase::invalidAmount);
    gate.settleSpend(id, 0.1);
    gate.settleSpend(id, std::nullopt);
    expectError<ModelSpendLedgerError>([&] { gate.settleSpend(Platform::UUID::random(), 0.1); },
                                       LedgerCase::unknownReservation);
}

TEST_F(GoalModelBudgetTest, GoalGateAdmitsIntoBothRegistersAndSettlesLedgerFirst) {
    const auto gate = budget(1, 60).prepareGate();
    const auto id = Platform::UUID::random();
    EXPECT_TRUE(gate->admitSpend(id, 0.6).authorizesSend);
    EXPECT_FALSE(gate->admitSpend(id, 0.6).authorizesSend);
    EXPECT_EQ(outcomes.size(), 2u);
    expectError<DatedAdmissionError>([&] { gate->admitSpend(Platform::UUID::random(), 0.5); },
                                     DatedCase::dailyExceeded);
    EXPECT_EQ(outcomes.size(), 2u); // not told of a refusal
    EXPECT_EQ(TarvoGoalModelBudget::message(DatedAdmissionError(DatedCase::dailyExceeded)).has_value(), true);

    // The ledger refuses an unknown id: the dated journal is not settled either.
    expectError<ModelSpendLedgerError>([&] { gate->settleSpend(Platform::UUID::random(), 0.1); },
                                       LedgerCase::unknownReservation);
    gate->settleSpend(id, 0.2);
    EXPECT_EQ(gate->gate().snapshot(now).day.consumedMicros, 200'000);
    EXPECT_EQ(gate->gate().ledger().snapshot().reservations.at(0).knownCostUSD, 0.2);
}

TEST_F(GoalModelBudgetTest, FirstPreparationFixesTheActivation) {
    {
        ModelSpendLedger ledger(ledgerPath, 48, true);
        ledger.reserve(Platform::UUID::random(), 1);
    }
    const auto first = budget().prepareGate()->gate().snapshot(now).activation;
    ASSERT_TRUE(first);
    EXPECT_EQ(first->activatedAt, noon);
    EXPECT_EQ(first->historicalCohort.size(), 1u);
    now = noon.addingSeconds(3600);
    EXPECT_EQ(budget().prepareGate()->gate().snapshot(now).activation, first);
}

TEST_F(GoalModelBudgetTest, ChangedLimitsAmendTheJournalOnce) {
    budget(5, 60).prepareGate();
    const auto gate = budget(7, 60).prepareGate();
    budget(7, 60).prepareGate();
    const auto journal = readFileBytes(UnderstandingEngine::ModelSpendDatedBudget::journalDirectory(ledgerPath) /
                                       "dated-admissions.json");
    EXPECT_EQ(gate->gate().snapshot(now).policy.dailyCapMicros, 7'000'000);
    const auto first = journal.find("\"reason\":\"installation ceilings\"");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(journal.find("\"reason\":\"installation ceilings\"", first + 1), std::string::npos);
}

TEST_F(GoalModelBudgetTest, ClientsCheckAccessAndConfigurationAtEveryGeneration) {
    const PreparedUnderstandingPrompt prompt{"instructions", "input", "{}", "v1", "text"};
    TarvoGoalModelBudget::ClientOptions managed;
    managed.spendAuthority = TarvoGoalModelBudget::SpendAuthority::managedAccount;
    managed.model = "gpt-5.6-luna";
    expectError<UnderstandingModelError>([&] { budget().client(managed)->generate(prompt, {}); },
                                         UnderstandingModelError::Case::invalidModelSpendConfiguration);

    for (auto authority :
         {TarvoGoalModelBudget::SpendAuthority::managedAccount, TarvoGoalModelBudget::SpendAuthority::legacyGoal}) {
        auto options = managed;
        options.spendAuthority = authority;
        options.managedRequestSender = [](const std::string&, std::size_t,
                                          std::stop_token) -> UnderstandingTransportReply {
            throw std::logic_error("not sent");
        };
        options.managedAccessReady = [] { return false; };
        expectError<UnderstandingModelError>([&] { budget().client(options)->generate(prompt, {}); },
                                             UnderstandingModelError::Case::tarvoConnectionRequired);
    }
    EXPECT_FALSE(fs::exists(ledgerPath)); // nothing opened
    EXPECT_EQ(preparations, 0);
    expectError<UnderstandingModelError>([&] { budget().client(managed)->countInputTokens(prompt, {}); },
                                         UnderstandingModelError::Case::goalTokenCountUnavailable);

    // A goal client prepares a new gate per generation; the account client keeps one gate.
    auto goal = budget().client({});
    goal->generate(prompt, {});
    goal->generate(prompt, {});
    EXPECT_EQ(preparations, 2);
    EXPECT_EQ(budget().ledgerSnapshot().reservations.size(), 2u);
}

TEST_F(GoalModelBudgetTest, AStoredClosureCanBeAcknowledgedAndReopened) {
    const auto limits = budget();
    EXPECT_FALSE(limits.datedAdmissionClosure());
    const auto gate = limits.prepareGate();
    gate->admitSpend(Platform::UUID::random(), 0.5);
    // A reservation made behind the dated budget's back: the registers contradict each other.
    const auto foreign = Platform::UUID::random();
    ModelSpendLedger(ledgerPath, 48, true).reserve(foreign, 0.1);
    try {
        gate->admitSpend(Platform::UUID::random(), 0.5);
        ADD_FAILURE() << "admitted while the registers disagree";
    } catch (const DatedAdmissionError& error) {
        EXPECT_EQ(error, DatedAdmissionError::admissionsClosed("undated_ledger_reservation"));
        EXPECT_EQ(TarvoGoalModelBudget::message(error),
                  "Tarvo couldn't access its spending history. AI work is paused. Your saved work is still available.");
    }

    const auto closure = limits.datedAdmissionClosure();
    ASSERT_TRUE(closure);
    EXPECT_EQ(closure->reason, "undated_ledger_reservation");
    EXPECT_EQ(closure->ids, std::vector<Platform::UUID>{foreign});
    expectError<DatedAdmissionError>([&] { limits.reopenDatedAdmissions({Platform::UUID::random()}); },
                                     DatedCase::admissionsClosed);
    EXPECT_TRUE(limits.datedAdmissionClosure());

    limits.reopenDatedAdmissions(closure->ids);
    EXPECT_FALSE(limits.datedAdmissionClosure());
    EXPECT_TRUE(limits.prepareGate()->admitSpend(Platform::UUID::random(), 0.5).authorizesSend);
}

TEST_F(GoalModelBudgetTest, TheGoalsFolderIsKeptPrivate) {
    const auto goals = root / "TarvoVuvoGoals";
    const TarvoGoalModelBudget standard(goals / "20260912-complete-plan" / "spend.json", std::nullopt,
                                        TarvoGoalModelBudget::Activation::firstPreparedCall());
    fs::create_directory(goals);
    fs::permissions(goals, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    EXPECT_TRUE(standard.ledgerSnapshot().reservations.empty());
    EXPECT_EQ(fs::status(goals).permissions() & fs::perms::all, fs::perms::owner_all);

    // Reached through a link: refused before any ledger is opened there.
    fs::remove_all(goals);
    fs::create_directory(root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", goals);
    expectError<ModelSpendLedgerError>([&] { standard.ledgerSnapshot(); }, LedgerCase::unsafeLocation);
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
}

TEST_F(GoalModelBudgetTest, TheAccessCheckRunsOnTheMainQueue) {
    Platform::ManualClock clock;
    auto queue = std::make_shared<Platform::ManualMainQueue>(clock);
    TarvoGoalModelBudget::setMainQueue(queue);
    TarvoGoalModelBudget::ClientOptions options;
    std::thread::id checkedOn;
    options.managedAccessReady = [&] {
        checkedOn = std::this_thread::get_id();
        return false;
    };
    const auto client = budget().client(options);
    std::atomic<bool> done = false;
    std::thread generation([&] {
        expectError<UnderstandingModelError>(
            [&] {
                client->generate({"i", "input", "{}", "v1", "text"}, {});
            },
            UnderstandingModelError::Case::tarvoConnectionRequired);
        done = true;
    });
    while (!done) {
        queue->runUntilIdle();
        std::this_thread::yield();
    }
    generation.join();
    TarvoGoalModelBudget::setMainQueue(nullptr);
    EXPECT_EQ(checkedOn, std::this_thread::get_id());
}
