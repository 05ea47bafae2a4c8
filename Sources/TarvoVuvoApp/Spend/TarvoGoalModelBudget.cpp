#include "TarvoVuvoApp/Spend/TarvoGoalModelBudget.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <future>
#include <mutex>

#include <locale.h>

#include "ObserverResilience/DatedAdmissionError.hpp"
#include "ObserverResilience/PrivateAtomicDirectory.hpp"
#include "Platform/Clock.hpp"
#include "Platform/CurlHTTPClient.hpp"
#include "Platform/Error.hpp"
#include "Platform/JSON.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Text.hpp"
#include "Platform/UserDefaults.hpp"
#include "TarvoVuvoApp/Entry/ProcessEnvironment.hpp"
#include "TarvoVuvoApp/Spend/TarvoGoalSpendGate.hpp"
#include "UnderstandingEngine/HTTPClientUnderstandingSender.hpp"
#include "UnderstandingEngine/ModelSpendLedgerError.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

namespace TarvoVuvoApp {

using ObserverResilience::DatedAdmissionError;
using ObserverResilience::DatedBudgetPolicy;
using UnderstandingEngine::BudgetAdmissionGate;
using UnderstandingEngine::ModelSpendAdmissionGate;
using UnderstandingEngine::ModelSpendLedger;
using UnderstandingEngine::ModelSpendLedgerError;
using UnderstandingEngine::UnderstandingModelClient;
using UnderstandingEngine::UnderstandingModelError;

namespace {

// A text as the C library's strtod reads it in the C locale, whole text consumed.
std::optional<double> parseDecimal(const std::string& text) {
    if (text.empty()) return std::nullopt;
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    char* end = nullptr;
    errno = 0;
    const double value = ::strtod_l(text.c_str(), &end, cLocale);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

double readLimit(const Platform::UserDefaults& defaults, std::string_view key, double fallback) {
    const auto stored = defaults.value(key);
    std::optional<double> value;
    if (stored) {
        if (stored->is_boolean())
            value = stored->get<bool>() ? 1.0 : 0.0;
        else if (stored->is_number())
            value = stored->get<double>();
        else if (stored->is_string())
            value = parseDecimal(Platform::Text::trimmed(stored->get<std::string>()));
    }
    if (!value || !std::isfinite(*value) || !(*value > 0)) return fallback;
    return std::min(*value, TarvoGoalModelBudget::largestStoredCapUSD);
}

std::shared_ptr<UnderstandingModelClient> standardTransport(const TarvoGoalModelBudget::ClientOptions& options,
                                                            std::shared_ptr<ModelSpendAdmissionGate> gate) {
    if (options.decorateGate) gate = options.decorateGate(gate);
    if (options.managedRequestSender) {
        return std::make_shared<UnderstandingEngine::OpenAIUnderstandingClient>(
            options.managedRequestSender, options.model, options.reasoningEffort, options.maximumOutputTokens,
            std::move(gate), options.onResponseDiagnostics);
    }
    return std::make_shared<UnderstandingEngine::OpenAIUnderstandingClient>(
        options.apiKey, options.model, options.reasoningEffort, options.maximumOutputTokens, std::move(gate),
        UnderstandingEngine::makeHTTPClientSender(std::make_shared<Platform::CurlHTTPClient>()),
        options.onResponseDiagnostics);
}

std::mutex mainQueueLock;
std::shared_ptr<Platform::MainQueue> mainQueue;

std::shared_ptr<Platform::MainQueue> currentMainQueue() {
    std::lock_guard guard(mainQueueLock);
    return mainQueue;
}

} // namespace

void TarvoGoalModelBudget::setMainQueue(std::shared_ptr<Platform::MainQueue> queue) {
    std::lock_guard guard(mainQueueLock);
    mainQueue = std::move(queue);
}

// The client handed to callers: prepares a new inner client, and for the goal budget a new gate,
// at every generation.
class TarvoGoalModelBudget::Client final : public UnderstandingModelClient {
public:
    Client(TarvoGoalModelBudget budget, ClientOptions options)
        : budget_(std::move(budget)),
          options_(std::move(options)),
          accountGate_(std::make_shared<TarvoAccountSpendGate>()) {}

    std::string model() const override { return options_.model; }
    std::int64_t maximumOutputTokens() const override { return options_.maximumOutputTokens; }

