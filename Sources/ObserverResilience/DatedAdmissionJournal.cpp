#include "ObserverResilience/DatedAdmissionJournal.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ObserverResilience/BenchJSON.hpp"
#include "ObserverResilience/DatedAdmissionError.hpp"
#include "ObserverResilience/PrivateAtomicDirectory.hpp"

namespace ObserverResilience {

namespace {

using Case = DatedAdmissionError::Case;

[[noreturn]] void fail(Case kind) { throw DatedAdmissionError(kind); }

constexpr std::int64_t unlimitedBytes = std::numeric_limits<std::int64_t>::max();

Platform::Calendar calendarOf(const DatedBudgetPolicy& policy) {
    auto calendar = Platform::Calendar::gregorian(policy.timeZoneIdentifier);
    if (!calendar) fail(Case::invalidPolicy);
    return *calendar;
}

struct Marker {
    std::int64_t schemaVersion = DatedAdmissionJournal::schemaVersion;
    Platform::UUID journalID;
};

std::string encodeMarker(const Marker& marker) {
    return BenchJSON::write(Platform::JSON::ObjectBuilder(BenchJSON::encoder())
                                .set("journalID", marker.journalID)
                                .set("schemaVersion", marker.schemaVersion)
                                .take());
}

std::optional<Marker> readMarker(int descriptor) {
    if (::lseek(descriptor, 0, SEEK_SET) < 0) fail(Case::storageUnavailable);
    std::string bytes;
    char chunk[4096];
    for (;;) {
        const ssize_t count = ::read(descriptor, chunk, sizeof chunk);
        if (count < 0) {
            if (errno == EINTR) continue;
            fail(Case::storageUnavailable);
        }
        if (count == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(count));
        if (bytes.size() > DatedAdmissionJournal::maximumMarkerBytes) fail(Case::corruptJournal);
    }
    if (bytes.empty()) return std::nullopt;
    Marker marker;
    try {
        const auto value = Platform::JSON::parse(bytes);
        const Platform::JSON::Node node(value, BenchJSON::decoder());
        marker.journalID = node.required<Platform::UUID>("journalID");
        marker.schemaVersion = node.required<std::int64_t>("schemaVersion");
    } catch (const std::exception&) {
        fail(Case::corruptJournal);
    }
    if (marker.schemaVersion != DatedAdmissionJournal::schemaVersion)
        throw DatedAdmissionError::unsupportedSchema(marker.schemaVersion);
    return marker;
}

void writeMarker(const Marker& marker, int descriptor) {
    const std::string bytes = encodeMarker(marker);
    if (::ftruncate(descriptor, 0) != 0 || ::lseek(descriptor, 0, SEEK_SET) < 0) fail(Case::storageUnavailable);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) fail(Case::storageUnavailable);
        written += static_cast<std::size_t>(count);
    }
    if (::fsync(descriptor) != 0) fail(Case::storageUnavailable);
}

// Exclusive flock, retried while a signal interrupts it.
class LockFileHold {
public:
    explicit LockFileHold(int descriptor) : descriptor_(descriptor) {
        while (::flock(descriptor_, LOCK_EX) != 0) {
            if (errno != EINTR) fail(Case::storageUnavailable);
        }
    }
    ~LockFileHold() { ::flock(descriptor_, LOCK_UN); }
    LockFileHold(const LockFileHold&) = delete;
    LockFileHold& operator=(const LockFileHold&) = delete;

private:
    int descriptor_;
};

