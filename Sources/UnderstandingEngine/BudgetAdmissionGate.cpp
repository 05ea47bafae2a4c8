#include "UnderstandingEngine/BudgetAdmissionGate.hpp"

#include <cerrno>
#include <limits>

#include <sys/stat.h>

#include "ObserverResilience/DatedAdmissionError.hpp"
#include "ObserverResilience/PrivateAtomicDirectory.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/ModelSpendAdmissionGate.hpp"

namespace UnderstandingEngine {

namespace {

using ObserverResilience::DatedAdmissionError;
using ObserverResilience::PrivateAtomicDirectory;
using Case = DatedAdmissionError::Case;
using Mode = DatedAdmissionJournal::Mode;

constexpr std::int64_t unlimitedBytes = std::numeric_limits<std::int64_t>::max();

std::optional<Platform::UUID> readAnchor(PrivateAtomicDirectory& folder) {
    const auto bytes = folder.read(ModelSpendDatedBudget::anchorFileName, unlimitedBytes, false);
    if (!bytes) return std::nullopt;
    Platform::UUID journalID;
    std::int64_t version = 0;
    try {
        const auto value = Platform::JSON::parse(*bytes);
        const Platform::JSON::Node node(value, {});
        journalID = node.required<Platform::UUID>("journalID");
        version = node.required<std::int64_t>("schemaVersion");
    } catch (const std::exception&) {
        throw DatedAdmissionError(Case::corruptJournal);
    }
    if (version != BudgetAdmissionGate::anchorSchemaVersion) throw DatedAdmissionError(Case::corruptJournal);
    return journalID;
}

std::string encodeAnchor(const Platform::UUID& journalID) {
    Platform::JSON::Encoder encoder;
    return Platform::JSON::write(
        Platform::JSON::ObjectBuilder(encoder)
            .set("journalID", journalID)
            .set("schemaVersion", BudgetAdmissionGate::anchorSchemaVersion)
            .take(),
        {Platform::JSON::KeyOrder::sorted, Platform::JSON::Slashes::raw, Platform::JSON::Layout::compact});
}

// Whether the journal folder's path names an entry; `storageUnavailable` when that cannot be told.
bool journalFolderExists(const std::filesystem::path& directory) {
    struct stat status {};
    if (::lstat(directory.c_str(), &status) == 0) return true;
    if (errno == ENOENT) return false;
    throw DatedAdmissionError(Case::storageUnavailable);
}

// The identity of a journal creation that was started and may not have finished.
std::optional<Platform::UUID> readCreation(PrivateAtomicDirectory& folder) {
    const auto bytes = folder.read(BudgetAdmissionGate::creationFileName, 4096, false);
    if (!bytes) return std::nullopt;
    return Platform::UUID::parse(*bytes);
}

} // namespace

BudgetAdmissionGate::BudgetAdmissionGate(std::shared_ptr<DatedAdmissionJournal> dated,
                                         std::shared_ptr<ModelSpendLedger> ledger)
    : dated_(std::move(dated)), ledger_(std::move(ledger)) {}

DatedAdmissionJournal::ReservationReader BudgetAdmissionGate::ledgerReader() const {
    return [ledger = ledger_] { return ledger->snapshot().reservations; };
}

BudgetAdmissionGate BudgetAdmissionGate::openAnchored(std::shared_ptr<ModelSpendLedger> ledger,
                                                      const DatedBudgetPolicy& policy, Platform::Date at,
                                                      DatedAdmissionJournal::WriteHook journalWriteHook) {
    const auto ledgerURL = ledger->url();
    const auto journalDirectory = ModelSpendDatedBudget::journalDirectory(ledgerURL);
    PrivateAtomicDirectory folder(ledgerURL.lexically_normal().parent_path(), false, true);
    return folder.withExclusiveFileLock(initializationLockFileName, [&] {
        auto anchor = readAnchor(folder);
        const bool folderExists = journalFolderExists(journalDirectory);
        if (!anchor) {
            std::optional<DatedAdmissionSnapshot> existing;
            if (folderExists) {
                DatedAdmissionJournal journal(journalDirectory, policy, Mode::readOnlyExisting);
                existing = journal.snapshot(at);
            }
            const auto journalID = existing ? existing->journalID : Platform::UUID::random();
            // A new journal is announced before the anchor that names it, so that a creation
            // interrupted after the anchor is finished at the next opening instead of refusing
            // every call for good.
            if (!existing) folder.write(journalID.uuidString(), creationFileName);
            folder.write(encodeAnchor(journalID), ModelSpendDatedBudget::anchorFileName);
            auto dated = std::make_shared<DatedAdmissionJournal>(
                journalDirectory, policy, existing ? Mode::readWriteExisting : Mode::readWriteCreating, journalID,
                std::move(journalWriteHook));
            if (!existing) folder.remove(creationFileName);
            return BudgetAdmissionGate(std::move(dated), std::move(ledger));
        }
        if (const auto creation = readCreation(folder); creation && *creation == *anchor) {
            DatedAdmissionJournal::completeInterruptedCreation(journalDirectory, policy, *anchor);
            folder.remove(creationFileName);
        } else if (!folderExists) {
            throw DatedAdmissionError(Case::journalMissing);
        }
        {
            DatedAdmissionJournal check(journalDirectory, policy, Mode::readOnlyExisting, anchor);
            check.snapshot(at);
        }
        auto dated = std::make_shared<DatedAdmissionJournal>(journalDirectory, policy, Mode::readWriteExisting, anchor,
                                                             std::move(journalWriteHook));
        return BudgetAdmissionGate(std::move(dated), std::move(ledger));
    });
}

std::optional<DatedAdmissionSnapshot>
BudgetAdmissionGate::existingAnchoredSnapshot(const std::filesystem::path& ledgerURL, const DatedBudgetPolicy& policy,
                                              Platform::Date at) {
    if (!ModelSpendDatedBudget::mirrorExists(ledgerURL)) return std::nullopt;
    PrivateAtomicDirectory folder(ledgerURL.lexically_normal().parent_path(), false, false);
    const auto anchor = readAnchor(folder);
    const auto journalDirectory = ModelSpendDatedBudget::journalDirectory(ledgerURL);
    if (!journalFolderExists(journalDirectory)) {
        if (anchor) throw DatedAdmissionError(Case::journalMissing);
        return std::nullopt;
    }
    DatedAdmissionJournal journal(journalDirectory, policy, Mode::readOnlyExisting, anchor);
    return journal.snapshot(at);
}

BudgetAdmissionGate::Outcome BudgetAdmissionGate::admit(const Platform::UUID& id, double upperBoundUSD,
                                                        Platform::Date at, const Hook& betweenWrites) const {
    const auto reader = ledgerReader();
    auto dated = dated_->admit(id, upperBoundUSD, at, reader);
    if (betweenWrites) betweenWrites();
    auto global = ledger_->reserve(id, upperBoundUSD);
    auto finalReconciliation = dated_->reconcile(reader, at, true);
    return {std::move(dated.result), std::move(global), std::move(dated.reconciliation),
            std::move(finalReconciliation)};
}

void BudgetAdmissionGate::settle(const Platform::UUID& id, std::optional<double> knownCostUSD,
                                 const Hook& betweenWrites) const {
    BudgetedAdmission::settle(*dated_, *ledger_, id, knownCostUSD, betweenWrites);
}

DatedReconciliation BudgetAdmissionGate::reconcile(Platform::Date at) const {
    return dated_->reconcile(ledgerReader(), at, false);
}

DatedMigrationResult BudgetAdmissionGate::migrate(Platform::Date activatedAt) const {
    const auto reservations = ledger_->snapshot().reservations;
    return dated_->migrate(reservations, activatedAt);
}

DatedMigrationResult BudgetAdmissionGate::activate(Platform::Date at) const {
    return dated_->activate(ledgerReader(), at);
}

void BudgetAdmissionGate::reopen(const std::vector<Platform::UUID>& acknowledging) const {
    dated_->reopen(acknowledging);
}

DatedAdmissionSnapshot BudgetAdmissionGate::snapshot(Platform::Date at) const { return dated_->snapshot(at); }

namespace BudgetedAdmission {

Outcome admit(DatedAdmissionJournal& dated, ModelSpendLedger& ledger, const Platform::UUID& id, double upperBoundUSD,
              Platform::Date at, const BudgetAdmissionGate::Hook& betweenWrites) {
    auto datedResult = dated.admit(id, upperBoundUSD, at);
    if (betweenWrites) betweenWrites();
    auto global = ledger.reserve(id, upperBoundUSD);
    return {std::move(datedResult), std::move(global)};
}

void settle(DatedAdmissionJournal& dated, ModelSpendLedger& ledger, const Platform::UUID& id,
            std::optional<double> knownCostUSD, const BudgetAdmissionGate::Hook& betweenWrites) {
    ledger.settle(id, knownCostUSD);
    if (betweenWrites) betweenWrites();
    dated.settle(id, knownCostUSD);
}

} // namespace BudgetedAdmission

} // namespace UnderstandingEngine
