// The journal's side of keeping two registers in step: reconciliation with the spend ledger's
// reservations, activation and migration, and the explicit reopening after a closure.
//
// Reconciliation repairs only what the ledger settles without doubt (a known cost the journal
// lacks, the phantom flag of an admission the ledger lacks) and reports everything else; an
// unacknowledged contradiction or a ledger reservation that was never dated closes admissions until
// someone reopens them by naming exactly the closure's ids. It never writes the ledger, never adds
// or removes an admission and never lifts a closure.

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "ObserverResilience/BenchJSON.hpp"
#include "ObserverResilience/DatedAdmissionError.hpp"
#include "ObserverResilience/DatedAdmissionJournal.hpp"

namespace ObserverResilience {

namespace {

using Case = DatedAdmissionError::Case;

// Ascending by canonical upper-case text, each id once.
std::vector<Platform::UUID> sortedUnique(std::vector<Platform::UUID> ids) {
    std::sort(ids.begin(), ids.end(),
              [](const Platform::UUID& a, const Platform::UUID& b) { return a.uuidString() < b.uuidString(); });
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

bool contains(const std::vector<Platform::UUID>& ids, const Platform::UUID& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

std::optional<std::int64_t> DatedAdmissionJournal::snapshotMicros(double usd) {
    if (!std::isfinite(usd) || !(usd > 0)) return std::nullopt;
    const double value = usd * 1'000'000.0;
    constexpr double twoToThe50 = 1125899906842624.0;
    if (!std::isfinite(value) || value > twoToThe50) return std::nullopt;
    const double rounded = std::round(value);
    if (rounded < 1) return std::nullopt;
    if (rounded / 1'000'000.0 != usd) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

DatedReconciliation DatedAdmissionJournal::reconcile(Archive& archive,
                                                     const std::vector<ModelSpendReservation>& reservations,
                                                     Platform::Date at) {
    DatedReconciliation report;
    // Ledger ids keyed by canonical text, so the walk below is in ascending order.
    std::map<std::string, const ModelSpendReservation*> ledger;
    std::vector<Platform::UUID> duplicates;
    for (const auto& reservation : reservations) {
        if (!ledger.emplace(reservation.id.uuidString(), &reservation).second) duplicates.push_back(reservation.id);
    }
    std::map<std::string, std::size_t> positions;
    for (std::size_t index = 0; index < archive.admissions.size(); ++index)
        positions[archive.admissions[index].id.uuidString()] = index;
    const std::vector<Platform::UUID> empty;
    const auto& cohort = archive.activation ? archive.activation->historicalCohort : empty;
    const auto& acknowledged = archive.acknowledged;

    for (const auto& id : duplicates)
        report.contradictions.push_back(
            {id, "duplicate_reservation", "identifier present several times in the ledger"});

    std::vector<Platform::UUID> acknowledgedMet;
    for (const auto& [key, reservation] : ledger) {
        const auto& id = reservation->id;
        const auto position = positions.find(key);
        if (position == positions.end()) {
            if (contains(cohort, id))
                report.historicalReservations.push_back(id);
            else if (contains(acknowledged, id))
                acknowledgedMet.push_back(id);
            else
                report.undatedLedgerReservations.push_back(id);
            continue;
        }
        auto& admission = archive.admissions[position->second];
        const auto bound = snapshotMicros(reservation->upperBoundUSD);
        if (!bound || *bound != admission.upperBoundMicros) {
            report.contradictions.push_back({id, "bound_mismatch",
                                             "dated bound " + std::to_string(admission.upperBoundMicros) +
                                                 " µUSD, ledger " + (bound ? std::to_string(*bound) : "invalid")});
        }
        std::optional<std::int64_t> ledgerCost;
        if (reservation->knownCostUSD) {
            ledgerCost = snapshotMicros(*reservation->knownCostUSD);
            if (!ledgerCost) {
                report.contradictions.push_back(
                    {id, "cost_mismatch", "ledger cost outside the grid or range of the snapshot micro-USD"});
            }
        }
        if (admission.knownCostMicros && !ledgerCost) {
            report.contradictions.push_back({id, "settled_without_ledger",
                                             "dated cost " + std::to_string(*admission.knownCostMicros) +
                                                 " µUSD without a settlement in the ledger"});
        } else if (admission.knownCostMicros && *admission.knownCostMicros != *ledgerCost) {
            report.contradictions.push_back({id, "cost_mismatch",
                                             "dated cost " + std::to_string(*admission.knownCostMicros) +
                                                 " µUSD, ledger " + std::to_string(*ledgerCost)});
        } else if (!admission.knownCostMicros && ledgerCost) {
            admission.knownCostMicros = ledgerCost;
            report.copiedSettlements.push_back(id);
        }
        if (admission.isPhantom) {
            admission.isPhantom = false;
            report.recoveredPhantoms.push_back(id);
        }
    }

    std::vector<Platform::UUID> phantoms;
    for (auto& admission : archive.admissions) {
        if (ledger.count(admission.id.uuidString())) continue;
        admission.isPhantom = true;
        phantoms.push_back(admission.id);
    }
    report.phantomAdmissions = sortedUnique(std::move(phantoms));

    std::vector<const DatedContradiction*> unacknowledged;
    for (const auto& contradiction : report.contradictions) {
        if (contains(acknowledged, contradiction.id))
            acknowledgedMet.push_back(contradiction.id);
        else
            unacknowledged.push_back(&contradiction);
    }
    report.acknowledgedReservations = sortedUnique(std::move(acknowledgedMet));

    if (!archive.closure) {
        std::vector<Platform::UUID> ids;
        for (const auto* contradiction : unacknowledged) ids.push_back(contradiction->id);
        std::optional<std::string> reason;
        if (!report.undatedLedgerReservations.empty()) {
            reason = "undated_ledger_reservation";
            ids.insert(ids.end(), report.undatedLedgerReservations.begin(), report.undatedLedgerReservations.end());
        } else if (!unacknowledged.empty()) {
            reason = unacknowledged.front()->kind;
        }
        if (reason) archive.closure = DatedAdmissionClosure{*reason, sortedUnique(std::move(ids)), at};
    }
    report.closed = archive.closure.has_value();
    return report;
}

bool DatedAdmissionJournal::same(const Archive& first, const Archive& second) {
    std::optional<std::string> a;
    std::optional<std::string> b;
    try {
        a = BenchJSON::encode(first);
    } catch (const std::exception&) {
    }
    try {
        b = BenchJSON::encode(second);
    } catch (const std::exception&) {
    }
    return a == b;
}

DatedReconciliation DatedAdmissionJournal::reconcile(const ReservationReader& readingReservations, Platform::Date at,
                                                     bool requiringOpen) {
    DatedReconciliation report;
    section([&] {
        Archive archive = load();
        const Archive loaded = archive;
        const auto reservations = readingReservations();
        report = reconcile(archive, reservations, at);
        if (!same(loaded, archive)) write(archive);
        if (requiringOpen && archive.closure) throw DatedAdmissionError::admissionsClosed(archive.closure->reason);
    });
    return report;
}

DatedReconciliation DatedAdmissionJournal::reconcile(const std::vector<ModelSpendReservation>& reservations,
                                                     Platform::Date at) {
    return reconcile([&] { return reservations; }, at, false);
}

DatedMigrationResult DatedAdmissionJournal::activate(const ReservationReader& readingHistorical,
                                                     Platform::Date activatedAt) {
    DatedMigrationResult result;
    section([&] {
        Archive archive = load();
        if (archive.activation) {
            result = {*archive.activation, false};
            return;
        }
        if (!archive.admissions.empty()) throw DatedAdmissionError(Case::migrationConflict);
        std::vector<Platform::UUID> ids;
        for (const auto& reservation : readingHistorical()) ids.push_back(reservation.id);
        archive.activation = DatedActivation::make(activatedAt, ids);
        write(archive);
        result = {*archive.activation, true};
    });
    return result;
}

DatedMigrationResult DatedAdmissionJournal::migrate(const std::vector<ModelSpendReservation>& historical,
                                                    Platform::Date activatedAt) {
    std::vector<Platform::UUID> ids;
    for (const auto& reservation : historical) ids.push_back(reservation.id);
    const auto built = DatedActivation::make(activatedAt, ids);
    DatedMigrationResult result;
    section([&] {
        Archive archive = load();
        if (archive.activation) {
            if (!(*archive.activation == built)) throw DatedAdmissionError(Case::migrationConflict);
            result = {*archive.activation, false};
            return;
        }
        if (!archive.admissions.empty()) throw DatedAdmissionError(Case::migrationConflict);
        archive.activation = built;
        write(archive);
        result = {built, true};
    });
    return result;
}

void DatedAdmissionJournal::reopen(const std::vector<Platform::UUID>& acknowledging) {
    section([&] {
        Archive archive = load();
        if (!archive.closure) return;
        if (sortedUnique(acknowledging) != sortedUnique(archive.closure->ids))
            throw DatedAdmissionError::admissionsClosed(archive.closure->reason);
        auto merged = archive.acknowledged;
        merged.insert(merged.end(), acknowledging.begin(), acknowledging.end());
        archive.acknowledged = sortedUnique(std::move(merged));
        archive.closure.reset();
        write(archive);
    });
}

} // namespace ObserverResilience
