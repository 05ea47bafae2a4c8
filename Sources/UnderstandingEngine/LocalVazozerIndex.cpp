#include "UnderstandingEngine/LocalVazozerIndex.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Error.hpp"
#include "Platform/Text.hpp"
#include "UnderstandingEngine/LocalVazozerIndexSQL.hpp"
#include "VazozerCore/VazozerStatus.hpp"

namespace UnderstandingEngine {

using Error = LocalVazozerIndexError;

// ---- Shared helpers ------------------------------------------------------------------------------

namespace IndexSQL {

bool step(SQLite::Statement& statement) {
    try {
        return statement.executeStep();
    } catch (const SQLite::Exception& error) {
        throw Error::database(error.getErrorCode());
    }
}

std::optional<std::string> bytes(SQLite::Statement& statement, int column) {
    auto value = statement.getColumn(column);
    if (value.isNull()) return std::nullopt;
    const auto* data = static_cast<const char*>(value.getBlob());
    return std::string(data ? data : "", static_cast<std::size_t>(value.getBytes()));
}

std::optional<std::string> text(SQLite::Statement& statement, int column) {
    auto raw = bytes(statement, column);
    if (!raw) return std::nullopt;
    std::string result;
    result.reserve(raw->size());
    for (std::size_t i = 0; i < raw->size();) {
        const auto length = Platform::Text::utf8SequenceLength(*raw, i);
        if (length == 0) {
            result += "\xEF\xBF\xBD";
            ++i;
        } else {
            result.append(*raw, i, length);
            i += length;
        }
    }
    return result;
}

std::optional<double> real(SQLite::Statement& statement, int column) {
    auto value = statement.getColumn(column);
    if (value.isNull()) return std::nullopt;
    return value.getDouble();
}

std::optional<std::int64_t> integer(SQLite::Statement& statement, int column) {
    auto value = statement.getColumn(column);
    if (value.isNull()) return std::nullopt;
    return value.getInt64();
}

std::unique_ptr<icu::BreakIterator> graphemeClusters() {
    static const std::unique_ptr<icu::BreakIterator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_FAILURE(status) ? nullptr : std::move(created);
    }();
    return prototype ? std::unique_ptr<icu::BreakIterator>(prototype->clone()) : nullptr;
}

Platform::UUID uuid(SQLite::Statement& statement, int column) {
    const auto value = text(statement, column);
    if (!value) corrupt();
    const auto parsed = Platform::UUID::parse(*value);
    if (!parsed) corrupt();
    return *parsed;
}

} // namespace IndexSQL

using namespace IndexSQL;

namespace {

[[noreturn]] void unsafePath() { throw Error(Error::Case::unsafePath); }

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// The folder, every ancestor and the database's side files must not be symbolic links; the file
// is created private (0600) in a private folder (0700) and must have no second hard link.
void preparePrivateFile(const std::string& path, bool createDirectory) {
    if (path.empty() || path.front() != '/' || path.back() == '/') unsafePath();
    const auto folder = parentOf(path);
    std::vector<std::string> checked{path, path + "-journal", path + "-wal", path + "-shm"};
    for (std::string current = folder; current != "/"; current = parentOf(current)) checked.push_back(current);
    for (const auto& candidate : checked) {
        struct stat status {};
        if (::lstat(candidate.c_str(), &status) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) continue;
            throw Platform::SystemError("lstat", errno);
        }
        if (S_ISLNK(status.st_mode)) unsafePath();
    }
    if (createDirectory) {
        std::vector<std::string> missing;
        for (std::string current = folder; current != "/"; current = parentOf(current)) {
            struct stat status {};
            if (::lstat(current.c_str(), &status) == 0) break;
            missing.push_back(current);
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) throw Platform::SystemError("mkdir", errno);
        }
    }
    struct stat folderStatus {};
    if (::lstat(folder.c_str(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode)) unsafePath();
    if (::chmod(folder.c_str(), 0700) != 0) throw Platform::SystemError("chmod", errno);

    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) unsafePath();
    struct stat fileStatus {};
    const bool safe = ::fstat(descriptor, &fileStatus) == 0 && S_ISREG(fileStatus.st_mode) &&
                      fileStatus.st_nlink == 1 && ::fchmod(descriptor, 0600) == 0;
    ::close(descriptor);
    if (!safe) unsafePath();
}

} // namespace

