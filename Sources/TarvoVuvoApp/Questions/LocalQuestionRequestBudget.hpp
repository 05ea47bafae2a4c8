#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "Platform/Error.hpp"
#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionSearchPolicy.hpp"
#include "UnderstandingEngine/ModelSpendAdmissionGate.hpp"

namespace TarvoVuvoApp {

// A question ran out of its time.
class LocalQuestionDeadlineExceeded : public Platform::Error {
public:
    LocalQuestionDeadlineExceeded();
    std::string typeName() const override;
};

// Refusals of the question's own budget; a spend refusal like the account gate's.
class LocalQuestionBudgetError : public Platform::Error, public UnderstandingEngine::ModelSpendAdmissionRefusal {
public:
    enum class Kind { requestBudgetExceeded, invalidAmount, reservationConflict };

    static LocalQuestionBudgetError requestBudgetExceeded(double reservedUSD, double capUSD);
    static LocalQuestionBudgetError invalidAmount();
    static LocalQuestionBudgetError reservationConflict();

    Kind kind() const noexcept { return kind_; }
    double reservedUSD() const noexcept { return reservedUSD_; }
    double capUSD() const noexcept { return capUSD_; }
    std::string typeName() const override;
    bool operator==(const LocalQuestionBudgetError& other) const noexcept;

private:
    LocalQuestionBudgetError(Kind kind, double reservedUSD, double capUSD);
    Kind kind_;
    double reservedUSD_ = 0;
    double capUSD_ = 0;
};

// One spend admission of a model call of a question.
struct LocalQuestionAdmission {
    enum class State { refusedByGate, admitted, expiredAfterAdmission, alreadyAdmitted, closedUnaudited };

    Platform::UUID id;
    std::int64_t level = 1;
    std::int64_t reservedMicros = 0;
    State state = State::refusedByGate;
    std::optional<std::int64_t> settledMicros;

    bool operator==(const LocalQuestionAdmission&) const = default;
};

std::string_view toString(LocalQuestionAdmission::State state) noexcept;
std::optional<LocalQuestionAdmission::State> parseLocalQuestionAdmissionState(std::string_view text) noexcept;

// The admissions of one question: caps its reservations, checks its deadline around each account
// admission and reports every change to the question audit. Shared between the run and the model
// client's tasks; its lock is never held while calling out.
class LocalQuestionRequestBudget : public std::enable_shared_from_this<LocalQuestionRequestBudget> {
public:
    enum class Rounding { toNearestOrAwayFromZero, toNearestOrEven, up, down, towardZero, awayFromZero };

    struct Audit {
        std::function<void(const std::vector<LocalQuestionAdmission>&)> record;
        std::function<void()> check; // throws when the audit is unavailable
    };

    // Throws LocalQuestionBudgetError(invalidAmount) for a cap that is not a valid amount or
    // rounds down to zero micro-dollars.
    static std::shared_ptr<LocalQuestionRequestBudget> make(double capUSD, LocalQuestionDeadline deadline,
                                                             std::optional<Audit> audit);

    // Finite amounts from 0 to 1,000,000 USD in micro-dollars; throws invalidAmount otherwise.
    static std::int64_t micros(double amountUSD, Rounding rounding);

    // A gate that admits through this budget first and `inner` second.
    std::shared_ptr<UnderstandingEngine::ModelSpendAdmissionGate>
    admissionGate(std::shared_ptr<UnderstandingEngine::ModelSpendAdmissionGate> inner);

    UnderstandingEngine::ModelSpendGateDecision admit(const Platform::UUID& id, double upperBoundUSD,
                                                      UnderstandingEngine::ModelSpendAdmissionGate& inner);
    void settle(const Platform::UUID& id, std::optional<double> knownCostUSD,
                UnderstandingEngine::ModelSpendAdmissionGate& inner);

    std::set<std::int64_t> authorizedLevels() const;
    double consumedUSD() const;
    std::int64_t capMicros() const noexcept { return capMicros_; }
    double capUSD() const noexcept { return capUSD_; }

    void setCurrentLevel(LocalQuestionSearchLevel level);
    bool consulted() const;
    std::vector<LocalQuestionAdmission> records() const;

    LocalQuestionRequestBudget(std::int64_t capMicros, double capUSD, LocalQuestionDeadline deadline,
                               std::optional<Audit> audit);

private:
    void record();
    void check();
    void setState(const Platform::UUID& id, LocalQuestionAdmission::State state);

    mutable std::mutex lock_;
    const std::int64_t capMicros_;
    const double capUSD_;
    const LocalQuestionDeadline deadline_;
    const std::optional<Audit> audit_;
    std::vector<LocalQuestionAdmission> records_;
    LocalQuestionSearchLevel currentLevel_ = LocalQuestionSearchLevel::compact;
    bool consulted_ = false;
};

} // namespace TarvoVuvoApp

namespace Platform::JSON {
template <>
struct Coding<TarvoVuvoApp::LocalQuestionAdmission> {
    static Value encode(const TarvoVuvoApp::LocalQuestionAdmission& value, const Encoder& encoder);
    static TarvoVuvoApp::LocalQuestionAdmission decode(const Node& node);
};
} // namespace Platform::JSON
