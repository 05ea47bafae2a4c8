#pragma once

// The application's budget for paid model calls and its factory of budgeted model clients.
//
// Every generation of a client is admitted before anything is sent: when the local goal budget
// pays, through a TarvoGoalSpendGate over the dated budget (the user's daily and monthly limits,
// Europe/Paris days) and the application ledger (48 US dollars for good); when the managed account
// pays, through the client's TarvoAccountSpendGate, which only stops a call from being sent twice.
// The budget keeps no state between generations: each one reads the limits, opens the ledger and
// the dated budget afresh and activates it, so a saved limit applies from the next call.
//
// A value; copies share nothing mutable. Its operations may be called from any thread, except
// that a client's `managedAccessReady` is run on the main queue (setMainQueue).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ObserverResilience/DatedBudgetRecords.hpp"
#include "UnderstandingEngine/BudgetAdmissionGate.hpp"
#include "UnderstandingEngine/ModelSpendAdmissionGate.hpp"
#include "UnderstandingEngine/OpenAIUnderstandingClient.hpp"
#include "UnderstandingEngine/UnderstandingModelClient.hpp"

namespace Platform {
class MainQueue;
class UserDefaults;
} // namespace Platform

namespace TarvoVuvoApp {

class TarvoGoalSpendGate;

class TarvoGoalModelBudget {
public:
    static constexpr std::string_view dailyCapKey = "tarvo.budget.dailyCapUSD";
    static constexpr std::string_view monthlyCapKey = "tarvo.budget.monthlyCapUSD";
    static constexpr double fallbackDailyCapUSD = 5;
    static constexpr double fallbackMonthlyCapUSD = 60;
    static constexpr double largestStoredCapUSD = 48;
    static constexpr std::string_view timeZoneIdentifier = "Europe/Paris";
    static constexpr double ledgerMaximumUSD = 48;
    static constexpr std::string_view goalsFolderName = "TarvoVuvoGoals";
    static constexpr std::string_view planFolderName = "20260912-complete-plan";
    static constexpr std::string_view ledgerFileName = "spend.json";
    static constexpr std::string_view amendmentReason = "installation ceilings";

    // The moment from which the dated budget counts: fixed, or the first prepared call.
    struct Activation {
        std::optional<Platform::Date> at; // absent: the current clock reading at each preparation

        static Activation fixed(Platform::Date at) { return {at}; }
        static Activation firstPreparedCall() { return {}; }
    };

    enum class SpendAuthority { legacyGoal, managedAccount };

    struct ClientOptions {
        SpendAuthority spendAuthority = SpendAuthority::legacyGoal;
        UnderstandingEngine::UnderstandingManagedSender managedRequestSender; // empty: none
        std::function<bool()> managedAccessReady;                             // empty: none
        std::string apiKey;
        std::string model;
        std::string reasoningEffort;
        std::int64_t maximumOutputTokens = 0;
        UnderstandingEngine::OpenAIUnderstandingClient::DiagnosticsCallback onResponseDiagnostics;
        std::function<std::shared_ptr<UnderstandingEngine::ModelSpendAdmissionGate>(
            std::shared_ptr<UnderstandingEngine::ModelSpendAdmissionGate>)>
            decorateGate;
    };

    struct Ceilings {
        double dailyCapUSD = fallbackDailyCapUSD;
        double monthlyCapUSD = fallbackMonthlyCapUSD;

        bool operator==(const Ceilings&) const = default;
    };

    using PolicyProvider = std::function<ObserverResilience::DatedBudgetPolicy()>;
    using Clock = std::function<Platform::Date()>;
    using Transport = std::function<std::shared_ptr<UnderstandingEngine::UnderstandingModelClient>(
        const ClientOptions&, std::shared_ptr<UnderstandingEngine::ModelSpendAdmissionGate>)>;
    using AdmissionObserver = std::function<void(const UnderstandingEngine::BudgetAdmissionGate::Outcome&)>;

    // `policy` absent: the limits are read from the standard user defaults at every preparation.
    // An empty transport is the standard one; an empty clock is the system's.
    TarvoGoalModelBudget(std::filesystem::path url, std::optional<ObserverResilience::DatedBudgetPolicy> policy,
                         Activation activation, Clock clock = {}, AdmissionObserver onAdmission = {},
                         std::function<void()> betweenAdmissionWrites = {}, Transport transport = {});

    // The process-wide budget over the application ledger, built on first use.
    static const TarvoGoalModelBudget& shared();
    // Application Support/TarvoVuvoGoals/20260912-complete-plan/spend.json.
    static const std::filesystem::path& ledgerURL();
    static Ceilings ceilings(const Platform::UserDefaults& defaults);
    static ObserverResilience::DatedBudgetPolicy datedPolicy(const Platform::UserDefaults& defaults);
    // The limits of the application's standard user defaults.
    static ObserverResilience::DatedBudgetPolicy datedPolicy();
    // The user message of a budget refusal; absent for any other error.
    static std::optional<std::string> message(const std::exception& error);

    // A client whose every generation is admitted through this budget. Never fails.
    std::shared_ptr<UnderstandingEngine::UnderstandingModelClient> client(ClientOptions options) const;
    UnderstandingEngine::ModelSpendLedgerSnapshot ledgerSnapshot() const;
    std::shared_ptr<TarvoGoalSpendGate> prepareGate() const;

    // The refusal that the registers' reconciliation stored, if any: admissions stay closed until
    // the user acknowledges exactly its ids with reopenDatedAdmissions. For the settings screen.
    std::optional<ObserverResilience::DatedAdmissionClosure> datedAdmissionClosure() const;
    void reopenDatedAdmissions(const std::vector<Platform::UUID>& acknowledging) const;

    // The main queue, on which every client's `managedAccessReady` runs (the generation waits for
    // it); until one is set the check runs on the caller's thread. Set once by the application.
    static void setMainQueue(std::shared_ptr<Platform::MainQueue> queue);

    const std::filesystem::path& url() const noexcept { return url_; }

private:
    class Client;

    std::shared_ptr<UnderstandingEngine::ModelSpendLedger> openLedger() const;
    UnderstandingEngine::BudgetAdmissionGate openGate() const;
    void amendPersistedCeilings(const ObserverResilience::DatedBudgetPolicy& policy) const;

    std::filesystem::path url_;
    Activation activation_;
    PolicyProvider policyProvider_;
    Clock clock_;
    Transport transport_;
    AdmissionObserver onAdmission_;
    std::function<void()> betweenAdmissionWrites_;
};

} // namespace TarvoVuvoApp
