#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>

#include "Platform/Error.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/FolderChanges.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingCore/SessionContextPresentationCache.hpp"
#include "VazozerCore/VazozerDiagnostic.hpp"
#include "VazozerCore/VazozerRecord.hpp"

namespace TarvoVuvoApp {

// The index's way into the capture journal folder: a fingerprinted listing, verified re-reads of
// single records through a small LRU cache bounded in entries and in bytes, and the grouping of records into context batches.
//
// The folder is opened once; every name is resolved relative to that descriptor without following
// links, and the folder's device and inode are compared before and after each operation, so a
// folder that is moved, replaced or swapped for a link throws JournalError.unsafeLocation instead
// of being read. Nothing in the folder is ever written. Not safe for concurrent use.
class LocalActivityJournal {
public:
    // One version of a file, by its status.
    struct Stamp {
        std::int32_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modifiedSeconds = 0;
        std::int64_t modifiedNanos = 0;
        std::int64_t changedSeconds = 0;
        std::int64_t changedNanos = 0;

        bool operator==(const Stamp&) const = default;
        static Stamp of(const struct ::stat& info);
    };

    // What the reader knows of one record file.
    struct Entry {
        Platform::UUID id;
        Platform::Date timestamp;
        VazozerCore::VazozerStatus status = VazozerCore::VazozerStatus::unavailable;
        std::optional<Platform::UUID> referenceID;
        bool hasSnapshot = false;
        // The record file's name; empty for the id's own name in upper case ("<ID>.json", the one
        // the journal writes), so that the usual name costs no memory in the maps of every record.
        std::string name;
        std::array<std::uint8_t, 32> digest{};
        Stamp stamp;

        std::string fileName() const;
        bool isNamed(std::string_view fileName) const;
        bool hasNameOf(const Entry& other) const;
        // What `name` keeps for a file of the record `id`.
        static std::string keptName(const Platform::UUID& id, std::string fileName);

        // Names compare as the file names they stand for.
        bool operator==(const Entry& other) const;
    };

    using Entries = std::unordered_map<Platform::UUID, Entry>;

    struct Read {
        VazozerCore::VazozerRecord record;
        Entry entry;
    };

    // Why one record file was not admitted; each case has its diagnostic code.
    class ReadError : public Platform::Error {
    public:
        enum class Case { unsafe, unreadable, invalid, idMismatch, changed };

        explicit ReadError(Case kind);
        Case kind() const noexcept { return kind_; }
        std::string typeName() const override;
        friend bool operator==(const ReadError& a, const ReadError& b) { return a.kind_ == b.kind_; }

        static const char* code(Case kind);
        static const char* message(Case kind);

    private:
        Case kind_;
    };

    struct ScanResult {
        Entries entries;
        std::vector<VazozerCore::VazozerDiagnostic> diagnostics; // one per code, by code
    };

    // Code of the diagnostic for names that spell an id already listed in another letter case.
    static constexpr const char* duplicateRecordCode = "journal.duplicateRecord";

    static constexpr std::int64_t batchByteLimit = 4 * 1024 * 1024;

    LocalActivityJournal(const std::filesystem::path& url, std::int64_t cacheByteLimit, std::int64_t cacheEntryLimit);
    LocalActivityJournal(const LocalActivityJournal&) = delete;
    LocalActivityJournal& operator=(const LocalActivityJournal&) = delete;

    const std::filesystem::path& url() const noexcept { return url_; }
    std::int64_t diskReadCount() const noexcept { return diskReadCount_; }
    std::int64_t cachedEntryCount() const noexcept { return std::int64_t(cached_.size()); }
    // What the read cache holds, by the larger of each record's file size and its decoded size in memory.
    std::int64_t cachedByteCount() const noexcept { return cachedBytes_; }

