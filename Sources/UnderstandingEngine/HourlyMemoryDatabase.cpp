#include "UnderstandingEngine/HourlyMemoryDatabase.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <system_error>

#include <SQLiteCpp/Database.h>

namespace UnderstandingEngine {

namespace {

using Error = HourlyMemoryStoreError;

[[noreturn]] void unsafePath() { throw Error(Error::Case::unsafePath); }

constexpr std::array stepToVersion1 = {
    "CREATE TABLE metadata(store_id TEXT NOT NULL, epoch INTEGER NOT NULL, index_generation TEXT)",
    "INSERT INTO metadata(store_id,epoch) VALUES (?,0)",
    "CREATE TABLE versions(id TEXT PRIMARY KEY,hour REAL NOT NULL,input_version TEXT NOT NULL,input_digest TEXT NOT "
    "NULL,index_generation TEXT NOT NULL,state TEXT NOT NULL,invalidation TEXT,report_digest TEXT,report "
    "BLOB,UNIQUE(hour,input_digest,index_generation))",
    "CREATE INDEX versions_by_hour ON versions(hour)",
    "CREATE TABLE hours(hour REAL PRIMARY KEY,active_id TEXT NOT NULL REFERENCES versions(id))",
    "CREATE TABLE dependencies(version_id TEXT NOT NULL REFERENCES versions(id) ON DELETE CASCADE,source_id TEXT NOT "
    "NULL,PRIMARY KEY(version_id,source_id))",
    "CREATE INDEX dependencies_by_source ON dependencies(source_id)",
    "CREATE TABLE entities(version_id TEXT NOT NULL REFERENCES versions(id) ON DELETE CASCADE,ordinal INTEGER NOT "
    "NULL,name BLOB NOT NULL,category TEXT NOT NULL,payload BLOB NOT NULL,PRIMARY KEY(version_id,ordinal))",
    "CREATE INDEX entities_by_name ON entities(name,category)",
    "CREATE TABLE tombstones(source_id TEXT PRIMARY KEY)",
    "CREATE TABLE invalid_inputs(hour REAL NOT NULL,input_digest TEXT NOT NULL,PRIMARY KEY(hour,input_digest))",
    "CREATE TABLE retired_generations(id TEXT PRIMARY KEY)",
    "PRAGMA user_version=1",
};

constexpr std::array stepToVersion2 = {
    "CREATE TABLE corrected_sources(source_id TEXT PRIMARY KEY)",
    "INSERT OR IGNORE INTO corrected_sources(source_id)\nSELECT d.source_id FROM dependencies d JOIN versions v ON "
    "v.id=d.version_id\nWHERE v.invalidation='sourceCorrected'\n  AND NOT EXISTS (SELECT 1 FROM tombstones t WHERE "
    "t.source_id=d.source_id)",
    "PRAGMA user_version=2",
};

constexpr std::array stepToVersion3 = {
    "CREATE TABLE human_corrections(id TEXT PRIMARY KEY,state TEXT NOT NULL CHECK(state IN "
    "('active','replaced','deleted')),created_at REAL,payload BLOB,legacy_target BLOB,replaces TEXT,CHECK((state='active' "
    "AND payload IS NOT NULL AND created_at IS NOT NULL) OR (state!='active' AND payload IS NULL AND legacy_target IS "
    "NULL AND created_at IS NULL)))",
    "CREATE INDEX human_corrections_by_date ON human_corrections(state,created_at DESC,id)",
    "CREATE TABLE human_correction_sources(correction_id TEXT NOT NULL REFERENCES human_corrections(id) ON DELETE "
    "CASCADE,source_id TEXT NOT NULL,PRIMARY KEY(correction_id,source_id))",
    "CREATE INDEX human_corrections_by_source ON human_correction_sources(source_id,correction_id)",
    "PRAGMA user_version=3",
};

constexpr std::array stepToVersion4Tables = {
    "CREATE TABLE correction_source_revisions(source_id TEXT PRIMARY KEY,revision INTEGER NOT NULL CHECK(revision>0))",
    "CREATE TABLE unresolved_correction_sources(source_id TEXT PRIMARY KEY)",
    "CREATE TABLE pending_human_correction_sources(correction_id TEXT NOT NULL,source_id TEXT NOT NULL,PRIMARY "
    "KEY(correction_id,source_id))",
    "CREATE INDEX pending_human_corrections_by_source ON pending_human_correction_sources(source_id)",
    "CREATE TABLE version_correction_dependencies(version_id TEXT NOT NULL REFERENCES versions(id) ON DELETE "
    "CASCADE,correction_id TEXT NOT NULL,PRIMARY KEY(version_id,correction_id))",
    "CREATE INDEX versions_by_correction ON version_correction_dependencies(correction_id,version_id)",
};

constexpr const char* userTables = "SELECT 1 FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'";

bool sameNode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

} // namespace

std::string HourlyMemoryStoreError::typeName() const { return "HourlyMemoryStoreError"; }

HourlyMemoryStoreError::HourlyMemoryStoreError(Case kind, std::int32_t code)
    : Platform::Error("hourly store error " + std::to_string(static_cast<int>(kind)) +
                      (code != 0 ? " (" + std::to_string(code) + ")" : std::string())),
      kind_(kind), code_(code) {}

void HourlyMemoryDatabase::validateAncestors(const std::filesystem::path& path) {
    if (!path.is_absolute()) unsafePath();
    std::vector<std::string> paths = {path.string(), path.string() + "-journal", path.string() + "-wal",
                                      path.string() + "-shm"};
    for (auto folder = path.parent_path(); folder != folder.root_path() && !folder.empty();
         folder = folder.parent_path()) {
        paths.push_back(folder.string());
    }
    for (const auto& candidate : paths) {
        struct stat status {};
        if (::lstat(candidate.c_str(), &status) != 0) continue;
        if (S_ISREG(status.st_mode)) {
            if (status.st_nlink != 1 || status.st_uid != ::geteuid()) unsafePath();
        } else if (S_ISLNK(status.st_mode)) {
            std::array<char, PATH_MAX> target{};
            const auto length = ::readlink(candidate.c_str(), target.data(), target.size() - 1);
            if (length < 0) throw std::system_error(errno, std::generic_category(), "readlink " + candidate);
            const std::string_view link(target.data(), static_cast<std::size_t>(length));
            if (!((candidate == "/var" && link == "private/var") || (candidate == "/tmp" && link == "private/tmp"))) {
                unsafePath();
            }
        }
    }
}

HourlyMemoryDatabase::HourlyMemoryDatabase(std::filesystem::path path) : path_(std::move(path)) {
    validateAncestors(path_);
    const auto folder = path_.parent_path();
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    validateAncestors(path_);

    directoryFD_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directoryFD_ < 0) unsafePath();
    fileFD_ = ::openat(directoryFD_, path_.filename().c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CREAT | O_CLOEXEC,
                       0600);
    if (fileFD_ < 0) {
        close();
        unsafePath();
    }
    struct stat file {};
    struct stat directory {};
    char canonical[PATH_MAX];
    if (::fstat(fileFD_, &file) != 0 || !S_ISREG(file.st_mode) || file.st_nlink != 1 || file.st_uid != ::geteuid() ||
        ::fstat(directoryFD_, &directory) != 0 || directory.st_uid != ::geteuid() || ::fchmod(fileFD_, 0600) != 0 ||
        ::realpath(path_.c_str(), canonical) == nullptr) {
        close();
        unsafePath();
    }
    try {
        handle_ = std::make_unique<SQLite::Database>(canonical, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX |
                                                                    SQLITE_OPEN_NOFOLLOW);
    } catch (const SQLite::Exception& error) {
        close();
        throw Error::database(error.getErrorCode());
    }
    try {
        validateLocation();
        sqlite3_busy_timeout(handle_->getHandle(), 5000);
        const auto version = scalar("PRAGMA user_version");
        const bool hasTables = exists(userTables);
        if (version < 0 || version > schemaVersion || (version == 0 && hasTables)) {
            throw Error(Error::Case::unsupportedSchema);
        }
        for (const char* pragma : {"PRAGMA foreign_keys=ON", "PRAGMA secure_delete=ON", "PRAGMA journal_mode=DELETE",
                                   "PRAGMA synchronous=FULL"}) {
            execute(pragma);
        }
        transaction([this] { migrate(); });
    } catch (...) {
        close();
        throw;
    }
}