// ---- Opening -------------------------------------------------------------------------------------

LocalVazozerIndex::LocalVazozerIndex(const std::string& path, bool createDirectory)
    : readConnectionID_(Platform::UUID::random()) {
    preparePrivateFile(path, createDirectory);

    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) unsafePath();
    struct stat before {};
    if (::lstat(resolved, &before) != 0 || !S_ISREG(before.st_mode)) unsafePath();

    try {
        database_ = std::make_unique<SQLite::Database>(
            resolved, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW);
    } catch (const SQLite::Exception& error) {
        throw Error::database(error.getErrorCode());
    }
    readPath_ = resolved;
    struct stat after {};
    if (::lstat(resolved, &after) != 0 || !S_ISREG(after.st_mode) || after.st_dev != before.st_dev ||
        after.st_ino != before.st_ino) {
        database_.reset();
        unsafePath();
    }
    readDevice_ = static_cast<std::int64_t>(after.st_dev);
    readInode_ = static_cast<std::uint64_t>(after.st_ino);

    try {
        if (sqlite3_busy_timeout(database_->getHandle(), 5000) != SQLITE_OK) {
            throw Error::database(sqlite3_errcode(database_->getHandle()));
        }
        // The page cache stays at 2 MiB: a long-running process would otherwise keep filling a
        // larger one with pages of an ever-growing index. A batch of a full rebuild that outgrows
        // it spills to the file (one extra journal sync); the writes while the user works are
        // far smaller.
        for (const char* pragma : {"PRAGMA foreign_keys = ON", "PRAGMA secure_delete = ON",
                                   "PRAGMA journal_mode = DELETE", "PRAGMA synchronous = FULL",
                                   "PRAGMA cache_size = -2048"}) {
            auto statement = prepare(pragma, {});
            while (step(statement)) {
            }
        }
        transaction([this] { checkSchema(); });
    } catch (...) {
        statements_.clear();
        database_.reset();
        throw;
    }
}

LocalVazozerIndex::~LocalVazozerIndex() { statements_.clear(); }

void LocalVazozerIndex::checkSchema() {
    if (count("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'") == 0) {
        createSchema();
    } else {
        if (count("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'") != 1) {
            throw Error(Error::Case::unsupportedSchema);
        }
        if (count("SELECT count(*) FROM schema_version") != 1) throw Error(Error::Case::unsupportedSchema);
        const auto version = count("SELECT version FROM schema_version");
        if (version == 1 || version == 2) throw Error::rebuildRequired(version);
        if (version != 3) throw Error(Error::Case::unsupportedSchema);
    }
    ensureObjects();
}

void LocalVazozerIndex::createSchema() {
    execute("CREATE TABLE schema_version(version INTEGER NOT NULL PRIMARY KEY)");
    execute("INSERT INTO schema_version(version) VALUES (3)");
    execute("CREATE TABLE snapshots(\n"
            "    snapshot_rowid INTEGER PRIMARY KEY, snapshot_key TEXT NOT NULL UNIQUE, payload BLOB NOT NULL,\n"
            "    app TEXT NOT NULL, domain TEXT, title TEXT,\n"
            "    first_seen REAL NOT NULL, last_seen REAL NOT NULL, sighting_count INTEGER NOT NULL,\n"
            "    body_version TEXT)");
    execute("CREATE TABLE events(\n"
            "    event_id TEXT PRIMARY KEY, timestamp REAL NOT NULL, status TEXT NOT NULL,\n"
            "    snapshot_key TEXT REFERENCES snapshots(snapshot_key), snapshot_record_id TEXT, snapshot_timestamp "
            "REAL)");
    execute("CREATE INDEX events_time ON events(timestamp, event_id)");
    execute("CREATE INDEX events_snapshot ON events(snapshot_key)");
    execute("CREATE TABLE time_ledger(hour REAL NOT NULL, app TEXT NOT NULL, domain TEXT, title TEXT, seconds REAL "
            "NOT NULL)");
    createSearchSchema();
}

