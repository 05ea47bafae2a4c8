#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ObserverResilience/ModelSpendReservation.hpp"
#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"

namespace UnderstandingEngine {

using ObserverResilience::ModelSpendReservation;

struct ModelSpendAdmission {
    ModelSpendReservation reservation;
    bool isNew = false; // false: the call was admitted earlier and must not be sent again

    bool operator==(const ModelSpendAdmission&) const = default;
};

struct ModelSpendLedgerSnapshot {
    double maximumCostUSD = 0;
    double settledUSD = 0;
    double unsettledReservedUSD = 0;
    double grossReservedUSD = 0;
    double consumedUSD = 0;
    double remainingUSD = 0;
    bool isOverBudget = false;
    bool hasExceededReservation = false;
    std::vector<ModelSpendReservation> reservations;

    bool operator==(const ModelSpendLedgerSnapshot&) const = default;
};

// The persistent lifetime record of money committed to paid model calls, shared by every object
// and process that opens the same file. A call reserves an upper bound under its id before it is
// sent and is settled with its known cost afterwards; a reservation is refused when what is
// committed (known costs, else bounds) plus the new bound would pass the maximum.
//
// Files, in one owner-only folder: the ledger `<name>` (compact JSON, micro-dollar integers), the
// lock file `.<name>.lock` holding the ledger's identity, and during a write a staging file
// `.<name>.pending-<UUID>`.
//
// Every operation takes this object's mutex, then an exclusive flock on the lock file, checks that
// neither the folder nor the lock file was swapped, re-reads and validates the whole ledger, and
// when it changes replaces it durably: staging file written and fsynced, the ledger checked to
// still be the file that was read (device and inode), renamed over it, folder fsynced. A crash
// before the rename leaves the old ledger (and at worst a stray staging file); after it, the new
// one. Any failed write latches the object into refusing everything with `storageUnavailable`;
// opening it anew re-reads the truth. `durabilityUncertain` means the change is in place but its
// folder sync failed: the caller must not send the call.
//
// Operations are synchronous, may be called from any thread and may block on another holder of
// the file lock. Failures are thrown as ModelSpendLedgerError.
class ModelSpendLedger {
public:
    // The system calls whose failures can be injected; an empty function means the real call.
    struct FileOperations {
        std::function<int(int descriptor)> synchronize;                                  // fsync
        std::function<int(int folder, const char* from, const char* to)> renameInFolder; // renameat
    };

    // Opens the ledger at `url` (an absolute file path, not ending in a separator) with the given
    // maximum (rounded down to micro-dollars), or creates a new empty one. `createDirectory`
    // creates a missing last folder level with mode 0700.
    ModelSpendLedger(const std::filesystem::path& url, double maximumCostUSD, bool createDirectory,
                     FileOperations operations = {});
    ~ModelSpendLedger();
    ModelSpendLedger(const ModelSpendLedger&) = delete;
    ModelSpendLedger& operator=(const ModelSpendLedger&) = delete;

    std::filesystem::path url() const;

    // Reserves `upperBoundUSD` (rounded up) for `id`, or returns the existing reservation of `id`
    // with isNew false when its bound is the same.
    ModelSpendAdmission reserve(const Platform::UUID& id, double upperBoundUSD);
    // Records the known cost (rounded up) of a reserved call; an absent, non-finite or non-positive
    // cost counts as unknown and changes nothing. Returns the snapshot after the change.
    ModelSpendLedgerSnapshot settle(const Platform::UUID& id, std::optional<double> knownCostUSD);
    ModelSpendLedgerSnapshot snapshot();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace UnderstandingEngine

template <>
struct Platform::JSON::Coding<UnderstandingEngine::ModelSpendAdmission> {
    static Value encode(const UnderstandingEngine::ModelSpendAdmission& value, const Encoder& encoder);
    static UnderstandingEngine::ModelSpendAdmission decode(const Node& node);
};
template <>
struct Platform::JSON::Coding<UnderstandingEngine::ModelSpendLedgerSnapshot> {
    static Value encode(const UnderstandingEngine::ModelSpendLedgerSnapshot& value, const Encoder& encoder);
    static UnderstandingEngine::ModelSpendLedgerSnapshot decode(const Node& node);
};
