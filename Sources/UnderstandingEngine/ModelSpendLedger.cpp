#include "UnderstandingEngine/ModelSpendLedger.hpp"

#include <cerrno>
#include <cmath>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ObserverResilience/MicroDollars.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/ModelSpendLedgerError.hpp"

namespace UnderstandingEngine {

namespace {

using Error = ModelSpendLedgerError;
using Case = ModelSpendLedgerError::Case;
using Platform::FileIO::Descriptor;
using Platform::JSON::Value;

constexpr std::size_t lockFileLimit = 4096;
constexpr std::size_t ledgerFileLimit = 64u * 1024 * 1024;
constexpr std::size_t readChunk = 16384;

struct Identity {
    std::int64_t schemaVersion = 1;
    Platform::UUID ledgerID;
    std::int64_t maximumMicros = 0;
    bool operator==(const Identity&) const = default;
};

struct Entry {
    Platform::UUID id;
    std::int64_t upperBoundMicros = 0;
    std::optional<std::int64_t> knownCostMicros;
};

struct Archive {
    std::int64_t schemaVersion = 1;
    Platform::UUID ledgerID;
    std::int64_t maximumMicros = 0;
    std::vector<Entry> reservations;
};

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct Totals {
    std::int64_t settled = 0;
    std::int64_t unsettled = 0;
    std::int64_t gross = 0;
    std::int64_t consumed = 0;
    bool exceeded = false;
};

std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) throw Error(Case::invalidAmount);
    return sum;
}

Totals totalsOf(const Archive& archive) {
    Totals totals;
    for (const auto& entry : archive.reservations) {
        totals.gross = add(totals.gross, entry.upperBoundMicros);
        if (entry.knownCostMicros) {
            totals.settled = add(totals.settled, *entry.knownCostMicros);
            if (*entry.knownCostMicros > entry.upperBoundMicros) totals.exceeded = true;
        } else {
            totals.unsettled = add(totals.unsettled, entry.upperBoundMicros);
        }
        totals.consumed = add(totals.consumed, entry.knownCostMicros.value_or(entry.upperBoundMicros));
    }
    return totals;
}

ModelSpendReservation reservationOf(const Entry& entry) {
    ModelSpendReservation reservation;
    reservation.id = entry.id;
    reservation.upperBoundUSD = ObserverResilience::usdFromMicros(entry.upperBoundMicros);
    if (entry.knownCostMicros) reservation.knownCostUSD = ObserverResilience::usdFromMicros(*entry.knownCostMicros);
    return reservation;
}

ModelSpendLedgerSnapshot snapshotOf(const Archive& archive) {
    using ObserverResilience::usdFromMicros;
    const auto totals = totalsOf(archive);
    ModelSpendLedgerSnapshot snapshot;
    snapshot.maximumCostUSD = usdFromMicros(archive.maximumMicros);
    snapshot.settledUSD = usdFromMicros(totals.settled);
    snapshot.unsettledReservedUSD = usdFromMicros(totals.unsettled);
    snapshot.grossReservedUSD = usdFromMicros(totals.gross);
    snapshot.consumedUSD = usdFromMicros(totals.consumed);
    const bool over = archive.maximumMicros < totals.consumed;
    snapshot.remainingUSD = over ? 0.0 : usdFromMicros(archive.maximumMicros - totals.consumed);
    snapshot.isOverBudget = over;
    snapshot.hasExceededReservation = totals.exceeded;
    snapshot.reservations.reserve(archive.reservations.size());
    for (const auto& entry : archive.reservations) snapshot.reservations.push_back(reservationOf(entry));
    return snapshot;
}

std::string encodeIdentity(const Identity& identity) {
    Value object = Value::object();
    object["schemaVersion"] = identity.schemaVersion;
    object["ledgerID"] = identity.ledgerID.uuidString();
    object["maximumMicros"] = identity.maximumMicros;
    return Platform::JSON::write(object, {Platform::JSON::KeyOrder::sorted});
}

std::string encodeArchive(const Archive& archive) {
    Value entries = Value::array();
    for (const auto& entry : archive.reservations) {
        Value object = Value::object();
        object["id"] = entry.id.uuidString();
        object["upperBoundMicros"] = entry.upperBoundMicros;
        if (entry.knownCostMicros) object["knownCostMicros"] = *entry.knownCostMicros;
        entries.push_back(std::move(object));
    }
    Value object = Value::object();
    object["schemaVersion"] = archive.schemaVersion;
    object["ledgerID"] = archive.ledgerID.uuidString();
    object["maximumMicros"] = archive.maximumMicros;
    object["reservations"] = std::move(entries);
    return Platform::JSON::write(object, {Platform::JSON::KeyOrder::sorted});
}

