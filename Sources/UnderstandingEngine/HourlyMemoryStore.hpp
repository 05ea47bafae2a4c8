#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/HourlyMemoryCorrectionContext.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/HourlyMemoryStoreError.hpp"
#include "UnderstandingEngine/HourlyMemoryStoreRecords.hpp"

struct sqlite3_stmt;

namespace UnderstandingEngine {

class HourlyMemoryDatabase;

// The SQLite store of hourly chronicles: one active version per hour, written under an update
// ticket that goes stale as soon as the store moves on. One operation at a time, each one
// immediate transaction.
class HourlyMemoryStore {
public:
    using SourceSet = std::unordered_set<Platform::UUID>;

    // Throws invalidInput for a bound outside 1 to 256 MiB, else what opening the database throws.
    HourlyMemoryStore(const std::filesystem::path& path, std::int64_t maximumArchiveBytes);
    ~HourlyMemoryStore();

    HourlyMemoryUpdateTicket beginUpdate(const HourlyMemoryInput& input, const Platform::UUID& indexGenerationID);
    HourlyMemoryIngestionResult ingest(const HourlyMemoryReport& report, const HourlyMemoryInput& input,
                                       const HourlyMemoryUpdateTicket& ticket);
    // Hours starting in [from, to), newest first; only active versions unless `includeHistory`.
    std::vector<HourlyMemoryRecord> hours(Platform::Date from, Platform::Date to, bool includeHistory,
                                          std::int64_t limit, std::int64_t offset);
    std::vector<HourlyMemoryEntityRecord> entities(const std::optional<std::string>& name,
                                                   std::optional<HourlyMemoryEntityCategory> category,
                                                   std::int64_t limit, std::int64_t offset);
    SourceSet sourceIDs(const std::string& versionID);
    bool hasPendingCorrections();
    // The input with the store's current correction context for its sources.
    HourlyMemoryInput prepareForUpdate(const HourlyMemoryInput& input);
    // Writes a header line and one line per stored version to a new file, synced with its
    // folder; returns the number of record lines. Never leaves a partial file.
    std::int64_t exportRecords(const std::filesystem::path& destination, bool includeHistory);

    // Human corrections. An expected revision that no longer matches fails with staleTicket.
    void markPendingHumanCorrection(const Platform::UUID& id, const SourceSet& sourceIDs);
    HourlyMemoryCorrectionRevision humanCorrectionRevision();
    std::optional<LocalMemoryCorrection> humanCorrection(const Platform::UUID& id);
    bool hasUnrepresentedCorrections(const std::optional<SourceSet>& sourceIDs);
    LocalMemoryCorrection recordHumanCorrection(const std::string& text, const std::vector<HourlyMemoryCitation>& targets,
                                                Platform::Date createdAt,
                                                const std::optional<HourlyMemoryCorrectionRevision>& expectedRevision);
    LocalMemoryCorrection importHumanCorrection(const LocalMemoryCorrection& correction,
                                                const std::optional<MemoryClaimRef>& legacyTarget,
                                                const std::optional<HourlyMemoryCorrectionRevision>& expectedRevision);
    std::vector<LocalMemoryCorrection> humanCorrections(const std::optional<SourceSet>& sourceIDs, std::int64_t limit,
                                                       std::int64_t offset);
    LocalMemoryCorrection replaceHumanCorrection(const Platform::UUID& id, const std::string& text,
                                                 Platform::Date createdAt,
                                                 const std::optional<HourlyMemoryCorrectionRevision>& expectedRevision);
    void deleteHumanCorrection(const Platform::UUID& id,
                               const std::optional<HourlyMemoryCorrectionRevision>& expectedRevision);

    // The stored bytes of a correction; throws invalidInput for a correction outside its limits.
    static std::string correctionPayload(const LocalMemoryCorrection& correction);
    static SourceSet correctionSources(const LocalMemoryCorrection& correction);

    // Sources that human corrections now touch: their versions need regeneration and their
    // inputs are never used again. Nothing happens for an empty set.
    void correctSources(const SourceSet& sources);
    // Deleted sources are tombstoned, their reports erased and the corrections citing them withdrawn.
    void deleteSources(const SourceSet& sources);
    void replaceIndexGeneration(const Platform::UUID& generation);
    // Erases every version and correction; tombstones and retired generations stay.
    void clear();

    // The store's JSON writer: compact, keys sorted, "/" raw, dates as milliseconds since 1970.
    static const Platform::JSON::Encoder& encoder();
    static std::string encode(const Platform::JSON::Value& value);
    static std::string digest(std::string_view bytes);
    // The version id of an input read from `generation`; throws invalidInput.
    static std::string key(const HourlyMemoryInput& input, std::string_view digest, const Platform::UUID& generation);
    static SourceSet sources(const HourlyMemoryInput& input);

private:
    void check(const HourlyMemoryUpdateTicket& ticket);
    void checkSources(const HourlyMemoryInput& input);
    std::optional<HourlyMemoryCorrectionContext> correctionContext(const SourceSet& sources);
    static HourlyMemoryRecord record(sqlite3_stmt* statement, bool includeHistory);
    void invalidate(const SourceSet& sources, HourlyMemoryInvalidation reason, bool purge);
    bool invalidateInTransaction(const SourceSet& sources, HourlyMemoryInvalidation reason, bool purge);
    void touchCorrectionSources(const SourceSet& sources, std::optional<std::int64_t> revision);
    void purgeCorrectionReports(const Platform::UUID& correctionID);
    SourceSet pendingSources(const Platform::UUID& correctionID);
    struct StoredCorrection {
        std::string state;
        std::optional<std::string> payload;
        std::optional<std::string> legacy;
    };
    std::optional<StoredCorrection> storedCorrection(const Platform::UUID& id);
    void checkCorrectionRevision(const std::optional<HourlyMemoryCorrectionRevision>& expected);
    void insertCorrection(const LocalMemoryCorrection& correction, const std::string& payload,
                          const std::optional<std::string>& legacy, const std::optional<Platform::UUID>& replacing);

    std::mutex mutex_;
    std::unique_ptr<HourlyMemoryDatabase> db_;
    std::int64_t maximumArchiveBytes_;
};

} // namespace UnderstandingEngine