    void validate() const;
    // The journal's record files as they are now. An entry of `previous` under the same name whose
    // file status is unchanged is kept without reading the file. The result stays valid until the
    // next scan; between the minute's full passes, a scan looks only at the names the folder
    // reported changed since the last one.
    const ScanResult& scan(const Entries& previous, std::stop_token stop = {});
    Read read(const Platform::UUID& id, const std::optional<Entry>& expected);
    void validate(const Entries& entries, std::stop_token stop = {});

    static std::unordered_set<Platform::UUID> requiredIDs(const std::vector<Platform::UUID>& ids, const Entries& entries);
    static std::vector<std::vector<Platform::UUID>> selectedBatches(const Entries& entries,
                                                                    const std::optional<std::unordered_set<Platform::UUID>>& selecting,
                                                                    std::int64_t batchLimit);

    // The context of one batch from the records it requires (in any order): sorted by time, then
    // id text, over an interval that ends just after the last selected entry.
    static UnderstandingCore::SessionContext buildContext(std::vector<VazozerCore::VazozerRecord> records,
                                                          const std::vector<Platform::UUID>& selected, const Entries& entries,
                                                          UnderstandingCore::SessionContextPresentationCache* cache);

    // Builds one context per batch, in timeline order, and hands each to `body`. Below a
    // concurrency of 2 the batches are built on the caller's thread through this reader; from 2
    // on, producer threads build them ahead (LocalActivityContextPipeline) and their reads are
    // added to diskReadCount().
    void forEachContext(const Entries& entries, const std::optional<std::unordered_set<Platform::UUID>>& selecting,
                        std::int64_t batchLimit, int concurrency,
                        const std::function<void(const UnderstandingCore::SessionContext&)>& body, std::stop_token stop = {});

private:
    struct CachedRead {
        Read value;
        std::int64_t bytes = 0;
        std::uint64_t lastUse = 0;
    };

    static std::int64_t retainedBytes(const Read& read);

    struct Listed {
        std::string name; // empty for the id's own name in upper case, as in Entry
        Platform::UUID id;

        std::string fileName() const;
        bool operator<(const Listed& other) const;
        bool operator<(std::string_view other) const;
        bool operator==(std::string_view other) const;
    };
    std::vector<Listed> names() const;
    bool updateListing(const std::unordered_set<std::string>& changed);
    std::vector<Listed>::iterator listedAt(const std::string& name);
    bool listed(const std::string& name);
    void scanAll(const Entries& previous, std::stop_token stop);
    bool scanChanged(const std::unordered_set<std::string>& changed, const Entries& previous);
    void admit(const std::string& name, const Platform::UUID& id, const Entries& previous);
    bool fileMatches(const Entry& entry) const;
    std::optional<struct ::stat> linkedFileStatus(const std::string& name) const;
    Read readName(const std::string& name);
    void retain(const Read& read);

    std::filesystem::path url_;
    Platform::FileIO::Descriptor descriptor_;
    struct ::stat identity_ {};
    std::int64_t cacheByteLimit_ = 0;
    std::int64_t cacheEntryLimit_ = 0;
    std::unordered_map<Platform::UUID, CachedRead> cached_;
    std::uint64_t useCounter_ = 0;
    std::int64_t cachedBytes_ = 0;
    std::int64_t diskReadCount_ = 0;
    UnderstandingCore::SessionContextPresentationCache presentations_;
    // The folder's notifications, the listing kept from them between the minute's full listings,
    // and the names whose changes they may miss, which every scan looks at again.
    std::optional<Platform::FolderChanges> changes_;
    std::set<std::string> unvouched_;
    std::vector<Listed> listed_; // by name
    // The last scan's result, and the names it refused with their codes; only trusted after a scan
    // that ran to its end.
    ScanResult lastScan_;
    std::map<std::string, std::string> refused_;
    bool lastScanComplete_ = false;
    std::chrono::steady_clock::time_point lastFullPass_{};
};

} // namespace TarvoVuvoApp
