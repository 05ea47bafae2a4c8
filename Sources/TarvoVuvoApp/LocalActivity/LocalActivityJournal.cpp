#include "TarvoVuvoApp/LocalActivity/LocalActivityJournal.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityContextPipeline.hpp"
#include "UnderstandingCore/SessionContextBuilder.hpp"
#include "UnderstandingEngine/LocalVazozerIndexError.hpp"
#include "VazozerCore/VazozerJournal.hpp"

namespace TarvoVuvoApp {

namespace {

using Platform::FileIO::Descriptor;
using JournalError = VazozerCore::VazozerJournal::JournalError;
using Case = LocalActivityJournal::ReadError::Case;

// Presentations shared by successive context builds: those of the records an addition's batch
// repeats, nearly always among the last few captured. Each entry holds its snapshot's texts several
// times over (the blocks it was built from and the presentation), so few are kept.
constexpr std::int64_t presentationEntryLimit = 16;

[[noreturn]] void unsafeLocation() { throw JournalError(JournalError::Case::unsafeLocation); }

bool sameVersion(const struct ::stat& a, const struct ::stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The record id a file name spells ("<UUID>.json", either letter case), or none.
std::optional<Platform::UUID> recordID(std::string_view name) {
    if (name.size() <= 5 || !name.ends_with(".json")) return std::nullopt;
    return Platform::UUID::parse(name.substr(0, name.size() - 5));
}

// The id's own file name ("<ID>.json", upper case), written into `text` without an allocation.
using OwnNameText = std::array<char, 41>;
std::string_view ownName(const Platform::UUID& id, OwnNameText& text) {
    const auto characters = id.uuidCharacters();
    const auto end = std::copy(characters.begin(), characters.end(), text.begin());
    std::copy_n(".json", 5, end);
    return {text.data(), text.size()};
}

bool isOwnName(const Platform::UUID& id, std::string_view name) {
    OwnNameText text;
    return name == ownName(id, text);
}

// A kept name as the file name it stands for (empty: the id's own).
std::string fileNameOf(const Platform::UUID& id, const std::string& kept) {
    OwnNameText text;
    return kept.empty() ? std::string(ownName(id, text)) : kept;
}

bool timelineBefore(Platform::Date a, const std::string& aID, Platform::Date b, const std::string& bID) {
    if (a.secondsSince1970 != b.secondsSince1970) return a.secondsSince1970 < b.secondsSince1970;
    return aID < bID;
}

} // namespace

LocalActivityJournal::Stamp LocalActivityJournal::Stamp::of(const struct ::stat& info) {
    return Stamp{.device = std::int32_t(info.st_dev),
                 .inode = std::uint64_t(info.st_ino),
                 .size = std::int64_t(info.st_size),
                 .modifiedSeconds = std::int64_t(info.st_mtim.tv_sec),
                 .modifiedNanos = std::int64_t(info.st_mtim.tv_nsec),
                 .changedSeconds = std::int64_t(info.st_ctim.tv_sec),
                 .changedNanos = std::int64_t(info.st_ctim.tv_nsec)};
}

LocalActivityJournal::ReadError::ReadError(Case kind)
    : Platform::Error(std::string("LocalActivityJournal.ReadError.") + code(kind)), kind_(kind) {}

std::string LocalActivityJournal::ReadError::typeName() const { return "LocalActivityJournal.ReadError"; }

const char* LocalActivityJournal::ReadError::code(Case kind) {
    switch (kind) {
    case Case::unsafe: return "journal.unsafeRecord";
    case Case::unreadable: return "journal.unreadableRecord";
    case Case::invalid: return "journal.invalidRecord";
    case Case::idMismatch: return "journal.recordIDMismatch";
    case Case::changed: return "journal.changedRecord";
    }
    return "";
}

const char* LocalActivityJournal::ReadError::message(Case kind) {
    switch (kind) {
    case Case::unsafe: return "Some journal entries are symlinks or nonregular files and were not read.";
    case Case::unreadable: return "Some journal entries could not be read; source coverage is incomplete.";
    case Case::invalid: return "Some journal entries could not be decoded; source coverage is incomplete.";
    case Case::idMismatch: return "Some journal entries do not match their filename IDs and were not admitted.";
    case Case::changed: return "Some journal entries changed while being read and were not admitted.";
    }
    return "";
}

std::string LocalActivityJournal::Entry::fileName() const { return fileNameOf(id, name); }

bool LocalActivityJournal::Entry::isNamed(std::string_view fileName) const {
    return name.empty() ? isOwnName(id, fileName) : name == fileName;
}

bool LocalActivityJournal::Entry::hasNameOf(const Entry& other) const {
    return name == other.name || fileName() == other.fileName();
}

std::string LocalActivityJournal::Entry::keptName(const Platform::UUID& id, std::string fileName) {
    return isOwnName(id, fileName) ? std::string() : std::move(fileName);
}

bool LocalActivityJournal::Entry::operator==(const Entry& other) const {
    return id == other.id && timestamp == other.timestamp && status == other.status && referenceID == other.referenceID &&
           hasSnapshot == other.hasSnapshot && digest == other.digest && stamp == other.stamp && hasNameOf(other);
}

LocalActivityJournal::LocalActivityJournal(const std::filesystem::path& url, std::int64_t cacheByteLimit,
                                           std::int64_t cacheEntryLimit)
    : url_(url), cacheByteLimit_(std::max<std::int64_t>(cacheByteLimit, 0)),
      cacheEntryLimit_(std::max<std::int64_t>(cacheEntryLimit, 0)), presentations_(4 * 1024 * 1024, presentationEntryLimit) {
    if (url.empty()) unsafeLocation();
    descriptor_ = Descriptor(::open(url.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!descriptor_) unsafeLocation();
    if (::fstat(descriptor_.get(), &identity_) != 0) unsafeLocation();
    validate();
}

void LocalActivityJournal::validate() const {
    struct ::stat info {};
    if (::lstat(url_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_dev != identity_.st_dev ||
        info.st_ino != identity_.st_ino)
        unsafeLocation();
}

std::string LocalActivityJournal::Listed::fileName() const { return fileNameOf(id, name); }

// Own names in upper case sort as their ids' bytes do.
bool LocalActivityJournal::Listed::operator<(const Listed& other) const {
    if (name.empty() && other.name.empty()) return id < other.id;
    OwnNameText text;
    return *this < (other.name.empty() ? ownName(other.id, text) : std::string_view(other.name));
}

bool LocalActivityJournal::Listed::operator<(std::string_view other) const {
    OwnNameText text;
    return (name.empty() ? ownName(id, text) : std::string_view(name)) < other;
}

bool LocalActivityJournal::Listed::operator==(std::string_view other) const {
    OwnNameText text;
    return (name.empty() ? ownName(id, text) : std::string_view(name)) == other;
}

std::vector<LocalActivityJournal::Listed> LocalActivityJournal::names() const {
    validate();
    Descriptor listingFD(::openat(descriptor_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listingFD) throw ReadError(Case::unreadable);
    const Platform::FileIO::FolderStream listing(::fdopendir(listingFD.get()));
    if (!listing) throw ReadError(Case::unreadable);
    listingFD.release();

    std::vector<Listed> names;
    // Room for the names added until the next full listing, instead of doubling at the first one.
    names.reserve(listed_.size() + listed_.size() / 16 + 256);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) {
            if (errno != 0) throw ReadError(Case::unreadable);
            break;
        }
        std::string_view name(entry->d_name);
        if (const auto id = recordID(name)) names.push_back({Entry::keptName(*id, std::string(name)), *id});
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Brings the listing of the previous scan up to date with the names reported changed since: a
// name is listed while something stands under it. False when that cannot be told.
bool LocalActivityJournal::updateListing(const std::unordered_set<std::string>& changed) {
    for (const auto& name : changed) {
        const auto id = recordID(name);
        if (!id) continue;
        struct ::stat info {};
        bool present = true;
        if (::fstatat(descriptor_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return false;
            present = false;
        }
        const auto at = listedAt(name);
        const bool listed = at != listed_.end() && *at == name;
        if (present && !listed) listed_.insert(at, Listed{Entry::keptName(*id, name), *id});
        if (!present && listed) listed_.erase(at);
    }
    return true;
}

bool LocalActivityJournal::fileMatches(const Entry& entry) const {
    const auto info = linkedFileStatus(entry.fileName());
    return info && Stamp::of(*info) == entry.stamp;
}

// The status of a regular file still linked under `name`, not following a link; none otherwise.
std::optional<struct ::stat> LocalActivityJournal::linkedFileStatus(const std::string& name) const {
    struct ::stat info {};
    if (::fstatat(descriptor_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (!S_ISREG(info.st_mode) || info.st_nlink == 0) return std::nullopt;
    return info;
}

LocalActivityJournal::Read LocalActivityJournal::readName(const std::string& name) {
    validate();
    const int fd = ::openat(descriptor_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw ReadError(errno == ELOOP ? Case::unsafe : Case::unreadable);
    const Descriptor file(fd);

    struct ::stat first {};
    if (::fstat(file.get(), &first) != 0 || !S_ISREG(first.st_mode)) throw ReadError(Case::unsafe);

    std::string bytes;
    if (first.st_size > 0) bytes.reserve(std::size_t(first.st_size));
    const auto result = Platform::FileIO::readAll(file.get(), bytes, std::string::npos / 2);
    if (result.status != Platform::FileIO::ReadResult::Status::complete) throw ReadError(Case::unreadable);
    ++diskReadCount_;

    struct ::stat second {};
    struct ::stat third {};
    if (::fstat(file.get(), &second) != 0 || ::fstatat(descriptor_.get(), name.c_str(), &third, AT_SYMLINK_NOFOLLOW) != 0 ||
        second.st_nlink == 0 || !S_ISREG(third.st_mode) || !sameVersion(first, second) || !sameVersion(first, third))
        throw ReadError(Case::changed);
    validate();

    VazozerCore::VazozerRecord record;
    try {
        record = VazozerCore::VazozerJournal::decode(bytes);
    } catch (const Platform::JSON::DecodingError&) {
        throw ReadError(Case::invalid);
    }
    const auto nameID = recordID(name);
    if (!nameID || *nameID != record.id) throw ReadError(Case::idMismatch);

    Entry entry{.id = record.id,
                .timestamp = record.timestamp,
                .status = record.status,
                .referenceID = record.referenceID,
                .hasSnapshot = record.snapshot.has_value(),
                .name = Entry::keptName(record.id, name),
                .digest = Platform::sha256(bytes),
                .stamp = Stamp::of(second)};
    return Read{.record = std::move(record), .entry = std::move(entry)};
}

const LocalActivityJournal::ScanResult& LocalActivityJournal::scan(const Entries& previous, std::stop_token stop) {
    // What changed since the last scan, taken before any file is looked at: a change after this
    // point is reported to the next scan.
    if (!changes_) changes_.emplace(descriptor_.get());
    const auto changed = changes_->take();
    const auto now = std::chrono::steady_clock::now();
    const bool trusted = lastScanComplete_;
    lastScanComplete_ = false;
    if (!trusted || !changed || now - lastFullPass_ >= std::chrono::minutes(1) || !scanChanged(*changed, previous)) {
        lastFullPass_ = now;
        scanAll(previous, stop);
    }
    validate();

    std::map<std::string, std::int64_t> refusals; // by code, as reported
    for (const auto& [name, code] : refused_) ++refusals[code];
    lastScan_.diagnostics.clear();
    for (const auto& [code, count] : refusals) {
        std::string message;
        if (code == duplicateRecordCode) {
            message = "Some journal entries repeat another entry's ID in a different letter case and were skipped.";
        } else {
            for (const auto kind : {Case::unsafe, Case::unreadable, Case::invalid, Case::idMismatch, Case::changed})
                if (code == ReadError::code(kind)) message = ReadError::message(kind);
        }
        lastScan_.diagnostics.push_back(VazozerCore::VazozerDiagnostic{.code = code, .message = message, .count = count});
    }
    lastScanComplete_ = true;
    return lastScan_;
}

// Where `name` stands in the listing, or would be inserted.
std::vector<LocalActivityJournal::Listed>::iterator LocalActivityJournal::listedAt(const std::string& name) {
    return std::lower_bound(listed_.begin(), listed_.end(), name,
                            [](const Listed& item, const std::string& text) { return item < text; });
}

bool LocalActivityJournal::listed(const std::string& name) {
    const auto at = listedAt(name);
    return at != listed_.end() && *at == name;
}

// Every listed file, in listing order.
void LocalActivityJournal::scanAll(const Entries& previous, std::stop_token stop) {
    unvouched_.clear();
    listed_ = names();
    lastScan_.entries.clear();
    lastScan_.entries.reserve(listed_.size());
    refused_.clear();
    for (const auto& item : listed_) {
        Platform::throwIfCancelled(stop);
        admit(item.fileName(), item.id, previous);
    }
}

// The last result brought up to date with the names reported changed and the files whose changes
// may go unreported. False, with nothing done to the result, when the listing cannot be followed
// or when a name could change which of two spellings of one id stands for it: only a full pass in
// listing order settles that.
bool LocalActivityJournal::scanChanged(const std::unordered_set<std::string>& changed, const Entries& previous) {
    validate();
    for (const auto& [name, code] : refused_)
        if (code == duplicateRecordCode) return false;
    std::vector<std::pair<std::string, Platform::UUID>> looked;
    std::unordered_set<Platform::UUID> ids;
    const auto look = [&](const std::string& name) {
        const auto id = recordID(name);
        if (!id) return true;
        if (!ids.insert(*id).second) return false;
        if (const auto found = lastScan_.entries.find(*id); found != lastScan_.entries.end() && !found->second.isNamed(name))
            return false;
        looked.emplace_back(name, *id);
        return true;
    };
    for (const auto& name : changed)
        if (!look(name)) return false;
    for (const auto& name : unvouched_)
        if (!changed.count(name) && !look(name)) return false;
    if (!updateListing(changed)) return false;
    for (const auto& [name, id] : looked) {
        refused_.erase(name);
        unvouched_.erase(name);
        lastScan_.entries.erase(id);
        if (listed(name)) admit(name, id, previous);
    }
    return true;
}

// The entry of one listed file into the result, or its refusal. A file whose changes the folder's
// notifications may not report (a refused one, one with another link, one under another spelling
// than its id's own name) is looked at again by every scan.
void LocalActivityJournal::admit(const std::string& name, const Platform::UUID& id, const Entries& previous) {
    std::optional<Entry> entry;
    auto info = linkedFileStatus(name);
    if (const auto found = previous.find(id);
        found != previous.end() && found->second.isNamed(name) && info && Stamp::of(*info) == found->second.stamp) {
        entry = found->second;
    } else {
        try {
            entry = readName(name).entry;
        } catch (const ReadError& error) {
            refused_[name] = ReadError::code(error.kind());
            unvouched_.insert(name);
            return;
        }
        info = linkedFileStatus(name);
    }
    if (!changes_ || !info || info->st_nlink != 1 || !isOwnName(id, name)) unvouched_.insert(name);
    // The same id spelled in another letter case: the first name in listing order (upper case
    // sorts first) stands for the record, the other is skipped and reported.
    if (!lastScan_.entries.emplace(id, std::move(*entry)).second) refused_[name] = duplicateRecordCode;
}

LocalActivityJournal::Read LocalActivityJournal::read(const Platform::UUID& id, const std::optional<Entry>& expected) {
    validate();
    if (const auto found = cached_.find(id); found != cached_.end()) {
        const Entry& cachedEntry = found->second.value.entry;
        const bool usable = !expected || (cachedEntry.digest == expected->digest && cachedEntry.stamp == expected->stamp &&
                                          cachedEntry.hasNameOf(*expected));
        if (usable && fileMatches(cachedEntry)) {
            validate();
            found->second.lastUse = ++useCounter_;
            return found->second.value;
        }
    }
    Read fresh = readName(expected ? expected->fileName() : id.uuidString() + ".json");
    if (fresh.record.id != id) throw ReadError(Case::idMismatch);
    if (expected && (fresh.entry.digest != expected->digest || !(fresh.entry.stamp == expected->stamp)))
        throw ReadError(Case::changed);
    retain(fresh);
    return fresh;
}

namespace {

// The heap bytes of a text beyond its own object: none while it fits the short-string buffer.
std::int64_t heapBytes(const std::string& text) { return text.capacity() > 15 ? std::int64_t(text.capacity()) + 1 : 0; }
std::int64_t heapBytes(const std::optional<std::string>& text) { return text ? heapBytes(*text) : 0; }

std::int64_t heapBytes(const std::vector<VazozerCore::VazozerDiagnostic>& diagnostics) {
    std::int64_t total = std::int64_t(diagnostics.capacity() * sizeof(VazozerCore::VazozerDiagnostic));
    for (const auto& diagnostic : diagnostics) total += heapBytes(diagnostic.code) + heapBytes(diagnostic.message);
    return total;
}

} // namespace

// A decoded record can take more memory than its file (short texts, many blocks), so the cache
// counts whichever is larger; the map node's own overhead is included.
std::int64_t LocalActivityJournal::retainedBytes(const Read& read) {
    std::int64_t total = std::int64_t(sizeof(CachedRead)) + 64 + heapBytes(read.entry.name) + heapBytes(read.record.diagnostics);
    if (const auto& snapshot = read.record.snapshot) {
        const auto& source = snapshot->source;
        total += heapBytes(source.bundleID) + heapBytes(source.appName) + heapBytes(source.windowID) + heapBytes(source.windowTitle) +
                 heapBytes(source.documentURL) + heapBytes(source.documentTitle) + heapBytes(snapshot->diagnostics);
        total += std::int64_t(snapshot->blocks.capacity() * sizeof(VazozerCore::TextBlock));
        for (const auto& block : snapshot->blocks)
            total += heapBytes(block.id) + heapBytes(block.text) + heapBytes(block.role) + heapBytes(block.attribute) +
                     heapBytes(block.parentPath);
    }
    return std::max(total, read.entry.stamp.size);
}

void LocalActivityJournal::retain(const Read& read) {
    if (cacheByteLimit_ < 1 || cacheEntryLimit_ < 1) return;
    const std::int64_t bytes = retainedBytes(read);
    if (bytes > cacheByteLimit_) return;
    if (const auto found = cached_.find(read.entry.id); found != cached_.end()) {
        cachedBytes_ -= found->second.bytes;
        cached_.erase(found);
    }
    while (!cached_.empty() && (std::int64_t(cached_.size()) >= cacheEntryLimit_ || cacheByteLimit_ - cachedBytes_ < bytes)) {
        auto oldest = cached_.begin();
        for (auto it = cached_.begin(); it != cached_.end(); ++it)
            if (it->second.lastUse < oldest->second.lastUse) oldest = it;
        cachedBytes_ -= oldest->second.bytes;
        cached_.erase(oldest);
    }
    cached_.emplace(read.entry.id, CachedRead{.value = read, .bytes = bytes, .lastUse = ++useCounter_});
    cachedBytes_ += bytes;
}

void LocalActivityJournal::validate(const Entries& entries, std::stop_token stop) {
    validate();
    for (const auto& [id, entry] : entries) {
        Platform::throwIfCancelled(stop);
        if (!fileMatches(entry)) throw ReadError(Case::changed);
    }
    validate();
}

std::unordered_set<Platform::UUID> LocalActivityJournal::requiredIDs(const std::vector<Platform::UUID>& ids, const Entries& entries) {
    std::unordered_set<Platform::UUID> result;
    for (const auto& start : ids) {
        std::unordered_set<Platform::UUID> visited;
        std::optional<Platform::UUID> current = start;
        while (current) {
            const auto found = entries.find(*current);
            if (found == entries.end() || !visited.insert(*current).second) break;
            result.insert(*current);
            const Entry& entry = found->second;
            if (entry.status == VazozerCore::VazozerStatus::unchanged && !entry.hasSnapshot)
                current = entry.referenceID;
            else
                current.reset();
        }
    }
    return result;
}

std::vector<std::vector<Platform::UUID>> LocalActivityJournal::selectedBatches(
    const Entries& entries, const std::optional<std::unordered_set<Platform::UUID>>& selecting, std::int64_t batchLimit) {
    struct Candidate {
        const Entry* entry;
        std::string idText;
    };
    std::vector<Candidate> candidates;
    const auto consider = [&](const Entry& entry) {
        if (std::isfinite(entry.timestamp.secondsSince1970)) candidates.push_back({&entry, entry.id.uuidString()});
    };
    if (selecting) {
        for (const auto& id : *selecting)
            if (const auto found = entries.find(id); found != entries.end()) consider(found->second);
    } else {
        for (const auto& [id, entry] : entries) consider(entry);
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return timelineBefore(a.entry->timestamp, a.idText, b.entry->timestamp, b.idText);
    });

    std::vector<std::vector<Platform::UUID>> batches;
    std::vector<Platform::UUID> batch;
    std::unordered_set<Platform::UUID> batchSet;
    std::int64_t total = 0;
    const auto sizeOf = [&](const Platform::UUID& id) { return entries.at(id).stamp.size; };
    for (const auto& candidate : candidates) {
        const auto required = requiredIDs({candidate.entry->id}, entries);
        std::int64_t added = 0;
        for (const auto& id : required)
            if (!batchSet.count(id)) added += sizeOf(id);
        if (!batch.empty() && (std::int64_t(batch.size()) >= std::max<std::int64_t>(batchLimit, 1) || total + added > batchByteLimit)) {
            batches.push_back(std::move(batch));
            batch.clear();
            batchSet.clear();
            total = 0;
            added = 0;
            for (const auto& id : required) added += sizeOf(id);
        }
        total += added;
        batchSet.insert(required.begin(), required.end());
        batch.push_back(candidate.entry->id);
    }
    if (!batch.empty()) batches.push_back(std::move(batch));
    return batches;
}

UnderstandingCore::SessionContext LocalActivityJournal::buildContext(std::vector<VazozerCore::VazozerRecord> records,
                                                                   const std::vector<Platform::UUID>& selected,
                                                                   const Entries& entries,
                                                                   UnderstandingCore::SessionContextPresentationCache* cache) {
    std::vector<std::string> idTexts;
    std::vector<std::size_t> order(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        order[i] = i;
        idTexts.push_back(records[i].id.uuidString());
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return timelineBefore(records[a].timestamp, idTexts[a], records[b].timestamp, idTexts[b]);
    });
    std::vector<VazozerCore::VazozerRecord> sorted;
    sorted.reserve(records.size());
    for (const auto index : order) sorted.push_back(std::move(records[index]));

    // Half-open interval that still admits the last entry: it ends one representable time
    // after the last entry's.
    const double last = entries.at(selected.back()).timestamp.secondsSince1970;
    const UnderstandingCore::DateInterval interval{.start = entries.at(selected.front()).timestamp,
                                                  .end = Platform::Date::fromSecondsSince1970(std::nextafter(last, INFINITY))};
    const std::unordered_set<Platform::UUID> chosen(selected.begin(), selected.end());
    return UnderstandingCore::SessionContextBuilder().build(sorted, interval, chosen, cache);
}

void LocalActivityJournal::forEachContext(const Entries& entries, const std::optional<std::unordered_set<Platform::UUID>>& selecting,
                                          std::int64_t batchLimit, int concurrency,
                                          const std::function<void(const UnderstandingCore::SessionContext&)>& body,
                                          std::stop_token stop) {
    const auto batches = selectedBatches(entries, selecting, batchLimit);
    if (concurrency >= 2) {
        diskReadCount_ += LocalActivityContextPipeline::forEach(url_, batches, entries, concurrency, body, stop);
        return;
    }
    for (const auto& batch : batches) {
        Platform::throwIfCancelled(stop);
        const auto required = requiredIDs(batch, entries);
        std::vector<VazozerCore::VazozerRecord> records;
        records.reserve(required.size());
        for (const auto& id : required) records.push_back(read(id, entries.at(id)).record);
        body(buildContext(std::move(records), batch, entries, &presentations_));
    }
}

} // namespace TarvoVuvoApp