    std::int64_t countInputTokens(const UnderstandingEngine::PreparedUnderstandingPrompt&,
                                  std::stop_token stop) override {
        Platform::throwIfCancelled(stop);
        throw UnderstandingModelError(UnderstandingModelError::Case::goalTokenCountUnavailable);
    }

    UnderstandingEngine::UnderstandingModelResponse
    generate(const UnderstandingEngine::PreparedUnderstandingPrompt& prompt, std::stop_token stop) override {
        Platform::throwIfCancelled(stop);
        if (options_.managedAccessReady && !accessReady())
            throw UnderstandingModelError(UnderstandingModelError::Case::tarvoConnectionRequired);
        return prepared()->generate(prompt, stop);
    }

private:
    bool accessReady() const {
        const auto queue = currentMainQueue();
        if (!queue || queue->isCurrent()) return options_.managedAccessReady();
        std::promise<bool> answer;
        auto future = answer.get_future();
        queue->post([&] {
            try {
                answer.set_value(options_.managedAccessReady());
            } catch (...) {
                answer.set_exception(std::current_exception());
            }
        });
        return future.get();
    }

    std::shared_ptr<UnderstandingModelClient> prepared() const {
        const auto& transport = budget_.transport_;
        if (options_.spendAuthority == SpendAuthority::managedAccount) {
            if (!options_.managedRequestSender || !options_.managedAccessReady)
                throw UnderstandingModelError(UnderstandingModelError::Case::invalidModelSpendConfiguration);
            return transport(options_, accountGate_);
        }
        return transport(options_, budget_.prepareGate());
    }