// Throws corruptLedger for anything that is not an identity object.
Identity decodeIdentity(const std::string& bytes) {
    try {
        const Value value = Platform::JSON::parse(bytes);
        const Platform::JSON::Node node(value, {});
        return {node.required<std::int64_t>("schemaVersion"), node.required<Platform::UUID>("ledgerID"),
                node.required<std::int64_t>("maximumMicros")};
    } catch (const Platform::JSON::DecodingError&) {
        throw Error(Case::corruptLedger);
    }
}

Archive decodeArchive(const std::string& bytes) {
    try {
        const Value value = Platform::JSON::parse(bytes);
        const Platform::JSON::Node node(value, {});
        Archive archive;
        archive.schemaVersion = node.required<std::int64_t>("schemaVersion");
        archive.ledgerID = node.required<Platform::UUID>("ledgerID");
        archive.maximumMicros = node.required<std::int64_t>("maximumMicros");
        for (const auto& element : node.member("reservations").elements()) {
            archive.reservations.push_back({element.required<Platform::UUID>("id"),
                                            element.required<std::int64_t>("upperBoundMicros"),
                                            element.optional<std::int64_t>("knownCostMicros")});
        }
        return archive;
    } catch (const Platform::JSON::DecodingError&) {
        throw Error(Case::corruptLedger);
    }
}

bool isOwnedRegularSingleLink(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1;
}

void validateRegularFile(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !isOwnedRegularSingleLink(status)) throw Error(Case::unsafeLocation);
}

FileIdentity identityOf(const struct stat& status) { return {status.st_dev, status.st_ino}; }

// Reads the whole regular file from its start; more than `maximumBytes` is corruptLedger.
std::string readDescriptor(int descriptor, std::size_t maximumBytes) {
    validateRegularFile(descriptor);
    if (::lseek(descriptor, 0, SEEK_SET) < 0) throw Error::io(errno);
    std::string bytes;
    char chunk[readChunk];
    while (true) {
        const ssize_t count = ::read(descriptor, chunk, sizeof chunk);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw Error::io(errno);
        }
        if (count == 0) return bytes;
        if (bytes.size() + static_cast<std::size_t>(count) > maximumBytes) throw Error(Case::corruptLedger);
        bytes.append(chunk, static_cast<std::size_t>(count));
    }
}

void writeBytes(int descriptor, const std::string& bytes) {
    if (const int code = Platform::FileIO::writeAll(descriptor, bytes); code != 0) throw Error::io(code);
}

// Refuses a symbolic link among the folder and its ancestors (the root excluded); an entry that
// cannot be examined is skipped.
void validateAncestors(const std::filesystem::path& folder) {
    for (auto path = folder; path.has_relative_path(); path = path.parent_path()) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) continue;
        if (S_ISLNK(status.st_mode)) throw Error(Case::unsafeLocation);
    }
}

} // namespace

class ModelSpendLedger::Impl {
public:
    Impl(const std::filesystem::path& url, double maximumCostUSD, bool createDirectory, FileOperations operations);

    std::filesystem::path url() const { return directory_ / fileName_; }
    ModelSpendAdmission reserve(const Platform::UUID& id, double upperBoundUSD);
    ModelSpendLedgerSnapshot settle(const Platform::UUID& id, std::optional<double> knownCostUSD);
    ModelSpendLedgerSnapshot snapshot();

private:
    template <class Body>
    auto exclusive(Body&& body);

    void openBody(bool createdFolder);
    std::pair<Archive, std::optional<FileIdentity>> load();
    std::optional<std::pair<std::string, FileIdentity>> readFile(const std::string& name);
    void persist(const Archive& archive, std::optional<FileIdentity> replacing);
    void persistSteps(const std::string& bytes, std::optional<FileIdentity> replacing);
    void validateLocation();

    int synchronize(int descriptor) const {
        return operations_.synchronize ? operations_.synchronize(descriptor) : ::fsync(descriptor);
    }
    int renameInFolder(const char* from, const char* to) const {
        if (operations_.renameInFolder) return operations_.renameInFolder(directoryFD_.get(), from, to);
        return ::renameat(directoryFD_.get(), from, directoryFD_.get(), to);
    }

    FileOperations operations_;
    std::filesystem::path directory_;
    std::string fileName_;
    std::string lockName_;
    std::int64_t maximumMicros_ = 0;
    std::optional<Identity> identity_;
    bool writeFailed_ = false;
    std::mutex mutex_;
    // Declared last: released first, the lock file before the folder.
    Descriptor directoryFD_;
    FileIdentity directoryIdentity_;
    Descriptor lockFD_;
    FileIdentity lockIdentity_;
};