int openLockFile(const std::filesystem::path& directory, bool readOnly, bool create) {
    const auto path = directory / DatedAdmissionJournal::lockFileName;
    int flags = (readOnly ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (create) flags |= O_CREAT;
    const int descriptor = ::open(path.c_str(), flags, 0600);
    if (descriptor >= 0) return descriptor;
    if (!create && errno == ENOENT) fail(Case::corruptJournal);
    fail(Case::storageUnavailable);
}

std::string twoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

const DatedAdmission* findAdmission(const std::vector<DatedAdmission>& admissions, const Platform::UUID& id) {
    const auto found = std::find_if(admissions.begin(), admissions.end(),
                                    [&](const DatedAdmission& admission) { return admission.id == id; });
    return found == admissions.end() ? nullptr : &*found;
}

bool contains(const std::vector<Platform::UUID>& ids, const Platform::UUID& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

struct PeriodAdmissions {
    std::vector<DatedAdmission> ofDay;
    std::vector<DatedAdmission> ofMonth;
};

// The admissions charged to `day` and those charged to `month`, in journal order.
PeriodAdmissions admissionsOfPeriods(const std::vector<DatedAdmission>& admissions, std::string_view day,
                                     std::string_view month) {
    PeriodAdmissions result;
    for (const auto& admission : admissions) {
        if (admission.day == day) result.ofDay.push_back(admission);
        if (admission.month == month) result.ofMonth.push_back(admission);
    }
    return result;
}

} // namespace

DatedAdmissionJournal::DatedAdmissionJournal(const std::filesystem::path& directory, const DatedBudgetPolicy& policy,
                                             Mode mode, std::optional<Platform::UUID> expectedJournalID,
                                             WriteHook writeHook)
    : policy_(policy),
      calendar_(calendarOf(policy)),
      readOnly_(mode == Mode::readOnlyExisting),
      expectedJournalID_(expectedJournalID),
      writeHook_(std::move(writeHook)) {
    const bool create = mode == Mode::readWriteCreating;
    directory_ = std::make_shared<PrivateAtomicDirectory>(directory, create, !readOnly_);
    lockFD_ = openLockFile(directory_->url(), readOnly_, create);
    try {
        section([&] {
            const auto marker = readMarker(lockFD_);
            const auto bytes = directory_->read(fileName, unlimitedBytes, false);
            if (!marker) {
                if (bytes) fail(Case::corruptJournal);
                if (!create) fail(Case::journalMissing);
                Archive archive;
                archive.journalID = expectedJournalID_.value_or(Platform::UUID::random());
                archive.policy = policy_;
                writeMarker({schemaVersion, archive.journalID}, lockFD_);
                write(archive);
                return;
            }
            if (!bytes) fail(Case::journalMissing);
            const Archive archive = decode(*bytes);
            if (archive.journalID != marker->journalID) fail(Case::corruptJournal);
            if (expectedJournalID_ && archive.journalID != *expectedJournalID_) fail(Case::corruptJournal);
            if (!(archive.policy == policy_)) fail(Case::policyMismatch);
        });
    } catch (...) {
        ::close(lockFD_);
        throw;
    }
}

DatedAdmissionJournal::~DatedAdmissionJournal() {
    if (lockFD_ >= 0) ::close(lockFD_);
}

DatedBudgetPolicy DatedAdmissionJournal::policy() const {
    std::lock_guard lock(mutex_);
    return policy_;
}

void DatedAdmissionJournal::section(const std::function<void()>& body) {
    std::lock_guard lock(mutex_);
    if (writeFailed_) fail(Case::storageUnavailable);
    LockFileHold hold(lockFD_);
    body();
}

DatedAdmissionJournal::Archive DatedAdmissionJournal::load() {
    const auto bytes = directory_->read(fileName, unlimitedBytes, false);
    if (!bytes) fail(Case::journalMissing);
    Archive archive = decode(*bytes);
    if (!(archive.policy == policy_)) fail(Case::corruptJournal);
    if (expectedJournalID_ && archive.journalID != *expectedJournalID_) fail(Case::corruptJournal);
    return archive;
}

void DatedAdmissionJournal::write(const Archive& archive) {
    if (readOnly_) fail(Case::storageUnavailable);
    try {
        const std::string bytes = BenchJSON::encode(archive);
        if (writeHook_) writeHook_(bytes);
        directory_->write(bytes, fileName);
    } catch (...) {
        writeFailed_ = true;
        throw;
    }
}

DatedAdmissionJournal::Archive DatedAdmissionJournal::decode(std::string_view bytes) {
    std::int64_t version = 0;
    try {
        const auto value = Platform::JSON::parse(bytes);
        version = Platform::JSON::Node(value, BenchJSON::decoder()).required<std::int64_t>("schemaVersion");
    } catch (const std::exception&) {
        fail(Case::corruptJournal);
    }
    if (version != schemaVersion) throw DatedAdmissionError::unsupportedSchema(version);
    Archive archive;
    try {
        archive = BenchJSON::decode<Archive>(bytes);
    } catch (const std::exception&) {
        fail(Case::corruptJournal);
    }
    std::vector<std::string> ids;
    ids.reserve(archive.admissions.size());
    for (const auto& admission : archive.admissions) ids.push_back(admission.id.uuidString());
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) fail(Case::corruptJournal);
    for (const auto& admission : archive.admissions) {
        if (admission.upperBoundMicros < 1) fail(Case::corruptJournal);
        if (admission.knownCostMicros && *admission.knownCostMicros < 1) fail(Case::corruptJournal);
        if (archive.activation && contains(archive.activation->historicalCohort, admission.id))
            fail(Case::corruptJournal);
    }
    if (archive.activation) {
        std::vector<std::string> cohort;
        for (const auto& id : archive.activation->historicalCohort) cohort.push_back(id.uuidString());
        std::sort(cohort.begin(), cohort.end());
        if (std::adjacent_find(cohort.begin(), cohort.end()) != cohort.end()) fail(Case::corruptJournal);
    }
    return archive;
}

