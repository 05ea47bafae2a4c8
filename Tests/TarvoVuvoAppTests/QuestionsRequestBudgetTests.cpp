#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/JSON.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionRequestBudget.hpp"

using namespace TarvoVuvoApp;
using UnderstandingEngine::ModelSpendAdmissionGate;
using UnderstandingEngine::ModelSpendGateDecision;
using State = LocalQuestionAdmission::State;
using Rounding = LocalQuestionRequestBudget::Rounding;

namespace {

class AccountRefusal : public std::runtime_error, public UnderstandingEngine::ModelSpendAdmissionRefusal {
public:
    AccountRefusal() : std::runtime_error("account refused") {}
};

// Stands in for the account gate: records calls, may refuse, may move the clock while it answers.
class FakeAccountGate final : public ModelSpendAdmissionGate {
public:
    bool refuse = false;
    bool authorize = true;
    bool failSettle = false;
    double advanceOnAdmit = 0;
    Platform::ManualClock* clock = nullptr;
    std::vector<Platform::UUID> admitted;
    std::vector<std::pair<Platform::UUID, std::optional<double>>> settled;

    ModelSpendGateDecision admitSpend(const Platform::UUID& id, double) override {
        if (refuse) throw AccountRefusal();
        admitted.push_back(id);
        if (clock && advanceOnAdmit > 0) clock->advance(advanceOnAdmit);
        return ModelSpendGateDecision{authorize};
    }
    void settleSpend(const Platform::UUID& id, std::optional<double> cost) override {
        settled.emplace_back(id, cost);
        if (failSettle) throw std::runtime_error("settle failed");
    }
};

struct BudgetFixture {
    Platform::ManualClock clock;
    FakeAccountGate account;
    std::vector<std::vector<LocalQuestionAdmission>> recorded;
    int checks = 0;
    int failCheckFrom = -1; // the check call (1-based) from which the audit is unavailable
    std::shared_ptr<LocalQuestionRequestBudget> budget;
    std::shared_ptr<ModelSpendAdmissionGate> gate;