template <class Body>
auto ModelSpendLedger::Impl::exclusive(Body&& body) {
    const std::lock_guard guard(mutex_);
    if (writeFailed_) throw Error(Case::storageUnavailable);
    validateLocation();
    while (::flock(lockFD_.get(), LOCK_EX) != 0) {
        if (errno != EINTR) throw Error::io(errno);
    }
    struct Unlock {
        int descriptor;
        ~Unlock() { ::flock(descriptor, LOCK_UN); }
    } unlock{lockFD_.get()};
    validateLocation();
    if constexpr (std::is_void_v<decltype(body())>) {
        body();
        validateLocation();
    } else {
        auto result = body();
        validateLocation();
        return result;
    }
}

ModelSpendLedger::Impl::Impl(const std::filesystem::path& url, double maximumCostUSD, bool createDirectory,
                             FileOperations operations)
    : operations_(std::move(operations)) {
    const auto maximum = ObserverResilience::microsFromUSD(maximumCostUSD, ObserverResilience::MicroRounding::down);
    if (!maximum) throw Error(Case::invalidAmount);
    maximumMicros_ = *maximum;

    const std::string text = url.native();
    if (text.empty() || !url.is_absolute() || text.back() == '/') throw Error(Case::unsafeLocation);
    const auto standardized = url.lexically_normal();
    if (!standardized.has_filename() || standardized.filename() == "." || standardized.filename() == "..") {
        throw Error(Case::unsafeLocation);
    }
    fileName_ = standardized.filename().native();
    lockName_ = "." + fileName_ + ".lock";
    directory_ = standardized.parent_path();

    validateAncestors(directory_);

    bool createdFolder = false;
    if (createDirectory) {
        if (::mkdir(directory_.c_str(), 0700) == 0) createdFolder = true;
        else if (errno != EEXIST) throw Error::io(errno);
    }

    directoryFD_ = Descriptor(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directoryFD_) throw Error(Case::unsafeLocation);
    struct stat folderStatus {};
    if (::fstat(directoryFD_.get(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode) ||
        folderStatus.st_uid != ::geteuid()) {
        throw Error(Case::unsafeLocation);
    }
    if (::fchmod(directoryFD_.get(), 0700) != 0) throw Error::io(errno);
    directoryIdentity_ = identityOf(folderStatus);

    lockFD_ = Descriptor(
        ::openat(directoryFD_.get(), lockName_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!lockFD_) throw Error(Case::unsafeLocation);
    struct stat lockStatus {};
    if (::fstat(lockFD_.get(), &lockStatus) != 0 || !isOwnedRegularSingleLink(lockStatus)) {
        throw Error(Case::unsafeLocation);
    }
    if (::fchmod(lockFD_.get(), 0600) != 0) throw Error::io(errno);
    lockIdentity_ = identityOf(lockStatus);

    exclusive([&] { openBody(createdFolder); });
}

void ModelSpendLedger::Impl::openBody(bool createdFolder) {
    const std::string stored = readDescriptor(lockFD_.get(), lockFileLimit);
    if (stored.empty()) {
        // A ledger file without an identity is never given a new one silently.
        if (readFile(fileName_)) throw Error(Case::corruptLedger);
        const Identity identity{1, Platform::UUID::random(), maximumMicros_};
        if (::lseek(lockFD_.get(), 0, SEEK_SET) < 0) throw Error::io(errno);
        writeBytes(lockFD_.get(), encodeIdentity(identity));
        if (synchronize(lockFD_.get()) != 0) throw Error::io(errno);
        if (synchronize(directoryFD_.get()) != 0) throw Error::io(errno);
        identity_ = identity;
        persist(Archive{1, identity.ledgerID, identity.maximumMicros, {}}, std::nullopt);
    } else {
        const Identity identity = decodeIdentity(stored);
        if (identity.schemaVersion != 1) throw Error(Case::unsupportedSchema);
        if (identity.maximumMicros != maximumMicros_) throw Error(Case::budgetMismatch);
        identity_ = identity;
        load();
    }
    if (createdFolder) {
        // The new folder's own entry must reach the disk too.
        const Descriptor parent(::open(directory_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!parent) throw Error(Case::unsafeLocation);
        if (synchronize(parent.get()) != 0) throw Error::io(errno);
    }
}

void ModelSpendLedger::Impl::validateLocation() {
    validateAncestors(directory_);
    struct stat folderStatus {};
    if (::lstat(directory_.c_str(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode) ||
        folderStatus.st_uid != ::geteuid() || identityOf(folderStatus) != directoryIdentity_) {
        throw Error(Case::unsafeLocation);
    }
    struct stat lockStatus {};
    if (::fstatat(directoryFD_.get(), lockName_.c_str(), &lockStatus, AT_SYMLINK_NOFOLLOW) != 0 ||
        !isOwnedRegularSingleLink(lockStatus) || identityOf(lockStatus) != lockIdentity_) {
        throw Error(Case::unsafeLocation);
    }
}

std::optional<std::pair<std::string, FileIdentity>> ModelSpendLedger::Impl::readFile(const std::string& name) {
    const Descriptor file(::openat(directoryFD_.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
        if (errno == ENOENT) return std::nullopt;
        throw Error(Case::unsafeLocation);
    }
    validateRegularFile(file.get());
    if (::fchmod(file.get(), 0600) != 0) throw Error::io(errno);
    std::string bytes = readDescriptor(file.get(), ledgerFileLimit);
    struct stat opened {};
    struct stat named {};
    if (::fstat(file.get(), &opened) != 0 ||
        ::fstatat(directoryFD_.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        identityOf(opened) != identityOf(named)) {
        throw Error(Case::unsafeLocation);
    }
    return std::pair{std::move(bytes), identityOf(opened)};
}

std::pair<Archive, std::optional<FileIdentity>> ModelSpendLedger::Impl::load() {
    if (!identity_) throw Error(Case::corruptLedger);
    if (decodeIdentity(readDescriptor(lockFD_.get(), lockFileLimit)) != *identity_) throw Error(Case::corruptLedger);
    auto file = readFile(fileName_);
    if (!file) throw Error(Case::corruptLedger);
    Archive archive = decodeArchive(file->first);
    if (archive.schemaVersion != 1) throw Error(Case::unsupportedSchema);
    if (archive.ledgerID != identity_->ledgerID || archive.maximumMicros != identity_->maximumMicros) {
        throw Error(Case::corruptLedger);
    }
    std::unordered_set<Platform::UUID> ids;
    for (const auto& entry : archive.reservations) {
        if (!ids.insert(entry.id).second || entry.upperBoundMicros < 1 ||
            (entry.knownCostMicros && *entry.knownCostMicros < 1)) {
            throw Error(Case::corruptLedger);
        }
    }
    totalsOf(archive); // an overflowing sum refuses the ledger now
    return {std::move(archive), file->second};
}

void ModelSpendLedger::Impl::persist(const Archive& archive, std::optional<FileIdentity> replacing) {
    try {
        const std::string bytes = encodeArchive(archive);
        if (bytes.size() > ledgerFileLimit) throw Error(Case::storageUnavailable);
        persistSteps(bytes, replacing);
    } catch (...) {
        writeFailed_ = true;
        throw;
    }
}

void ModelSpendLedger::Impl::persistSteps(const std::string& bytes, std::optional<FileIdentity> replacing) {
    const std::string stagingName = "." + fileName_ + ".pending-" + Platform::UUID::random().uuidString();
    Descriptor staging(::openat(directoryFD_.get(), stagingName.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!staging) throw Error::io(errno);
    bool renamed = false;
    try {
        writeBytes(staging.get(), bytes);
        if (synchronize(staging.get()) != 0) throw Error::io(errno);
        validateLocation();
        const auto current = readFile(fileName_);
        const std::optional<FileIdentity> found = current ? std::optional(current->second) : std::nullopt;
        if (found != replacing) throw Error(Case::unsafeLocation);
        if (renameInFolder(stagingName.c_str(), fileName_.c_str()) != 0) throw Error::io(errno);
        renamed = true;
        if (synchronize(directoryFD_.get()) != 0) throw Error::durabilityUncertain(errno);
    } catch (...) {
        staging.reset();
        if (!renamed) ::unlinkat(directoryFD_.get(), stagingName.c_str(), 0);
        throw;
    }
}

ModelSpendAdmission ModelSpendLedger::Impl::reserve(const Platform::UUID& id, double upperBoundUSD) {
    const auto bound = ObserverResilience::microsFromUSD(upperBoundUSD, ObserverResilience::MicroRounding::up);
    if (!bound) throw Error(Case::invalidAmount);
    return exclusive([&] {
        auto [archive, fileIdentity] = load();
        for (const auto& entry : archive.reservations) {
            if (entry.id != id) continue;
            if (entry.upperBoundMicros != *bound) throw Error(Case::reservationConflict);
            return ModelSpendAdmission{reservationOf(entry), false};
        }
        const auto totals = totalsOf(archive);
        if (archive.maximumMicros < totals.consumed || archive.maximumMicros - totals.consumed < *bound) {
            throw Error(Case::budgetExceeded);
        }
        if (totals.exceeded) throw Error(Case::reservationExceeded);
        archive.reservations.push_back({id, *bound, std::nullopt});
        // Never write a ledger whose sums the next load would refuse.
        totalsOf(archive);
        persist(archive, fileIdentity);
        return ModelSpendAdmission{reservationOf(archive.reservations.back()), true};
    });
}

ModelSpendLedgerSnapshot ModelSpendLedger::Impl::settle(const Platform::UUID& id, std::optional<double> knownCostUSD) {
    std::optional<std::int64_t> cost;
    if (knownCostUSD && std::isfinite(*knownCostUSD) && *knownCostUSD > 0) {
        cost = ObserverResilience::microsFromUSD(*knownCostUSD, ObserverResilience::MicroRounding::up);
        if (!cost) throw Error(Case::invalidAmount);
    }
    return exclusive([&] {
        auto [archive, fileIdentity] = load();
        Entry* found = nullptr;
        for (auto& entry : archive.reservations) {
            if (entry.id == id) found = &entry;
        }
        if (!found) throw Error(Case::unknownReservation);
        if (!cost) return snapshotOf(archive);
        if (!found->knownCostMicros) {
            found->knownCostMicros = *cost;
            auto snapshot = snapshotOf(archive);
            persist(archive, fileIdentity);
            return snapshot;
        }
        if (*found->knownCostMicros == *cost) return snapshotOf(archive);
        throw Error(Case::settlementConflict);
    });
}

ModelSpendLedgerSnapshot ModelSpendLedger::Impl::snapshot() {
    return exclusive([&] { return snapshotOf(load().first); });
}

ModelSpendLedger::ModelSpendLedger(const std::filesystem::path& url, double maximumCostUSD, bool createDirectory,
                                   FileOperations operations)
    : impl_(std::make_unique<Impl>(url, maximumCostUSD, createDirectory, std::move(operations))) {}

ModelSpendLedger::~ModelSpendLedger() = default;

std::filesystem::path ModelSpendLedger::url() const { return impl_->url(); }

ModelSpendAdmission ModelSpendLedger::reserve(const Platform::UUID& id, double upperBoundUSD) {
    return impl_->reserve(id, upperBoundUSD);
}

ModelSpendLedgerSnapshot ModelSpendLedger::settle(const Platform::UUID& id, std::optional<double> knownCostUSD) {
    return impl_->settle(id, knownCostUSD);
}

ModelSpendLedgerSnapshot ModelSpendLedger::snapshot() { return impl_->snapshot(); }

} // namespace UnderstandingEngine

namespace Platform::JSON {

using namespace UnderstandingEngine;

Value Coding<ModelSpendAdmission>::encode(const ModelSpendAdmission& value, const Encoder& encoder) {
    return ObjectBuilder(encoder).set("reservation", value.reservation).set("isNew", value.isNew).take();
}

ModelSpendAdmission Coding<ModelSpendAdmission>::decode(const Node& node) {
    return {node.required<ModelSpendReservation>("reservation"), node.required<bool>("isNew")};
}

Value Coding<ModelSpendLedgerSnapshot>::encode(const ModelSpendLedgerSnapshot& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("maximumCostUSD", value.maximumCostUSD)
        .set("settledUSD", value.settledUSD)
        .set("unsettledReservedUSD", value.unsettledReservedUSD)
        .set("grossReservedUSD", value.grossReservedUSD)
        .set("consumedUSD", value.consumedUSD)
        .set("remainingUSD", value.remainingUSD)
        .set("isOverBudget", value.isOverBudget)
        .set("hasExceededReservation", value.hasExceededReservation)
        .set("reservations", value.reservations)
        .take();
}

ModelSpendLedgerSnapshot Coding<ModelSpendLedgerSnapshot>::decode(const Node& node) {
    return {node.required<double>("maximumCostUSD"),
            node.required<double>("settledUSD"),
            node.required<double>("unsettledReservedUSD"),
            node.required<double>("grossReservedUSD"),
            node.required<double>("consumedUSD"),
            node.required<double>("remainingUSD"),
            node.required<bool>("isOverBudget"),
            node.required<bool>("hasExceededReservation"),
            node.required<std::vector<ModelSpendReservation>>("reservations")};
}

} // namespace Platform::JSON