std::int64_t DatedAdmissionJournal::micros(double usd, MicroRounding rounding) {
    if (auto value = microsFromUSD(usd, rounding)) return *value;
    fail(Case::invalidAmount);
}

std::int64_t DatedAdmissionJournal::consumed(const std::vector<DatedAdmission>& admissions) {
    std::int64_t total = 0;
    for (const auto& admission : admissions) {
        if (__builtin_add_overflow(total, admission.chargedMicros(), &total)) fail(Case::invalidAmount);
    }
    return total;
}

DatedAdmissionJournal::PeriodKeys DatedAdmissionJournal::periodKeys(Platform::Date instant) const {
    const auto day = calendar_.day(instant);
    char month[32];
    std::snprintf(month, sizeof month, "%04d-%02d", day.year, day.month);
    return {std::string(month) + "-" + twoDigits(day.day), month};
}

Platform::Date DatedAdmissionJournal::periodStart(std::string_view key) const {
    // Keys come from periodKeys: "YYYY-MM" or "YYYY-MM-DD" (the year may carry more digits).
    Platform::Calendar::Day day{0, 0, 1};
    int* parts[] = {&day.year, &day.month, &day.day};
    std::size_t index = 0;
    std::size_t start = 0;
    while (start <= key.size() && index < 3) {
        const auto end = std::min(key.find('-', start), key.size());
        *parts[index++] = std::stoi(std::string(key.substr(start, end - start)));
        start = end + 1;
    }
    return calendar_.startOfDay(day);
}

DatedAdmissionSnapshot DatedAdmissionJournal::snapshot(const Archive& archive, Platform::Date at) const {
    const auto keys = periodKeys(at);
    const auto [ofDay, ofMonth] = admissionsOfPeriods(archive.admissions, keys.day, keys.month);
    const auto isKnown = [&](std::string_view key) {
        return !archive.activation || !(periodStart(key) < archive.activation->activatedAt);
    };
    DatedAdmissionSnapshot snapshot;
    snapshot.journalID = archive.journalID;
    snapshot.policy = archive.policy;
    snapshot.day = {keys.day, archive.policy.dailyCapMicros, consumed(ofDay), static_cast<std::int64_t>(ofDay.size()),
                    isKnown(keys.day)};
    snapshot.month = {keys.month, archive.policy.monthlyCapMicros, consumed(ofMonth),
                      static_cast<std::int64_t>(ofMonth.size()), isKnown(keys.month)};
    snapshot.admissions = archive.admissions;
    snapshot.activation = archive.activation;
    snapshot.closure = archive.closure;
    snapshot.acknowledged = archive.acknowledged;
    return snapshot;
}

DatedAdmissionSnapshot DatedAdmissionJournal::snapshot(Platform::Date at) {
    DatedAdmissionSnapshot result;
    section([&] { result = snapshot(load(), at); });
    return result;
}

std::optional<DatedAdmissionSnapshot>
DatedAdmissionJournal::existingSnapshot(const std::filesystem::path& directory, const DatedBudgetPolicy& policy,
                                        std::optional<Platform::UUID> expectedJournalID, Platform::Date at) {
    struct stat status {};
    if (::lstat(directory.c_str(), &status) != 0) {
        if (errno == ENOENT) return std::nullopt;
        fail(Case::storageUnavailable);
    }
    DatedAdmissionJournal journal(directory, policy, Mode::readOnlyExisting, expectedJournalID);
    return journal.snapshot(at);
}

