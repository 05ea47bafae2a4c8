#pragma once

// The register of paid model calls dated in one time zone: every call is admitted with an upper
// bound against the ceiling of its day and of its month before it is sent, and settled with its
// known cost afterwards. The journal lives in "dated-budget/" beside the spend ledger.
//
// Files: "dated-admissions.json" holds the whole archive and is only ever replaced whole, through
// PrivateAtomicDirectory (staging file, fsync, rename, folder fsync). ".dated-admissions.lock" is
// the lock every access takes and carries the journal's identity marker, written once, before the
// archive is first created: a folder holding a marker and no archive is a journal whose file was
// lost, and it refuses every call instead of silently starting from zero.
//
// Every operation runs in one journal section: the object's mutex, then an exclusive flock on the
// lock file (which also excludes other objects and processes), then a fresh load of the archive;
// no archive is kept between operations. A failed write latches the object into refusing
// everything with `storageUnavailable` until the owner opens a new one. Amounts enter in US
// dollars and are converted to micro-dollars once, before any lock.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ObserverResilience/DatedBudgetRecords.hpp"
#include "ObserverResilience/MicroDollars.hpp"
#include "ObserverResilience/ModelSpendReservation.hpp"
#include "Platform/Calendar.hpp"

namespace ObserverResilience {

class PrivateAtomicDirectory;

// One disagreement between the journal and the spend ledger.
struct DatedContradiction {
    Platform::UUID id;
    std::string kind; // "duplicate_reservation", "bound_mismatch", "cost_mismatch", "settled_without_ledger"
    std::string detail;

    bool operator==(const DatedContradiction&) const = default;
};

// The report of one reconciliation pass. Identifier lists ascend by canonical text.
struct DatedReconciliation {
    std::vector<Platform::UUID> undatedLedgerReservations;
    std::vector<Platform::UUID> historicalReservations;
    std::vector<Platform::UUID> phantomAdmissions;
    std::vector<Platform::UUID> recoveredPhantoms;
    std::vector<Platform::UUID> copiedSettlements;
    std::vector<DatedContradiction> contradictions;
    std::vector<Platform::UUID> acknowledgedReservations;
    bool closed = false;

    bool operator==(const DatedReconciliation&) const = default;
};

// The activation a journal holds after an activation or a migration, and whether this call made it.
struct DatedMigrationResult {
    DatedActivation activation;
    bool isNew = false;

    bool operator==(const DatedMigrationResult&) const = default;
};

class DatedAdmissionJournal {
public:
    static constexpr std::string_view fileName = "dated-admissions.json";
    static constexpr std::string_view lockFileName = ".dated-admissions.lock";
    static constexpr std::int64_t schemaVersion = 2;
    static constexpr std::size_t maximumMarkerBytes = 4096;

    // The whole content of "dated-admissions.json".
    struct Archive {
        std::int64_t schemaVersion = DatedAdmissionJournal::schemaVersion;
        Platform::UUID journalID;
        DatedBudgetPolicy policy;
        std::vector<DatedAdmission> admissions;
        std::optional<DatedActivation> activation;
        std::optional<DatedAdmissionClosure> closure;
        std::vector<Platform::UUID> acknowledged;
        std::optional<std::vector<DatedPolicyChange>> policyChanges;

        bool operator==(const Archive&) const = default;
    };

    struct PeriodKeys {
        std::string day;   // "2026-04-01"
        std::string month; // "2026-04"

        bool operator==(const PeriodKeys&) const = default;
    };

    struct ReconciledAdmission {
        DatedAdmissionResult result;
        std::optional<DatedReconciliation> reconciliation; // absent when no reader was given

        bool operator==(const ReconciledAdmission&) const = default;
    };

    // Returns the spend ledger's reservations; its errors pass through unchanged.
    using ReservationReader = std::function<std::vector<ModelSpendReservation>()>;
    // Called with the encoded archive just before each replacement of the journal file; an error
    // it throws counts as a failed write. Lets tests stop the journal at any of its writes.
    using WriteHook = std::function<void(std::string_view bytes)>;

    enum class Mode { readWriteCreating, readWriteExisting, readOnlyExisting };

    // Opens (or, in the creating mode, creates) the journal in `directory`. The stored policy must
    // equal `policy` (`policyMismatch`); with `expectedJournalID`, so must the stored identity
    // (`corruptJournal`). Errors: DatedAdmissionError and the folder's PrivateAtomicFileError.
    DatedAdmissionJournal(const std::filesystem::path& directory, const DatedBudgetPolicy& policy, Mode mode,
                          std::optional<Platform::UUID> expectedJournalID = std::nullopt, WriteHook writeHook = {});
    ~DatedAdmissionJournal();
    DatedAdmissionJournal(const DatedAdmissionJournal&) = delete;
    DatedAdmissionJournal& operator=(const DatedAdmissionJournal&) = delete;

    DatedBudgetPolicy policy() const;
    bool isReadOnly() const noexcept { return readOnly_; }