// The system SQLite predates FTS5's secure-delete option; deleted rows are purged by 'optimize'
// instead (see eraseDeletedSearchText).
void LocalVazozerIndex::createSearchSchema() {
    execute("CREATE VIRTUAL TABLE snapshot_search USING fts5(\n"
            "    snapshot_key UNINDEXED, content, app, domain, title, tokenize = 'unicode61')");
}

void LocalVazozerIndex::ensureObjects() {
    execute("CREATE INDEX IF NOT EXISTS time_ledger_hour ON time_ledger(hour)");
    execute("CREATE INDEX IF NOT EXISTS snapshots_time_metadata ON snapshots(snapshot_key, app, domain, title)");
    execute("CREATE INDEX IF NOT EXISTS snapshots_hourly_metadata ON snapshots(snapshot_key, first_seen)");
    // Serves the latest sighting of a snapshot within a window (question retrieval).
    execute("CREATE INDEX IF NOT EXISTS events_snapshot_time ON events(snapshot_key, timestamp, event_id)");
    execute("CREATE TABLE IF NOT EXISTS content_generation(singleton INTEGER PRIMARY KEY CHECK(singleton=1), id TEXT "
            "NOT NULL)");
    execute("INSERT OR IGNORE INTO content_generation(singleton,id) VALUES(1,?)",
            {Value::text(Platform::UUID::random().uuidString())});
    execute("CREATE TABLE IF NOT EXISTS index_resume_state(singleton INTEGER PRIMARY KEY CHECK(singleton=1), payload "
            "BLOB NOT NULL)");
    execute("CREATE TABLE IF NOT EXISTS index_resume_rows(key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID");
    for (const char* table : {"event", "snapshot"}) {
        for (const char* change : {"insert", "update", "delete"}) {
            std::string upper = change;
            for (auto& c : upper) c = static_cast<char>(c - 'a' + 'A');
            execute(std::string("CREATE TRIGGER IF NOT EXISTS clear_resume_after_") + table + "_" + change +
                    " AFTER " + upper + " ON " + table + "s BEGIN DELETE FROM index_resume_state; END");
        }
    }
}

// ---- SQL plumbing --------------------------------------------------------------------------------

LocalVazozerIndex::Statement::Statement(SQLite::Statement* statement, std::unique_ptr<SQLite::Statement> owned,
                                        bool* inUse) noexcept
    : statement_(statement), owned_(std::move(owned)), inUse_(inUse) {}

LocalVazozerIndex::Statement::Statement(Statement&& other) noexcept
    : statement_(other.statement_), owned_(std::move(other.owned_)), inUse_(other.inUse_) {
    other.statement_ = nullptr;
    other.inUse_ = nullptr;
}

LocalVazozerIndex::Statement::~Statement() {
    if (!statement_ || owned_) return;
    statement_->tryReset();
    try {
        statement_->clearBindings();
    } catch (...) {
    }
    if (inUse_) *inUse_ = false;
}

namespace {

constexpr std::size_t maximumCachedStatements = 96;

void bindValues(SQLite::Statement& statement, const std::vector<LocalVazozerIndex::Value>& values) {
    using Value = LocalVazozerIndex::Value;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int position = static_cast<int>(i) + 1;
        const auto& value = values[i];
        switch (value.kind) {
        case Value::Kind::text: statement.bind(position, value.bytes); break;
        case Value::Kind::blob: statement.bind(position, value.bytes.data(), static_cast<int>(value.bytes.size())); break;
        case Value::Kind::number: statement.bind(position, value.number); break;
        case Value::Kind::null: statement.bind(position); break;
        }
    }
}

} // namespace