DatedAdmissionResult DatedAdmissionJournal::admitLoaded(Archive& archive, const Platform::UUID& id, std::int64_t bound,
                                                        Platform::Date at) {
    if (const auto* existing = findAdmission(archive.admissions, id)) {
        if (existing->upperBoundMicros != bound) fail(Case::reservationConflict);
        return {*existing, false};
    }
    if (archive.closure) throw DatedAdmissionError::admissionsClosed(archive.closure->reason);
    if (archive.activation) {
        if (contains(archive.activation->historicalCohort, id)) fail(Case::reservationConflict);
        if (archive.activation->precedes(at)) fail(Case::beforeActivation);
    }
    const auto keys = periodKeys(at);
    const auto [ofDay, ofMonth] = admissionsOfPeriods(archive.admissions, keys.day, keys.month);
    const auto exceeds = [bound](std::int64_t cap, std::int64_t used) {
        std::int64_t remaining = 0;
        if (__builtin_sub_overflow(cap, used, &remaining)) return used > 0;
        return remaining < bound;
    };
    if (exceeds(policy_.dailyCapMicros, consumed(ofDay))) fail(Case::dailyExceeded);
    if (exceeds(policy_.monthlyCapMicros, consumed(ofMonth))) fail(Case::monthlyExceeded);
    DatedAdmission admission{id, at, keys.day, keys.month, bound, std::nullopt, false};
    archive.admissions.push_back(admission);
    write(archive);
    return {admission, true};
}

DatedAdmissionResult DatedAdmissionJournal::admit(const Platform::UUID& id, double upperBoundUSD, Platform::Date at) {
    const auto bound = micros(upperBoundUSD, MicroRounding::up);
    DatedAdmissionResult result;
    section([&] {
        Archive archive = load();
        result = admitLoaded(archive, id, bound, at);
    });
    return result;
}

DatedAdmissionJournal::ReconciledAdmission DatedAdmissionJournal::admit(const Platform::UUID& id, double upperBoundUSD,
                                                                        Platform::Date at,
                                                                        const ReservationReader& reconcilingWith) {
    const auto bound = micros(upperBoundUSD, MicroRounding::up);
    ReconciledAdmission outcome;
    section([&] {
        Archive archive = load();
        if (reconcilingWith) {
            const Archive loaded = archive;
            const auto reservations = reconcilingWith();
            outcome.reconciliation = reconcile(archive, reservations, at);
            // This write stands on its own, whatever becomes of the admission below.
            if (!same(loaded, archive)) write(archive);
        }
        outcome.result = admitLoaded(archive, id, bound, at);
    });
    return outcome;
}

DatedAdmissionSnapshot DatedAdmissionJournal::settle(const Platform::UUID& id, std::optional<double> knownCostUSD) {
    std::optional<std::int64_t> cost;
    if (knownCostUSD && std::isfinite(*knownCostUSD) && *knownCostUSD > 0)
        cost = micros(*knownCostUSD, MicroRounding::up);
    DatedAdmissionSnapshot result;
    section([&] {
        Archive archive = load();
        const auto found = std::find_if(archive.admissions.begin(), archive.admissions.end(),
                                        [&](const DatedAdmission& admission) { return admission.id == id; });
        if (found == archive.admissions.end()) fail(Case::unknownAdmission);
        if (cost) {
            if (!found->knownCostMicros) {
                found->knownCostMicros = cost;
                write(archive);
            } else if (*found->knownCostMicros != *cost) {
                fail(Case::settlementConflict);
            }
        }
        result = snapshot(archive, found->admittedAt);
    });
    return result;
}

std::optional<DatedPolicyChange> DatedAdmissionJournal::amendPolicy(const std::filesystem::path& directory,
                                                                    const DatedBudgetPolicy& to,
                                                                    const std::string& reason, Platform::Date at,
                                                                    std::optional<Platform::UUID> expectedJournalID) {
    struct stat status {};
    if (::lstat(directory.c_str(), &status) != 0) fail(Case::journalMissing);
    Archive seen;
    {
        PrivateAtomicDirectory folder(directory, false, false);
        const auto bytes = folder.read(fileName, unlimitedBytes, false);
        if (!bytes) fail(Case::journalMissing);
        seen = decode(*bytes);
    }
    if (to.timeZoneIdentifier != seen.policy.timeZoneIdentifier) fail(Case::invalidPolicy);
    DatedAdmissionJournal journal(directory, seen.policy, Mode::readWriteExisting, expectedJournalID);
    return journal.replacePolicy(to, seen.policy, reason, at);
}