    // The snapshot of a journal that may not exist: absent when the folder is missing; opens it
    // read-only otherwise, so every opening error applies. Creates nothing.
    static std::optional<DatedAdmissionSnapshot> existingSnapshot(const std::filesystem::path& directory,
                                                                  const DatedBudgetPolicy& policy,
                                                                  std::optional<Platform::UUID> expectedJournalID,
                                                                  Platform::Date at);
    // Replaces the stored ceilings (never the time zone) and logs the change with `reason`;
    // absent when they are unchanged.
    static std::optional<DatedPolicyChange> amendPolicy(const std::filesystem::path& directory,
                                                        const DatedBudgetPolicy& to, const std::string& reason,
                                                        Platform::Date at,
                                                        std::optional<Platform::UUID> expectedJournalID);

    DatedAdmissionSnapshot snapshot(Platform::Date at);
    DatedAdmissionResult admit(const Platform::UUID& id, double upperBoundUSD, Platform::Date at);
    // Reconciles with the ledger's reservations first (and writes that on its own), then admits.
    ReconciledAdmission admit(const Platform::UUID& id, double upperBoundUSD, Platform::Date at,
                              const ReservationReader& reconcilingWith);
    // Records the known cost; an absent, zero, negative or non-finite cost counts as unknown.
    // Returns the snapshot of the admission's own day and month.
    DatedAdmissionSnapshot settle(const Platform::UUID& id, std::optional<double> knownCostUSD);

    DatedReconciliation reconcile(const std::vector<ModelSpendReservation>& reservations, Platform::Date at);
    DatedReconciliation reconcile(const ReservationReader& readingReservations, Platform::Date at,
                                  bool requiringOpen = false);

    // Records the activation once: the instant and the ledger's reservations at that moment, read
    // under the journal's locks and only when nothing is recorded yet.
    DatedMigrationResult activate(const ReservationReader& readingHistorical, Platform::Date activatedAt);
    DatedMigrationResult migrate(const std::vector<ModelSpendReservation>& historical, Platform::Date activatedAt);
    // Lifts the stored closure when `acknowledging` names exactly its ids; does nothing when open.
    void reopen(const std::vector<Platform::UUID>& acknowledging);

    // Finishes a creation that stopped after its marker: when the folder holds no journal file and
    // its marker is absent or names `journalID`, writes the marker and an empty journal under that
    // identity. Refuses (`journalMissing`) when a file exists under another identity or the marker
    // names another journal. Only the gate calls it, for a creation it knows it started.
    static void completeInterruptedCreation(const std::filesystem::path& directory, const DatedBudgetPolicy& policy,
                                            const Platform::UUID& journalID);

    PeriodKeys periodKeys(Platform::Date instant) const;

    // US dollars to micro-dollars; `invalidAmount` when the amount has none.
    static std::int64_t micros(double usd, MicroRounding rounding);
    // Sum of the charged amounts; `invalidAmount` on overflow.
    static std::int64_t consumed(const std::vector<DatedAdmission>& admissions);
    // Reads and validates the bytes of a journal file.
    static Archive decode(std::string_view bytes);
    // The pure reconciliation of an archive with the ledger's reservations; never fails.
    static DatedReconciliation reconcile(Archive& archive, const std::vector<ModelSpendReservation>& reservations,
                                         Platform::Date at);
    // Whether two archives have the same canonical bytes.
    static bool same(const Archive& first, const Archive& second);
    // A ledger amount back to whole micro-dollars; absent when it is not one a ledger reports.
    static std::optional<std::int64_t> snapshotMicros(double usd);

private:
    // Mutex, written-failure check, file lock; the body runs with both held.
    void section(const std::function<void()>& body);

    Archive load();
    void write(const Archive& archive);
    DatedAdmissionSnapshot snapshot(const Archive& archive, Platform::Date at) const;
    DatedAdmissionResult admitLoaded(Archive& archive, const Platform::UUID& id, std::int64_t bound, Platform::Date at);
    std::optional<DatedPolicyChange> replacePolicy(const DatedBudgetPolicy& to, const DatedBudgetPolicy& seen,
                                                   const std::string& reason, Platform::Date at);
    Platform::Date periodStart(std::string_view key) const;

    std::shared_ptr<PrivateAtomicDirectory> directory_;
    DatedBudgetPolicy policy_;
    Platform::Calendar calendar_;
    int lockFD_ = -1;
    bool readOnly_ = false;
    std::optional<Platform::UUID> expectedJournalID_;
    WriteHook writeHook_;
    mutable std::mutex mutex_;
    bool writeFailed_ = false;
};

} // namespace ObserverResilience

template <>
struct Platform::JSON::Coding<ObserverResilience::DatedContradiction> {
    static Value encode(const ObserverResilience::DatedContradiction& value, const Encoder& encoder);
    static ObserverResilience::DatedContradiction decode(const Node& node);
};
template <>
struct Platform::JSON::Coding<ObserverResilience::DatedReconciliation> {
    static Value encode(const ObserverResilience::DatedReconciliation& value, const Encoder& encoder);
    static ObserverResilience::DatedReconciliation decode(const Node& node);
};
template <>
struct Platform::JSON::Coding<ObserverResilience::DatedAdmissionJournal::Archive> {
    static Value encode(const ObserverResilience::DatedAdmissionJournal::Archive& value, const Encoder& encoder);
    static ObserverResilience::DatedAdmissionJournal::Archive decode(const Node& node);
};
