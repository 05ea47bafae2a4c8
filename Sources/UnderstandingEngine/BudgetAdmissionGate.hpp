#pragma once

// Binds the dated admission journal (day and month ceilings) to the spend ledger (lifetime
// maximum) and writes both for every call it admits or settles.
//
// One order, never undone: a call is admitted into the journal first and the ledger second, and
// settled into the ledger first and the journal second. No lock is held between the two writes;
// the journal reconciles itself with a fresh ledger snapshot under its own locks before the first
// write and after the second, so whatever another thread or process did in between shows there
// (as a phantom, a recovered phantom or a closure). Lock order: the ledger folder's initialization
// lock (opening only), the journal's mutex, its file lock, then the ledger's locks (taken by the
// ledger reader inside the journal's); the ledger never takes the journal's locks.
//
// The gate has no state or lock of its own; it may be used from several threads at once. Errors of
// the journal, the ledger, the hook and the private folder pass through unchanged.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ObserverResilience/DatedAdmissionJournal.hpp"
#include "UnderstandingEngine/ModelSpendLedger.hpp"

namespace UnderstandingEngine {

using ObserverResilience::DatedAdmissionJournal;
using ObserverResilience::DatedAdmissionResult;
using ObserverResilience::DatedAdmissionSnapshot;
using ObserverResilience::DatedBudgetPolicy;
using ObserverResilience::DatedMigrationResult;
using ObserverResilience::DatedReconciliation;

class BudgetAdmissionGate {
public:
    // Beside the ledger file: the initialization lock and, while a new journal is being created,
    // the identity it is being created under (so that an interrupted creation is finished, not
    // refused, at the next opening).
    static constexpr std::string_view initializationLockFileName = ".dated-budget-initialization.lock";
    static constexpr std::string_view creationFileName = ".dated-budget-creation.pending";
    static constexpr std::int64_t anchorSchemaVersion = 1;

    using Hook = std::function<void()>;

    struct Outcome {
        DatedAdmissionResult dated;
        ModelSpendAdmission global;
        std::optional<DatedReconciliation> reconciliation;
        DatedReconciliation finalReconciliation;

        // Only when both registers took the call in this very operation.
        bool authorizesSend() const noexcept { return dated.isNew && global.isNew; }
        bool operator==(const Outcome&) const = default;
    };

    BudgetAdmissionGate(std::shared_ptr<DatedAdmissionJournal> dated, std::shared_ptr<ModelSpendLedger> ledger);

    // Opens the ledger's dated budget read-write under the initialization lock, writing the anchor
    // and creating the journal when there is none. `journalWriteHook` is handed to the journal.
    static BudgetAdmissionGate openAnchored(std::shared_ptr<ModelSpendLedger> ledger, const DatedBudgetPolicy& policy,
                                            Platform::Date at, DatedAdmissionJournal::WriteHook journalWriteHook = {});
    // What a dated budget beside the ledger holds; absent when there is none. Creates nothing.
    static std::optional<DatedAdmissionSnapshot> existingAnchoredSnapshot(const std::filesystem::path& ledgerURL,
                                                                          const DatedBudgetPolicy& policy,
                                                                          Platform::Date at);

    Outcome admit(const Platform::UUID& id, double upperBoundUSD, Platform::Date at, const Hook& betweenWrites) const;
    void settle(const Platform::UUID& id, std::optional<double> knownCostUSD, const Hook& betweenWrites) const;
    DatedReconciliation reconcile(Platform::Date at) const;
    DatedMigrationResult migrate(Platform::Date activatedAt) const;
    DatedMigrationResult activate(Platform::Date at) const;
    void reopen(const std::vector<Platform::UUID>& acknowledging) const;
    DatedAdmissionSnapshot snapshot(Platform::Date at) const;

    DatedAdmissionJournal& dated() const noexcept { return *dated_; }
    ModelSpendLedger& ledger() const noexcept { return *ledger_; }

private:
    DatedAdmissionJournal::ReservationReader ledgerReader() const;

    std::shared_ptr<DatedAdmissionJournal> dated_;
    std::shared_ptr<ModelSpendLedger> ledger_;
};

// The same two-register order over a journal and a ledger the caller opened, without anchor or
// reconciliation.
namespace BudgetedAdmission {

struct Outcome {
    DatedAdmissionResult dated;
    ModelSpendAdmission global;

    bool authorizesSend() const noexcept { return dated.isNew && global.isNew; }
    bool operator==(const Outcome&) const = default;
};

Outcome admit(DatedAdmissionJournal& dated, ModelSpendLedger& ledger, const Platform::UUID& id, double upperBoundUSD,
              Platform::Date at, const BudgetAdmissionGate::Hook& betweenWrites);
void settle(DatedAdmissionJournal& dated, ModelSpendLedger& ledger, const Platform::UUID& id,
            std::optional<double> knownCostUSD, const BudgetAdmissionGate::Hook& betweenWrites);

} // namespace BudgetedAdmission

} // namespace UnderstandingEngine
