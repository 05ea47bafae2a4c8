#include "TarvoVuvoApp/Questions/LocalQuestionRequestBudget.hpp"

#include <cfenv>
#include <cmath>

#include "Platform/JSON.hpp"

namespace TarvoVuvoApp {

using UnderstandingEngine::ModelSpendAdmissionGate;
using UnderstandingEngine::ModelSpendGateDecision;
using State = LocalQuestionAdmission::State;

LocalQuestionDeadlineExceeded::LocalQuestionDeadlineExceeded() : Platform::Error("The question ran out of time.") {}

std::string LocalQuestionDeadlineExceeded::typeName() const { return "LocalQuestionDeadlineExceeded"; }

LocalQuestionBudgetError::LocalQuestionBudgetError(Kind kind, double reservedUSD, double capUSD)
    : Platform::Error("The question's spend was refused."), kind_(kind), reservedUSD_(reservedUSD), capUSD_(capUSD) {}

LocalQuestionBudgetError LocalQuestionBudgetError::requestBudgetExceeded(double reservedUSD, double capUSD) {
    return LocalQuestionBudgetError(Kind::requestBudgetExceeded, reservedUSD, capUSD);
}
LocalQuestionBudgetError LocalQuestionBudgetError::invalidAmount() { return LocalQuestionBudgetError(Kind::invalidAmount, 0, 0); }
LocalQuestionBudgetError LocalQuestionBudgetError::reservationConflict() {
    return LocalQuestionBudgetError(Kind::reservationConflict, 0, 0);
}

std::string LocalQuestionBudgetError::typeName() const { return "LocalQuestionBudgetError"; }

bool LocalQuestionBudgetError::operator==(const LocalQuestionBudgetError& other) const noexcept {
    return kind_ == other.kind_ && reservedUSD_ == other.reservedUSD_ && capUSD_ == other.capUSD_;
}

std::string_view toString(State state) noexcept {
    switch (state) {
    case State::refusedByGate: return "refusedByGate";
    case State::admitted: return "admitted";
    case State::expiredAfterAdmission: return "expiredAfterAdmission";
    case State::alreadyAdmitted: return "alreadyAdmitted";
    case State::closedUnaudited: return "closedUnaudited";
    }
    return "refusedByGate";
}

std::optional<State> parseLocalQuestionAdmissionState(std::string_view text) noexcept {
    for (const auto state : {State::refusedByGate, State::admitted, State::expiredAfterAdmission, State::alreadyAdmitted,
                             State::closedUnaudited}) {
        if (toString(state) == text) return state;
    }
    return std::nullopt;
}

namespace {

class Gate final : public ModelSpendAdmissionGate {
public:
    Gate(std::shared_ptr<LocalQuestionRequestBudget> budget, std::shared_ptr<ModelSpendAdmissionGate> inner)
        : budget_(std::move(budget)), inner_(std::move(inner)) {}