LocalVazozerIndex::Statement LocalVazozerIndex::prepare(const std::string& sql, const std::vector<Value>& values) {
    if (!database_) invalidContext();
    try {
        auto found = statements_.find(sql);
        if (found == statements_.end() || found->second.inUse) {
            auto compiled = std::make_unique<SQLite::Statement>(*database_, sql);
            if (found != statements_.end()) {
                // The cached one is being stepped by a caller: lend a private copy.
                bindValues(*compiled, values);
                auto* raw = compiled.get();
                return Statement(raw, std::move(compiled), nullptr);
            }
            if (statements_.size() >= maximumCachedStatements) {
                std::erase_if(statements_, [](const auto& item) { return !item.second.inUse; });
            }
            found = statements_.emplace(sql, CachedStatement{std::move(compiled), false}).first;
        }
        auto& cached = found->second;
        Statement handle(cached.statement.get(), nullptr, &cached.inUse);
        cached.inUse = true;
        bindValues(*cached.statement, values);
        return handle;
    } catch (const SQLite::Exception& error) {
        throw Error::database(error.getErrorCode());
    }
}

void LocalVazozerIndex::execute(const std::string& sql, const std::vector<Value>& values) {
    auto statement = prepare(sql, values);
    while (step(statement)) {
    }
}

std::int64_t LocalVazozerIndex::count(const std::string& sql, const std::vector<Value>& values) {
    auto statement = prepare(sql, values);
    std::int64_t result = 0;
    while (step(statement)) result = integer(statement, 0).value_or(0);
    return result;
}

bool LocalVazozerIndex::inAutocommit() const {
    return database_ && sqlite3_get_autocommit(database_->getHandle()) != 0;
}