HourlyMemoryDatabase::~HourlyMemoryDatabase() { close(); }

void HourlyMemoryDatabase::close() noexcept {
    handle_.reset();
    if (fileFD_ >= 0) ::close(fileFD_);
    if (directoryFD_ >= 0) ::close(directoryFD_);
    fileFD_ = -1;
    directoryFD_ = -1;
}

void HourlyMemoryDatabase::migrate() {
    const auto version = scalar("PRAGMA user_version");
    const auto run = [this](const auto& statements) {
        for (const char* statement : statements) execute(statement);
    };
    if (version < 0 || version > schemaVersion || (version == 0 && exists(userTables))) {
        throw Error(Error::Case::unsupportedSchema);
    }
    if (version < 1) {
        execute(stepToVersion1[0]);
        execute(stepToVersion1[1], {Value::text(Platform::UUID::random().uuidString())});
        for (std::size_t i = 2; i < stepToVersion1.size(); ++i) execute(stepToVersion1[i]);
    }
    if (version < 2) run(stepToVersion2);
    if (version < 3) run(stepToVersion3);
    if (version < 4) {
        run(stepToVersion4Tables);
        if (exists("SELECT 1 FROM corrected_sources LIMIT 1")) {
            bumpEpoch();
            execute("INSERT INTO unresolved_correction_sources SELECT source_id FROM corrected_sources");
            execute("INSERT INTO correction_source_revisions SELECT source_id,(SELECT epoch FROM metadata) FROM "
                    "corrected_sources");
        }
        execute("PRAGMA user_version=4");
    }
    metadata();
}

