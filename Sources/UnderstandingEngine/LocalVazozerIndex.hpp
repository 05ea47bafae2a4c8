#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/LocalVazozerContent.hpp"
#include "UnderstandingEngine/LocalVazozerEntry.hpp"

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace UnderstandingCore {
struct SessionContext;
struct ContextObservation;
struct ContextEvidence;
} // namespace UnderstandingCore

namespace UnderstandingEngine {

struct HourlyMemoryInput;
struct HourlyMemoryLimits;

// The SQLite full-text index of captured observations: one event row per observation, one
// deduplicated snapshot row (and full-text row) per distinct content, the time ledger per UTC
// hour, a content generation id renewed whenever indexed content changes or disappears, and an
// opaque resume payload of the index pipeline.
//
// One object owns one connection (serialized mode) and is used by one caller at a time: its own
// flags are not locked. Every write runs in "BEGIN IMMEDIATE" … "COMMIT" and is all or nothing.
// Deleted text is not left readable in the file: the connection runs with secure_delete on, and a
// transaction that removed full-text rows ends with an FTS5 'optimize', which rewrites the index
// without them (the system SQLite has no FTS5 secure-delete option).
class LocalVazozerIndex {
public:
    // A statement parameter. Numbers (counts and limits included) are bound as doubles.
    struct Value {
        enum class Kind { text, blob, number, null };
        Kind kind = Kind::null;
        std::string bytes;
        double number = 0;

        static Value text(std::string value) { return Value{Kind::text, std::move(value), 0}; }
        static Value blob(std::string value) { return Value{Kind::blob, std::move(value), 0}; }
        static Value real(double value) { return Value{Kind::number, {}, value}; }
        static Value null() { return Value{}; }
        static Value optionalText(const std::optional<std::string>& value) {
            return value ? text(*value) : null();
        }
    };

    struct RetrievalDetail {
        LocalVazozerDetail detail;
        std::int64_t bytes = 0;
    };

    // Opens (creating when missing) the index file at the absolute `path`. With `createDirectory`
    // the folder and its ancestors are created (0700); otherwise the folder must exist. Throws
    // LocalVazozerIndexError; file errors while preparing the folder pass through. A file that is
    // not a database, or a database of another layout, is reported and left exactly as it was.
    LocalVazozerIndex(const std::string& path, bool createDirectory);
    ~LocalVazozerIndex();
    LocalVazozerIndex(const LocalVazozerIndex&) = delete;
    LocalVazozerIndex& operator=(const LocalVazozerIndex&) = delete;

    // ---- The database ----
    LocalVazozerReadRevision readRevision();
    Platform::UUID contentGenerationID();
    std::optional<std::string> resumeState();
    void saveResumeState(const std::string& payload);
    // Keyed rows kept beside the resume payload, as opaque to the index as the payload itself, so
    // that a payload describing many items need not be written whole at each change. They mean
    // nothing without a payload, which the triggers clear; write them in the same transaction as
    // the payload they go with (the body of applyIncremental, or saveResumeState).
    struct ResumeRowChanges {
        bool replacing = false; // every stored row goes before `set` is written
        std::vector<std::pair<std::string, std::string>> set;
        std::vector<std::string> removed;
    };
    std::vector<std::pair<std::string, std::string>> resumeRows();
    void writeResumeRows(const ResumeRowChanges& changes);
    void saveResumeState(const std::string& payload, const ResumeRowChanges& rows);
    bool isEmpty();
    std::int64_t eventCount();
    std::unordered_set<Platform::UUID> eventIDs();
    // Hours (UTC) holding events or ledger rows before `before`, newest first; limit 1…500.
    std::vector<Platform::Date> hourStarts(Platform::Date before, std::int64_t limit);
    void clear();

    // ---- Ingestion ----
    void ingest(const UnderstandingCore::SessionContext& context, const std::optional<std::string>& bodyVersion,
                std::stop_token stop = {});
    void applyIncremental(const std::unordered_set<Platform::UUID>& deleting,
                          const std::optional<std::string>& resumeState, const std::function<void()>& body,
                          std::stop_token stop = {});
    void replaceAll(const std::optional<std::string>& resumeState, const std::function<void()>& body,
                    std::stop_token stop = {});
    bool matchesPrepared(const UnderstandingCore::SessionContext& context, const std::string& bodyVersion);
    std::optional<LocalVazozerEntry> storedEntry(const Platform::UUID& id);
    static std::string searchText(const LocalVazozerContent& content);

    // ---- Time ledger ----
    LocalVazozerIndexSummary summary();
    std::vector<LocalTimeEntry> timeLedger();