std::optional<DatedPolicyChange> DatedAdmissionJournal::replacePolicy(const DatedBudgetPolicy& to,
                                                                      const DatedBudgetPolicy& seen,
                                                                      const std::string& reason, Platform::Date at) {
    std::optional<DatedPolicyChange> change;
    section([&] {
        Archive archive = load();
        if (!(archive.policy == seen)) fail(Case::corruptJournal);
        if (archive.policy == to) return;
        change = DatedPolicyChange{at, archive.policy, to, reason};
        if (!archive.policyChanges) archive.policyChanges.emplace();
        archive.policyChanges->push_back(*change);
        archive.policy = to;
        write(archive);
        policy_ = to;
    });
    return change;
}

void DatedAdmissionJournal::completeInterruptedCreation(const std::filesystem::path& directory,
                                                        const DatedBudgetPolicy& policy,
                                                        const Platform::UUID& journalID) {
    const auto calendar = calendarOf(policy);
    (void)calendar;
    auto folder = std::make_shared<PrivateAtomicDirectory>(directory, true, true);
    const int descriptor = openLockFile(folder->url(), false, true);
    try {
        LockFileHold hold(descriptor);
        const auto marker = readMarker(descriptor);
        if (marker && marker->journalID != journalID) fail(Case::journalMissing);
        if (folder->read(fileName, unlimitedBytes, false)) {
            ::close(descriptor);
            return; // another opening finished it; the normal opening judges the file
        }
        writeMarker({schemaVersion, journalID}, descriptor);
        Archive archive;
        archive.journalID = journalID;
        archive.policy = policy;
        folder->write(BenchJSON::encode(archive), fileName);
    } catch (...) {
        ::close(descriptor);
        throw;
    }
    ::close(descriptor);
}

} // namespace ObserverResilience

namespace Platform::JSON {

using namespace ObserverResilience;

Value Coding<DatedContradiction>::encode(const DatedContradiction& value, const Encoder& encoder) {
    return ObjectBuilder(encoder).set("id", value.id).set("kind", value.kind).set("detail", value.detail).take();
}

DatedContradiction Coding<DatedContradiction>::decode(const Node& node) {
    return {node.required<UUID>("id"), node.required<std::string>("kind"), node.required<std::string>("detail")};
}

Value Coding<DatedReconciliation>::encode(const DatedReconciliation& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("undatedLedgerReservations", value.undatedLedgerReservations)
        .set("historicalReservations", value.historicalReservations)
        .set("phantomAdmissions", value.phantomAdmissions)
        .set("recoveredPhantoms", value.recoveredPhantoms)
        .set("copiedSettlements", value.copiedSettlements)
        .set("contradictions", value.contradictions)
        .set("acknowledgedReservations", value.acknowledgedReservations)
        .set("closed", value.closed)
        .take();
}

DatedReconciliation Coding<DatedReconciliation>::decode(const Node& node) {
    return {node.required<std::vector<UUID>>("undatedLedgerReservations"),
            node.required<std::vector<UUID>>("historicalReservations"),
            node.required<std::vector<UUID>>("phantomAdmissions"),
            node.required<std::vector<UUID>>("recoveredPhantoms"),
            node.required<std::vector<UUID>>("copiedSettlements"),
            node.required<std::vector<DatedContradiction>>("contradictions"),
            node.required<std::vector<UUID>>("acknowledgedReservations"),
            node.required<bool>("closed")};
}

Value Coding<DatedAdmissionJournal::Archive>::encode(const DatedAdmissionJournal::Archive& value,
                                                     const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("schemaVersion", value.schemaVersion)
        .set("journalID", value.journalID)
        .set("policy", value.policy)
        .set("admissions", value.admissions)
        .setIfPresent("activation", value.activation)
        .setIfPresent("closure", value.closure)
        .set("acknowledged", value.acknowledged)
        .setIfPresent("policyChanges", value.policyChanges)
        .take();
}

DatedAdmissionJournal::Archive Coding<DatedAdmissionJournal::Archive>::decode(const Node& node) {
    return {node.required<std::int64_t>("schemaVersion"),
            node.required<UUID>("journalID"),
            node.required<DatedBudgetPolicy>("policy"),
            node.required<std::vector<DatedAdmission>>("admissions"),
            node.optional<DatedActivation>("activation"),
            node.optional<DatedAdmissionClosure>("closure"),
            node.required<std::vector<UUID>>("acknowledged"),
            node.optional<std::vector<DatedPolicyChange>>("policyChanges")};
}

} // namespace Platform::JSON