    explicit BudgetFixture(double cap = 0.05, double seconds = 60) {
        account.clock = &clock;
        LocalQuestionRequestBudget::Audit audit;
        audit.record = [this](const std::vector<LocalQuestionAdmission>& list) { recorded.push_back(list); };
        audit.check = [this] {
            ++checks;
            if (failCheckFrom > 0 && checks >= failCheckFrom) throw std::runtime_error("audit unavailable");
        };
        budget = LocalQuestionRequestBudget::make(
            cap, LocalQuestionDeadline{[this] { return clock.monotonicSeconds(); }, clock.monotonicSeconds() + seconds},
            audit);
        gate = budget->admissionGate(std::shared_ptr<ModelSpendAdmissionGate>(&account, [](auto*) {}));
    }
};

LocalQuestionBudgetError::Kind budgetErrorKind(const std::function<void()>& body) {
    try {
        body();
    } catch (const LocalQuestionBudgetError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no budget error";
    return LocalQuestionBudgetError::Kind::invalidAmount;
}

} // namespace

TEST(QuestionsRequestBudget, MicrosRoundCapsDownAndReservationsUp) {
    struct Case {
        double amount;
        Rounding rounding;
        std::int64_t expected;
    };
    const std::vector<Case> cases = {
        {0.05, Rounding::down, 50'000},       {0.05, Rounding::up, 50'000},
        {0.0000001, Rounding::down, 0},        {0.0000001, Rounding::up, 1},
        {0.0123, Rounding::up, 12'300},        {-0.0, Rounding::up, 0},
        {1'000'000, Rounding::down, 1'000'000'000'000},
        {0.0000025, Rounding::toNearestOrEven, 2}, {0.0000025, Rounding::toNearestOrAwayFromZero, 3},
        {0.0000019, Rounding::towardZero, 1},  {0.0000011, Rounding::awayFromZero, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalQuestionRequestBudget::micros(c.amount, c.rounding), c.expected) << c.amount;
    }
    for (const double bad : {-0.01, 1'000'000.5, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(budgetErrorKind([&] { LocalQuestionRequestBudget::micros(bad, Rounding::up); }),
                  LocalQuestionBudgetError::Kind::invalidAmount)
            << bad;
    }
}

TEST(QuestionsRequestBudget, CapBelowOneMicroDollarIsInvalid) {
    Platform::ManualClock clock;
    const LocalQuestionDeadline deadline{[&] { return clock.monotonicSeconds(); }, 2000};
    EXPECT_EQ(LocalQuestionRequestBudget::make(0.05, deadline, std::nullopt)->capMicros(), 50'000);
    for (const double cap : {0.0, 0.0000001, -1.0}) {
        EXPECT_EQ(budgetErrorKind([&] { LocalQuestionRequestBudget::make(cap, deadline, std::nullopt); }),
                  LocalQuestionBudgetError::Kind::invalidAmount)
            << cap;
    }
}

TEST(QuestionsRequestBudget, ReservationsStopAtTheCapAndRefusedCallsStillCount) {
    BudgetFixture f;
    const auto a = Platform::UUID::random(), b = Platform::UUID::random(), c = Platform::UUID::random();
    f.account.refuse = true;
    EXPECT_THROW(f.gate->admitSpend(a, 0.025), AccountRefusal);
    f.account.refuse = false;
    f.budget->setCurrentLevel(LocalQuestionSearchLevel::expanded);
    EXPECT_TRUE(f.gate->admitSpend(b, 0.025).authorizesSend);
    try {
        f.gate->admitSpend(c, 0.000001);
        ADD_FAILURE() << "admitted above the cap";
    } catch (const LocalQuestionBudgetError& error) {
        EXPECT_EQ(error, LocalQuestionBudgetError::requestBudgetExceeded(0.050001, 0.05));
        EXPECT_TRUE(UnderstandingEngine::isModelSpendAdmissionRefusal(error));
    }
    const auto records = f.budget->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].state, State::refusedByGate);
    EXPECT_EQ(records[0].level, 1);
    EXPECT_EQ(records[1].state, State::admitted);
    EXPECT_EQ(records[1].level, 2);
    EXPECT_DOUBLE_EQ(f.budget->consumedUSD(), 0.05);
    EXPECT_EQ(f.budget->authorizedLevels(), (std::set<std::int64_t>{2}));
    EXPECT_TRUE(f.budget->consulted());
    // The refused call was recorded once (reserved) and never changed afterwards.
    EXPECT_EQ(f.recorded.front().size(), 1u);
    EXPECT_EQ(f.recorded.front()[0].state, State::refusedByGate);
}

TEST(QuestionsRequestBudget, RepeatedIdIsNotSentTwiceAndConflictingAmountIsRefused) {
    BudgetFixture f;
    const auto id = Platform::UUID::random();
    EXPECT_TRUE(f.gate->admitSpend(id, 0.01).authorizesSend);
    const auto recordedBefore = f.recorded.size();
    EXPECT_FALSE(f.gate->admitSpend(id, 0.01).authorizesSend);
    EXPECT_EQ(f.account.admitted.size(), 1u);
    EXPECT_EQ(f.recorded.size(), recordedBefore);
    EXPECT_EQ(budgetErrorKind([&] { f.gate->admitSpend(id, 0.02); }), LocalQuestionBudgetError::Kind::reservationConflict);
    EXPECT_EQ(budgetErrorKind([&] { f.gate->admitSpend(Platform::UUID::random(), -1); }),
              LocalQuestionBudgetError::Kind::invalidAmount);
    EXPECT_EQ(f.budget->records().size(), 1u);
}

TEST(QuestionsRequestBudget, DeadlineAroundTheAccountGate) {
    // Expired before the reservation: nothing reserved, the account never asked.
    {
        BudgetFixture f(0.05, 10);
        f.clock.advance(10); // exactly at the deadline counts as expired
        EXPECT_THROW(f.gate->admitSpend(Platform::UUID::random(), 0.01), LocalQuestionDeadlineExceeded);
        EXPECT_TRUE(f.budget->records().empty());
        EXPECT_TRUE(f.account.admitted.empty());
        EXPECT_TRUE(f.budget->consulted());
    }
    // The account answers after the deadline: the send is withdrawn and its reservation settled unknown.
    {
        BudgetFixture f(0.05, 10);
        f.account.advanceOnAdmit = 11;
        f.account.failSettle = true; // ignored
        const auto id = Platform::UUID::random();
        EXPECT_THROW(f.gate->admitSpend(id, 0.01), LocalQuestionDeadlineExceeded);
        ASSERT_EQ(f.budget->records().size(), 1u);
        EXPECT_EQ(f.budget->records()[0].state, State::expiredAfterAdmission);
        ASSERT_EQ(f.account.settled.size(), 1u);
        EXPECT_EQ(f.account.settled[0].first, id);
        EXPECT_FALSE(f.account.settled[0].second.has_value());
        EXPECT_TRUE(f.budget->authorizedLevels().empty());
    }
}

TEST(QuestionsRequestBudget, AuditUnavailability) {
    // Unavailable right after the reservation: the account is never asked.
    {
        BudgetFixture f;
        f.failCheckFrom = 2;
        EXPECT_THROW(f.gate->admitSpend(Platform::UUID::random(), 0.01), std::runtime_error);
        EXPECT_TRUE(f.account.admitted.empty());
        ASSERT_EQ(f.budget->records().size(), 1u);
        EXPECT_EQ(f.budget->records()[0].state, State::refusedByGate);
    }
    // Unavailable once the account has answered: closed unaudited and settled unknown.
    {
        BudgetFixture f;
        f.failCheckFrom = 3;
        const auto id = Platform::UUID::random();
        EXPECT_THROW(f.gate->admitSpend(id, 0.01), std::runtime_error);
        EXPECT_EQ(f.account.admitted.size(), 1u);
        EXPECT_EQ(f.budget->records()[0].state, State::closedUnaudited);
        EXPECT_EQ(f.recorded.back()[0].state, State::closedUnaudited);
        ASSERT_EQ(f.account.settled.size(), 1u);
        EXPECT_FALSE(f.account.settled[0].second.has_value());
    }
}

TEST(QuestionsRequestBudget, SettlementRecordsKnownPositiveCostsOnly) {
    BudgetFixture f;
    const auto id = Platform::UUID::random();
    f.account.authorize = false;
    EXPECT_FALSE(f.gate->admitSpend(id, 0.02).authorizesSend);
    EXPECT_EQ(f.budget->records()[0].state, State::alreadyAdmitted);
    for (const auto cost : {std::optional<double>{}, std::optional<double>{0.0}, std::optional<double>{-1.0},
                            std::optional<double>{2'000'000.0}}) {
        f.gate->settleSpend(id, cost);
        EXPECT_FALSE(f.budget->records()[0].settledMicros.has_value());
    }
    f.gate->settleSpend(id, 0.0123);
    EXPECT_EQ(f.budget->records()[0].settledMicros, 12'300);
    EXPECT_EQ(f.account.settled.size(), 5u);

    // The account's settlement failing leaves the budget unchanged.
    f.account.failSettle = true;
    EXPECT_THROW(f.gate->settleSpend(id, 0.001), std::runtime_error);
    EXPECT_EQ(f.budget->records()[0].settledMicros, 12'300);

    // A reservation the account refused is never settled in the budget.
    f.account.failSettle = false;
    f.account.refuse = true;
    const auto refused = Platform::UUID::random();
    EXPECT_THROW(f.gate->admitSpend(refused, 0.01), AccountRefusal);
    f.gate->settleSpend(refused, 0.005);
    EXPECT_FALSE(f.budget->records()[1].settledMicros.has_value());
}

TEST(QuestionsRequestBudget, AdmissionJSON) {
    const auto id = Platform::UUID::parse("0A0B0C0D-0000-4000-8000-000000000001").value();
    const LocalQuestionAdmission admission{id, 2, 25'000, State::expiredAfterAdmission, 12};
    const auto text = Platform::JSON::write(Platform::JSON::encode(admission));
    EXPECT_EQ(text, R"({"id":"0A0B0C0D-0000-4000-8000-000000000001","level":2,"reservedMicros":25000,)"
                    R"("state":"expiredAfterAdmission","settledMicros":12})");
    EXPECT_EQ(Platform::JSON::decodeBytes<LocalQuestionAdmission>(text), admission);
    const auto bare = Platform::JSON::decodeBytes<LocalQuestionAdmission>(
        R"({"id":"0a0b0c0d-0000-4000-8000-000000000001","level":7,"reservedMicros":-3,"state":"admitted","settledMicros":null,"other":1})");
    EXPECT_FALSE(bare.settledMicros.has_value());
    EXPECT_EQ(bare.level, 7);
    EXPECT_THROW(Platform::JSON::decodeBytes<LocalQuestionAdmission>(
                     R"({"id":"0A0B0C0D-0000-4000-8000-000000000001","level":1,"reservedMicros":1,"state":"sent"})"),
                 Platform::JSON::DecodingError);
}