    // ---- Reading ----
    HourlyMemoryInput hourlyInput(Platform::Date hourStart, const HourlyMemoryLimits& limits);
    std::vector<LocalVazozerEntry> recent(std::int64_t limit);
    std::vector<LocalVazozerEntry> search(std::string_view query, std::int64_t limit);
    std::optional<LocalVazozerDetail> detail(const Platform::UUID& eventID);
    std::optional<RetrievalDetail> retrievalDetail(const Platform::UUID& eventID, std::int64_t maximumPayloadBytes);
    std::vector<LocalVazozerEntry> retrievalEntries(const std::vector<std::string>& terms, Platform::Date from,
                                                    Platform::Date to, std::int64_t limit, std::stop_token stop = {});
    std::vector<LocalVazozerEntry> retrievalEntries(const std::vector<Platform::UUID>& ids, std::stop_token stop = {});

private:
    using EvidenceMap = std::unordered_map<std::string, const UnderstandingCore::ContextEvidence*>;
    struct HourlyRow;

    // A compiled statement lent out of the cache: reset and unbound when the handle goes.
    class Statement {
    public:
        Statement(SQLite::Statement* statement, std::unique_ptr<SQLite::Statement> owned, bool* inUse) noexcept;
        Statement(Statement&& other) noexcept;
        Statement& operator=(Statement&&) = delete;
        ~Statement();
        operator SQLite::Statement&() const noexcept { return *statement_; }
        SQLite::Statement* operator->() const noexcept { return statement_; }

    private:
        SQLite::Statement* statement_;
        std::unique_ptr<SQLite::Statement> owned_;
        bool* inUse_;
    };
    struct CachedStatement {
        std::unique_ptr<SQLite::Statement> statement;
        bool inUse = false;
    };

    // SQL plumbing; every failure becomes LocalVazozerIndexError::database with SQLite's code.
    // Statements are compiled once per text and kept (a bounded number), so batches do not pay
    // for compiling the same statements again for every row.
    Statement prepare(const std::string& sql, const std::vector<Value>& values);
    void execute(const std::string& sql, const std::vector<Value>& values = {});
    std::int64_t count(const std::string& sql, const std::vector<Value>& values = {});
    void transaction(const std::function<void()>& body);
    bool inAutocommit() const;
    static LocalVazozerEntry entry(SQLite::Statement& statement);

    void createSchema();
    void createSearchSchema();
    void ensureObjects();
    void checkSchema();
    void writeResumeState(const std::string& payload);
    void clearResumeState();
    void clearRows();
    void rotateContentGeneration();

    std::pair<std::string, std::string> encodedSnapshot(const UnderstandingCore::ContextObservation& observation,
                                                        const VazozerCore::VazozerSource& source,
                                                        const EvidenceMap& evidence);
    void ingestBody(const UnderstandingCore::SessionContext& context, const std::optional<std::string>& bodyVersion);
    void ingestionTransaction(const std::function<void()>& body);
    void finalizeIngestion();
    void noteTouchedTime(double timestamp);
    void eraseDeletedSearchText();
    void writePendingSearchRows();

    void startBatch();
    void endBatch();
    void recomputeTime();
    bool appendTime();
    void writeTimeRow(const std::vector<Value>& key, bool stored, std::optional<double> seconds);
    HourlyMemoryInput readHour(Platform::Date hour, double start, double end, const HourlyMemoryLimits& limits);
    std::vector<HourlyRow> hourlyRows(const std::string& condition, const std::string& order,
                                      std::vector<Value> values, std::int64_t limit);
    std::vector<Platform::UUID> retrievalLane(const std::vector<std::string>& terms, double from, double to,
                                              std::int64_t limit, bool diversified, bool conjunction,
                                              const std::stop_token& stop);
    std::optional<std::pair<std::string, std::string>> commonTermPair(const std::vector<std::string>& terms,
                                                                      const std::stop_token& stop);

    std::unique_ptr<SQLite::Database> database_;
    Platform::UUID readConnectionID_;
    std::string readPath_;
    std::int64_t readDevice_ = 0;
    std::uint64_t readInode_ = 0;
    bool isReplacingAll_ = false;
    bool isApplyingIncremental_ = false;
    std::set<std::string> touchedSnapshots_;
    std::exception_ptr replacementError_;
    // Hours whose ledger rows a running write may change: the hour of every event time it wrote
    // or removed, with its neighbours (credited intervals never exceed 60 s).
    std::set<double> touchedHours_;
    // Whether a running write has only added events after every event it found (the usual
    // addition while the user works), and the latest time it found: the ledger then only gains
    // the intervals from that time on.
    bool onlyAppends_ = false;
    std::optional<double> appendedAfter_;
    bool deletedSearchRows_ = false;
    std::vector<std::pair<std::string, std::string>> pendingSearchRows_; // key, search text
    // Declared after the connection: the statements are finalized before it closes.
    std::unordered_map<std::string, CachedStatement> statements_;
};

} // namespace UnderstandingEngine