void HourlyMemoryDatabase::validateLocation() const {
    validateAncestors(path_);
    struct stat heldFolder {};
    struct stat folder {};
    if (::fstat(directoryFD_, &heldFolder) != 0 || ::lstat(path_.parent_path().c_str(), &folder) != 0 ||
        !S_ISDIR(folder.st_mode) || !sameNode(heldFolder, folder)) {
        unsafePath();
    }
    struct stat heldFile {};
    struct stat file {};
    if (::fstat(fileFD_, &heldFile) != 0 ||
        ::fstatat(directoryFD_, path_.filename().c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st_mode) ||
        file.st_nlink != 1 || !sameNode(heldFile, file)) {
        unsafePath();
    }
}

void HourlyMemoryDatabase::query(std::string_view sql, const std::vector<Value>& parameters, const Row& row) {
    sqlite3* connection = handle_->getHandle();
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(connection, std::string(sql).c_str(), -1, &statement, nullptr);
    if (result != SQLITE_OK || statement == nullptr) {
        sqlite3_finalize(statement);
        throw Error::database(result == SQLITE_OK ? SQLITE_MISUSE : result);
    }
    static const char empty = 0;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const auto& value = parameters[i];
        const int index = static_cast<int>(i) + 1;
        switch (value.kind) {
        case Value::Kind::text:
            result = sqlite3_bind_text64(statement, index, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
            break;
        case Value::Kind::blob:
            result = sqlite3_bind_blob64(statement, index, value.bytes.empty() ? &empty : value.bytes.data(),
                                         value.bytes.size(), SQLITE_TRANSIENT);
            break;
        case Value::Kind::integer: result = sqlite3_bind_int64(statement, index, value.integer); break;
        case Value::Kind::date: result = sqlite3_bind_double(statement, index, value.seconds); break;
        case Value::Kind::null: result = sqlite3_bind_null(statement, index); break;
        }
        if (result != SQLITE_OK) {
            sqlite3_finalize(statement);
            throw Error::database(result);
        }
    }
    while (true) {
        result = sqlite3_step(statement);
        if (result != SQLITE_ROW) break;
        try {
            if (row) row(statement);
        } catch (...) {
            sqlite3_finalize(statement);
            throw;
        }
    }
    sqlite3_finalize(statement);
    if (result != SQLITE_DONE) throw Error::database(result);
}

void HourlyMemoryDatabase::execute(std::string_view sql, const std::vector<Value>& parameters) {
    query(sql, parameters, nullptr);
}

bool HourlyMemoryDatabase::exists(std::string_view sql, const std::vector<Value>& parameters) {
    bool found = false;
    query(sql, parameters, [&](sqlite3_stmt*) { found = true; });
    return found;
}

std::int64_t HourlyMemoryDatabase::scalar(std::string_view sql) {
    std::int64_t value = 0;
    query(sql, {}, [&](sqlite3_stmt* statement) { value = sqlite3_column_int64(statement, 0); });
    return value;
}

std::optional<std::string> HourlyMemoryDatabase::blob(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
    const int length = sqlite3_column_bytes(statement, column);
    if (bytes == nullptr || length == 0) return std::string();
    return std::string(bytes, static_cast<std::size_t>(length));
}

std::optional<std::string> HourlyMemoryDatabase::text(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

std::int64_t HourlyMemoryDatabase::changes() const { return sqlite3_changes64(handle_->getHandle()); }

HourlyMemoryDatabase::Metadata HourlyMemoryDatabase::metadata() {
    std::vector<Metadata> rows;
    query("SELECT store_id,epoch,index_generation FROM metadata", {}, [&](sqlite3_stmt* statement) {
        const auto store = text(statement, 0);
        const auto storeID = store ? Platform::UUID::parse(*store) : std::nullopt;
        if (!storeID) throw Error(Error::Case::corruptStore);
        Metadata metadata{.storeID = *storeID, .epoch = sqlite3_column_int64(statement, 1)};
        if (const auto generation = text(statement, 2)) {
            metadata.generation = Platform::UUID::parse(*generation);
            if (!metadata.generation) throw Error(Error::Case::corruptStore);
        }
        rows.push_back(metadata);
    });
    if (rows.size() != 1 || rows[0].epoch < 0) throw Error(Error::Case::corruptStore);
    return rows[0];
}

void HourlyMemoryDatabase::bumpEpoch() {
    if (metadata().epoch == std::numeric_limits<std::int64_t>::max()) throw Error(Error::Case::corruptStore);
    execute("UPDATE metadata SET epoch=epoch+1");
}

void HourlyMemoryDatabase::transaction(const std::function<void()>& body) {
    validateLocation();
    execute("BEGIN IMMEDIATE");
    try {
        body();
        validateLocation();
        execute("COMMIT");
    } catch (...) {
        try {
            execute("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
}

} // namespace UnderstandingEngine