void LocalVazozerIndex::transaction(const std::function<void()>& body) {
    execute("BEGIN IMMEDIATE");
    try {
        body();
        execute("COMMIT");
    } catch (...) {
        try {
            execute("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
}

LocalVazozerEntry LocalVazozerIndex::entry(SQLite::Statement& statement) {
    LocalVazozerEntry result;
    result.id = uuid(statement, 0);
    result.timestamp = Platform::Date{real(statement, 1).value_or(0)};
    const auto status = text(statement, 2);
    const auto parsedStatus = status ? VazozerCore::parseVazozerStatus(*status) : std::nullopt;
    if (!parsedStatus) corrupt();
    result.status = *parsedStatus;
    result.snapshotKey = text(statement, 3);
    if (const auto record = text(statement, 4)) {
        const auto parsed = Platform::UUID::parse(*record);
        if (!parsed) corrupt();
        result.snapshotRecordID = parsed;
    }
    if (const auto time = real(statement, 5)) result.snapshotTimestamp = Platform::Date{*time};
    result.app = text(statement, 6);
    result.domain = text(statement, 7);
    result.title = text(statement, 8);
    result.bodyVersion = text(statement, 9);
    result.sightingCount = integer(statement, 10);
    return result;
}

// ---- Revision, generation, resume payload ---------------------------------------------------------

LocalVazozerReadRevision LocalVazozerIndex::readRevision() {
    if (!database_ || !inAutocommit() || isReplacingAll_ || isApplyingIncremental_) invalidContext();
    struct stat status {};
    if (::lstat(readPath_.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::int64_t>(status.st_dev) != readDevice_ ||
        static_cast<std::uint64_t>(status.st_ino) != readInode_) {
        unsafePath();
    }
    const auto dataVersion = count("PRAGMA data_version");
    const auto changes = static_cast<std::int64_t>(sqlite3_total_changes64(database_->getHandle()));
    const auto stamp = std::to_string(status.st_size) + ":" + std::to_string(status.st_mtim.tv_sec) + ":" +
                       std::to_string(status.st_mtim.tv_nsec) + ":" + std::to_string(status.st_ctim.tv_sec) + ":" +
                       std::to_string(status.st_ctim.tv_nsec);
    return LocalVazozerReadRevision{readConnectionID_, dataVersion, changes, stamp};
}

Platform::UUID LocalVazozerIndex::contentGenerationID() {
    auto statement = prepare("SELECT id FROM content_generation WHERE singleton=1", {});
    std::optional<Platform::UUID> result;
    while (step(statement)) result = uuid(statement, 0);
    if (!result) corrupt();
    return *result;
}

void LocalVazozerIndex::rotateContentGeneration() {
    execute("UPDATE content_generation SET id=? WHERE singleton=1", {Value::text(Platform::UUID::random().uuidString())});
}

std::optional<std::string> LocalVazozerIndex::resumeState() {
    auto statement = prepare("SELECT payload FROM index_resume_state WHERE singleton=1", {});
    std::optional<std::string> result;
    while (step(statement)) result = bytes(statement, 0);
    if (result && result->empty()) return std::nullopt;
    return result;
}

void LocalVazozerIndex::writeResumeState(const std::string& payload) {
    execute("INSERT INTO index_resume_state(singleton,payload) VALUES(1,?) ON CONFLICT(singleton) DO UPDATE SET "
            "payload=excluded.payload",
            {Value::blob(payload)});
}

void LocalVazozerIndex::clearResumeState() { execute("DELETE FROM index_resume_state"); }

void LocalVazozerIndex::saveResumeState(const std::string& payload) {
    transaction([&] { writeResumeState(payload); });
}

std::vector<std::pair<std::string, std::string>> LocalVazozerIndex::resumeRows() {
    auto statement = prepare("SELECT key, value FROM index_resume_rows", {});
    std::vector<std::pair<std::string, std::string>> rows;
    while (step(statement)) rows.emplace_back(bytes(statement, 0).value_or(""), bytes(statement, 1).value_or(""));
    return rows;
}

void LocalVazozerIndex::writeResumeRows(const ResumeRowChanges& changes) {
    if (changes.replacing) execute("DELETE FROM index_resume_rows");
    for (const auto& key : changes.removed) execute("DELETE FROM index_resume_rows WHERE key=?", {Value::blob(key)});
    for (const auto& [key, value] : changes.set)
        execute("INSERT INTO index_resume_rows(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                {Value::blob(key), Value::blob(value)});
}

void LocalVazozerIndex::saveResumeState(const std::string& payload, const ResumeRowChanges& rows) {
    transaction([&] {
        writeResumeRows(rows);
        writeResumeState(payload);
    });
}

// ---- Small readers -------------------------------------------------------------------------------

bool LocalVazozerIndex::isEmpty() { return eventCount() == 0; }

std::int64_t LocalVazozerIndex::eventCount() { return count("SELECT count(*) FROM events"); }

std::unordered_set<Platform::UUID> LocalVazozerIndex::eventIDs() {
    auto statement = prepare("SELECT event_id FROM events", {});
    std::unordered_set<Platform::UUID> result;
    while (step(statement)) result.insert(uuid(statement, 0));
    return result;
}

// Walks down from `before` one hour at a time, each step a pair of index seeks, so the cost
// follows the number of hours asked for, not the number of events.
std::vector<Platform::Date> LocalVazozerIndex::hourStarts(Platform::Date before, std::int64_t limit) {
    if (!before.isFinite() || limit < 1 || limit > 500) invalidContext();
    std::vector<Platform::Date> result;
    double cursor = before.secondsSince1970;
    while (static_cast<std::int64_t>(result.size()) < limit) {
        std::optional<double> hour;
        {
            auto statement = prepare("SELECT max(timestamp) FROM events WHERE timestamp < ?", {Value::real(cursor)});
            while (step(statement)) {
                if (const auto latest = real(statement, 0)) hour = hourOf(*latest);
            }
        }
        {
            auto statement = prepare("SELECT max(hour) FROM time_ledger WHERE hour < ?", {Value::real(cursor)});
            while (step(statement)) {
                if (const auto latest = real(statement, 0); latest && (!hour || *latest > *hour)) hour = *latest;
            }
        }
        if (!hour) break;
        result.push_back(Platform::Date{*hour});
        cursor = *hour;
    }
    return result;
}

// ---- Wiping --------------------------------------------------------------------------------------

void LocalVazozerIndex::clearRows() {
    execute("DELETE FROM events");
    execute("DROP TABLE snapshot_search");
    createSearchSchema();
    execute("DELETE FROM snapshots");
    execute("DELETE FROM time_ledger");
}

void LocalVazozerIndex::clear() {
    transaction([this] {
        clearRows();
        rotateContentGeneration();
    });
}

} // namespace UnderstandingEngine