    ModelSpendGateDecision admitSpend(const Platform::UUID& id, double upperBoundUSD) override {
        return budget_->admit(id, upperBoundUSD, *inner_);
    }
    void settleSpend(const Platform::UUID& id, std::optional<double> knownCostUSD) override {
        budget_->settle(id, knownCostUSD, *inner_);
    }

private:
    std::shared_ptr<LocalQuestionRequestBudget> budget_;
    std::shared_ptr<ModelSpendAdmissionGate> inner_;
};

void settleUnknownIgnoringFailure(ModelSpendAdmissionGate& inner, const Platform::UUID& id) {
    try {
        inner.settleSpend(id, std::nullopt);
    } catch (...) {
    }
}

} // namespace

std::int64_t LocalQuestionRequestBudget::micros(double amountUSD, Rounding rounding) {
    if (!std::isfinite(amountUSD) || amountUSD < 0 || amountUSD > 1'000'000) throw LocalQuestionBudgetError::invalidAmount();
    const double product = amountUSD * 1'000'000.0;
    double rounded = product;
    switch (rounding) {
    case Rounding::toNearestOrAwayFromZero: rounded = std::round(product); break;
    case Rounding::toNearestOrEven: {
        const auto previous = std::fegetround();
        std::fesetround(FE_TONEAREST);
        rounded = std::nearbyint(product);
        std::fesetround(previous);
        break;
    }
    case Rounding::up: rounded = std::ceil(product); break;
    case Rounding::down: rounded = std::floor(product); break;
    case Rounding::towardZero: rounded = std::trunc(product); break;
    case Rounding::awayFromZero: rounded = product < 0 ? std::floor(product) : std::ceil(product); break;
    }
    return static_cast<std::int64_t>(rounded);
}

LocalQuestionRequestBudget::LocalQuestionRequestBudget(std::int64_t capMicros, double capUSD,
                                                       LocalQuestionDeadline deadline, std::optional<Audit> audit)
    : capMicros_(capMicros), capUSD_(capUSD), deadline_(std::move(deadline)), audit_(std::move(audit)) {}

std::shared_ptr<LocalQuestionRequestBudget> LocalQuestionRequestBudget::make(double capUSD, LocalQuestionDeadline deadline,
                                                                             std::optional<Audit> audit) {
    const auto cap = micros(capUSD, Rounding::down);
    if (cap <= 0) throw LocalQuestionBudgetError::invalidAmount();
    return std::make_shared<LocalQuestionRequestBudget>(cap, capUSD, std::move(deadline), std::move(audit));
}

std::shared_ptr<ModelSpendAdmissionGate>
LocalQuestionRequestBudget::admissionGate(std::shared_ptr<ModelSpendAdmissionGate> inner) {
    return std::make_shared<Gate>(shared_from_this(), std::move(inner));
}

void LocalQuestionRequestBudget::record() {
    if (!audit_ || !audit_->record) return;
    std::vector<LocalQuestionAdmission> copy;
    {
        std::lock_guard guard(lock_);
        copy = records_;
    }
    audit_->record(copy);
}

void LocalQuestionRequestBudget::check() {
    if (audit_ && audit_->check) audit_->check();
}

void LocalQuestionRequestBudget::setState(const Platform::UUID& id, State state) {
    std::lock_guard guard(lock_);
    for (auto& admission : records_) {
        if (admission.id == id) {
            admission.state = state;
            return;
        }
    }
}

ModelSpendGateDecision LocalQuestionRequestBudget::admit(const Platform::UUID& id, double upperBoundUSD,
                                                         ModelSpendAdmissionGate& inner) {
    {
        std::lock_guard guard(lock_);
        consulted_ = true;
    }
    const auto reserved = micros(upperBoundUSD, Rounding::up);
    {
        std::lock_guard guard(lock_);
        for (const auto& admission : records_) {
            if (admission.id != id) continue;
            if (admission.reservedMicros == reserved) return ModelSpendGateDecision{false};
            throw LocalQuestionBudgetError::reservationConflict();
        }
    }
    if (deadline_.isExpired()) throw LocalQuestionDeadlineExceeded();
    check();
    {
        std::lock_guard guard(lock_);
        std::int64_t total = reserved;
        for (const auto& admission : records_) total += admission.reservedMicros;
        if (total > capMicros_) {
            throw LocalQuestionBudgetError::requestBudgetExceeded(static_cast<double>(total) / 1'000'000.0, capUSD_);
        }
        records_.push_back({id, static_cast<std::int64_t>(currentLevel_), reserved, State::refusedByGate, std::nullopt});
    }
    record();
    check();
    const auto decision = inner.admitSpend(id, upperBoundUSD);
    if (deadline_.isExpired()) {
        setState(id, State::expiredAfterAdmission);
        record();
        settleUnknownIgnoringFailure(inner, id);
        throw LocalQuestionDeadlineExceeded();
    }
    setState(id, decision.authorizesSend ? State::admitted : State::alreadyAdmitted);
    record();
    try {
        check();
    } catch (...) {
        setState(id, State::closedUnaudited);
        record();
        settleUnknownIgnoringFailure(inner, id);
        throw;
    }
    if (deadline_.isExpired()) {
        setState(id, State::expiredAfterAdmission);
        record();
        settleUnknownIgnoringFailure(inner, id);
        throw LocalQuestionDeadlineExceeded();
    }
    return decision;
}

void LocalQuestionRequestBudget::settle(const Platform::UUID& id, std::optional<double> knownCostUSD,
                                        ModelSpendAdmissionGate& inner) {
    inner.settleSpend(id, knownCostUSD);
    if (!knownCostUSD || !std::isfinite(*knownCostUSD) || *knownCostUSD <= 0) return;
    std::int64_t settled = 0;
    try {
        settled = micros(*knownCostUSD, Rounding::up);
    } catch (const LocalQuestionBudgetError&) {
        return;
    }
    {
        std::lock_guard guard(lock_);
        for (auto& admission : records_) {
            if (admission.id != id) continue;
            if (admission.state != State::refusedByGate) admission.settledMicros = settled;
            break;
        }
    }
    record();
}

std::set<std::int64_t> LocalQuestionRequestBudget::authorizedLevels() const {
    std::lock_guard guard(lock_);
    std::set<std::int64_t> levels;
    for (const auto& admission : records_) {
        if (admission.state == State::admitted) levels.insert(admission.level);
    }
    return levels;
}

double LocalQuestionRequestBudget::consumedUSD() const {
    std::lock_guard guard(lock_);
    std::int64_t total = 0;
    for (const auto& admission : records_) total += admission.reservedMicros;
    return static_cast<double>(total) / 1'000'000.0;
}

void LocalQuestionRequestBudget::setCurrentLevel(LocalQuestionSearchLevel level) {
    std::lock_guard guard(lock_);
    currentLevel_ = level;
}

bool LocalQuestionRequestBudget::consulted() const {
    std::lock_guard guard(lock_);
    return consulted_;
}

std::vector<LocalQuestionAdmission> LocalQuestionRequestBudget::records() const {
    std::lock_guard guard(lock_);
    return records_;
}

} // namespace TarvoVuvoApp

namespace Platform::JSON {

using TarvoVuvoApp::LocalQuestionAdmission;

Value Coding<LocalQuestionAdmission>::encode(const LocalQuestionAdmission& value, const Encoder& encoder) {
    ObjectBuilder builder(encoder);
    builder.set("id", value.id)
        .set("level", value.level)
        .set("reservedMicros", value.reservedMicros)
        .set("state", std::string(TarvoVuvoApp::toString(value.state)))
        .setIfPresent("settledMicros", value.settledMicros);
    return builder.take();
}

LocalQuestionAdmission Coding<LocalQuestionAdmission>::decode(const Node& node) {
    LocalQuestionAdmission admission;
    admission.id = node.required<UUID>("id");
    admission.level = node.required<std::int64_t>("level");
    admission.reservedMicros = node.required<std::int64_t>("reservedMicros");
    const auto stateNode = node.member("state");
    const auto text = stateNode.as<std::string>();
    const auto state = TarvoVuvoApp::parseLocalQuestionAdmissionState(text);
    if (!state) stateNode.fail(DecodingError::Case::dataCorrupted, "unknown value \"" + text + "\"");
    admission.state = *state;
    admission.settledMicros = node.optional<std::int64_t>("settledMicros");
    return admission;
}

} // namespace Platform::JSON
