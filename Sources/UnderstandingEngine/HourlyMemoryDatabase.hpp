#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/HourlyMemoryStoreError.hpp"

struct sqlite3_stmt;
namespace SQLite {
class Database;
}

namespace UnderstandingEngine {

// The hourly store's one SQLite connection: opened without following links, its file and folder
// held open and re-checked around every transaction, the schema migrated to version 4.
class HourlyMemoryDatabase {
public:
    static constexpr std::int64_t schemaVersion = 4;

    struct Metadata {
        Platform::UUID storeID;
        std::int64_t epoch = 0;
        std::optional<Platform::UUID> generation;
    };

    // One bound statement parameter.
    struct Value {
        enum class Kind { text, blob, integer, date, null };
        Kind kind = Kind::null;
        std::string bytes;
        std::int64_t integer = 0;
        double seconds = 0;

        static Value text(std::string value) { return {Kind::text, std::move(value), 0, 0}; }
        static Value blob(std::string value) { return {Kind::blob, std::move(value), 0, 0}; }
        static Value number(std::int64_t value) { return {Kind::integer, {}, value, 0}; }
        static Value date(Platform::Date value) { return {Kind::date, {}, 0, value.secondsSince1970}; }
        static Value none() { return {}; }
    };
    using Row = std::function<void(sqlite3_stmt*)>;

    // Creates the folder (0700) and the file (0600) when needed, checks, configures and migrates.
    explicit HourlyMemoryDatabase(std::filesystem::path path);
    ~HourlyMemoryDatabase();
    HourlyMemoryDatabase(const HourlyMemoryDatabase&) = delete;
    HourlyMemoryDatabase& operator=(const HourlyMemoryDatabase&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

    // The held folder and file are still the ones at the path; throws unsafePath.
    void validateLocation() const;
    // No foreign symbolic link and no extra hard link on the way to `path`; throws unsafePath.
    static void validateAncestors(const std::filesystem::path& path);

    void query(std::string_view sql, const std::vector<Value>& parameters, const Row& row);
    void execute(std::string_view sql, const std::vector<Value>& parameters = {});
    bool exists(std::string_view sql, const std::vector<Value>& parameters = {});
    // Column 0 of the last row as an integer, 0 without rows.
    std::int64_t scalar(std::string_view sql);

    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const;

    Metadata metadata();
    void bumpEpoch();

    // Location check, BEGIN IMMEDIATE, body, location check, COMMIT; ROLLBACK on failure (its
    // own failure dropped) and the first error rethrown.
    void transaction(const std::function<void()>& body);

    // A BLOB column of the current row: absent for NULL.
    static std::optional<std::string> blob(sqlite3_stmt* statement, int column);
    static std::optional<std::string> text(sqlite3_stmt* statement, int column);

private:
    void migrate();
    void close() noexcept;

    std::filesystem::path path_;
    std::unique_ptr<SQLite::Database> handle_;
    int directoryFD_ = -1;
    int fileFD_ = -1;
};

} // namespace UnderstandingEngine