    TarvoGoalModelBudget budget_;
    ClientOptions options_;
    std::shared_ptr<TarvoAccountSpendGate> accountGate_;
};

TarvoGoalModelBudget::TarvoGoalModelBudget(std::filesystem::path url, std::optional<DatedBudgetPolicy> policy,
                                           Activation activation, Clock clock, AdmissionObserver onAdmission,
                                           std::function<void()> betweenAdmissionWrites, Transport transport)
    : url_(std::move(url)),
      activation_(activation),
      clock_(std::move(clock)),
      transport_(std::move(transport)),
      onAdmission_(std::move(onAdmission)),
      betweenAdmissionWrites_(std::move(betweenAdmissionWrites)) {
    if (policy)
        policyProvider_ = [policy = *policy] { return policy; };
    else
        policyProvider_ = [] { return datedPolicy(); };
    if (!clock_) clock_ = [] { return Platform::SystemClock().now(); };
    if (!transport_) transport_ = standardTransport;
}

const TarvoGoalModelBudget& TarvoGoalModelBudget::shared() {
    static const TarvoGoalModelBudget budget(ledgerURL(), std::nullopt, Activation::firstPreparedCall());
    return budget;
}

const std::filesystem::path& TarvoGoalModelBudget::ledgerURL() {
    static const std::filesystem::path url =
        Platform::Paths::current().applicationSupport() / goalsFolderName / planFolderName / ledgerFileName;
    return url;
}

TarvoGoalModelBudget::Ceilings TarvoGoalModelBudget::ceilings(const Platform::UserDefaults& defaults) {
    return {readLimit(defaults, dailyCapKey, fallbackDailyCapUSD),
            readLimit(defaults, monthlyCapKey, fallbackMonthlyCapUSD)};
}

DatedBudgetPolicy TarvoGoalModelBudget::datedPolicy(const Platform::UserDefaults& defaults) {
    const auto limits = ceilings(defaults);
    const std::string zone(timeZoneIdentifier);
    try {
        return DatedBudgetPolicy::make(zone, limits.dailyCapUSD, limits.monthlyCapUSD);
    } catch (const DatedAdmissionError&) {
        // A limit too small to be a whole micro-dollar: both limits fall back together.
        return DatedBudgetPolicy::make(zone, fallbackDailyCapUSD, fallbackMonthlyCapUSD);
    }
}

DatedBudgetPolicy TarvoGoalModelBudget::datedPolicy() {
    const Platform::FileUserDefaults defaults(
        Platform::FileUserDefaults::suitePath(ProcessEnvironment::defaultApplicationIdentifier));
    return datedPolicy(defaults);
}

std::optional<std::string> TarvoGoalModelBudget::message(const std::exception& error) {
    const auto* ledger = dynamic_cast<const ModelSpendLedgerError*>(&error);
    const auto* dated = dynamic_cast<const DatedAdmissionError*>(&error);
    if (ledger && ledger->kind() == ModelSpendLedgerError::Case::budgetExceeded)
        return "Tarvo has reached its spending limit. AI work is paused. Your saved work is still available.";
    if (dated && dated->kind() == DatedAdmissionError::Case::monthlyExceeded)
        return "This month's AI spending limit has been reached. Your saved work is still available.";
    if (dated && dated->kind() == DatedAdmissionError::Case::dailyExceeded)
        return "Today's AI spending limit has been reached. Your saved work is still available.";
    if (ledger || dated)
        return "Tarvo couldn't access its spending history. AI work is paused. Your saved work is still available.";
    return std::nullopt;
}

std::shared_ptr<UnderstandingModelClient> TarvoGoalModelBudget::client(ClientOptions options) const {
    return std::make_shared<Client>(*this, std::move(options));
}

UnderstandingEngine::ModelSpendLedgerSnapshot TarvoGoalModelBudget::ledgerSnapshot() const {
    return openLedger()->snapshot();
}

std::shared_ptr<ModelSpendLedger> TarvoGoalModelBudget::openLedger() const {
    const auto plan = url_.parent_path();
    const auto goals = plan.parent_path();
    std::unique_ptr<ObserverResilience::PrivateAtomicDirectory> folder;
    if (url_.filename() == ledgerFileName && plan.filename() == planFolderName && goals.filename() == goalsFolderName) {
        try {
            folder = std::make_unique<ObserverResilience::PrivateAtomicDirectory>(goals, true, true);
        } catch (const ObserverResilience::PrivateAtomicFileError& error) {
            if (error.kind() == ObserverResilience::PrivateAtomicFileError::Case::io)
                throw ModelSpendLedgerError::io(error.code());
            throw ModelSpendLedgerError(ModelSpendLedgerError::Case::unsafeLocation);
        } catch (const std::exception&) {
            throw ModelSpendLedgerError(ModelSpendLedgerError::Case::unsafeLocation);
        }
    }
    auto ledger = std::make_shared<ModelSpendLedger>(url_, ledgerMaximumUSD, true);
    if (folder) {
        try {
            folder->validateLocation();
        } catch (const std::exception&) {
            throw ModelSpendLedgerError(ModelSpendLedgerError::Case::unsafeLocation);
        }
    }
    return ledger;
}

BudgetAdmissionGate TarvoGoalModelBudget::openGate() const {
    auto ledger = openLedger();
    const auto policy = policyProvider_();
    try {
        return BudgetAdmissionGate::openAnchored(ledger, policy, clock_());
    } catch (const DatedAdmissionError& error) {
        if (error.kind() != DatedAdmissionError::Case::policyMismatch) throw;
    }
    amendPersistedCeilings(policy);
    return BudgetAdmissionGate::openAnchored(ledger, policy, clock_());
}

void TarvoGoalModelBudget::amendPersistedCeilings(const DatedBudgetPolicy& policy) const {
    ObserverResilience::DatedAdmissionJournal::amendPolicy(
        UnderstandingEngine::ModelSpendDatedBudget::journalDirectory(url_), policy, std::string(amendmentReason),
        clock_(), std::nullopt);
}

std::shared_ptr<TarvoGoalSpendGate> TarvoGoalModelBudget::prepareGate() const {
    auto gate = openGate();
    gate.activate(activation_.at.value_or(clock_()));
    return std::make_shared<TarvoGoalSpendGate>(std::move(gate), clock_, onAdmission_, betweenAdmissionWrites_);
}

std::optional<ObserverResilience::DatedAdmissionClosure> TarvoGoalModelBudget::datedAdmissionClosure() const {
    if (!UnderstandingEngine::ModelSpendDatedBudget::mirrorExists(url_)) return std::nullopt;
    return openGate().snapshot(clock_()).closure;
}

void TarvoGoalModelBudget::reopenDatedAdmissions(const std::vector<Platform::UUID>& acknowledging) const {
    openGate().reopen(acknowledging);
}

} // namespace TarvoVuvoApp
