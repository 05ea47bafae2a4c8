#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "UnderstandingEngine/HourlyMemoryDatabase.hpp"

using namespace UnderstandingEngine;
namespace fs = std::filesystem;

namespace {

using Case = HourlyMemoryStoreError::Case;

class HourlyMemoryDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("hourly-database-" + Platform::UUID::random().uuidString());
        file = root / "hourly-memory" / "store.sqlite";
    }
    void TearDown() override { fs::remove_all(root); }

    // A file at an older schema built with the statements of that version.
    void writeVersion3(bool withCorrectedSource) {
        fs::create_directories(file.parent_path());
        SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE metadata(store_id TEXT NOT NULL, epoch INTEGER NOT NULL, index_generation TEXT)");
        db.exec("INSERT INTO metadata(store_id,epoch) VALUES ('" + storeID.uuidString() + "',6)");
        db.exec("CREATE TABLE versions(id TEXT PRIMARY KEY,hour REAL NOT NULL,input_version TEXT NOT NULL,input_digest "
                "TEXT NOT NULL,index_generation TEXT NOT NULL,state TEXT NOT NULL,invalidation TEXT,report_digest "
                "TEXT,report BLOB,UNIQUE(hour,input_digest,index_generation))");
        db.exec("CREATE INDEX versions_by_hour ON versions(hour)");
        db.exec("CREATE TABLE hours(hour REAL PRIMARY KEY,active_id TEXT NOT NULL REFERENCES versions(id))");
        db.exec("CREATE TABLE dependencies(version_id TEXT NOT NULL REFERENCES versions(id) ON DELETE "
                "CASCADE,source_id TEXT NOT NULL,PRIMARY KEY(version_id,source_id))");
        db.exec("CREATE INDEX dependencies_by_source ON dependencies(source_id)");
        db.exec("CREATE TABLE entities(version_id TEXT NOT NULL REFERENCES versions(id) ON DELETE CASCADE,ordinal "
                "INTEGER NOT NULL,name BLOB NOT NULL,category TEXT NOT NULL,payload BLOB NOT NULL,PRIMARY "
                "KEY(version_id,ordinal))");
        db.exec("CREATE INDEX entities_by_name ON entities(name,category)");
        db.exec("CREATE TABLE tombstones(source_id TEXT PRIMARY KEY)");
        db.exec("CREATE TABLE invalid_inputs(hour REAL NOT NULL,input_digest TEXT NOT NULL,PRIMARY "
                "KEY(hour,input_digest))");
        db.exec("CREATE TABLE retired_generations(id TEXT PRIMARY KEY)");
        db.exec("CREATE TABLE corrected_sources(source_id TEXT PRIMARY KEY)");
        db.exec("CREATE TABLE human_corrections(id TEXT PRIMARY KEY,state TEXT NOT NULL,created_at REAL,payload "
                "BLOB,legacy_target BLOB,replaces TEXT)");
        db.exec("CREATE INDEX human_corrections_by_date ON human_corrections(state,created_at DESC,id)");
        db.exec("CREATE TABLE human_correction_sources(correction_id TEXT NOT NULL REFERENCES human_corrections(id) "
                "ON DELETE CASCADE,source_id TEXT NOT NULL,PRIMARY KEY(correction_id,source_id))");
        db.exec("CREATE INDEX human_corrections_by_source ON human_correction_sources(source_id,correction_id)");
        if (withCorrectedSource) {
            db.exec("INSERT INTO corrected_sources VALUES ('AAAAAAAA-0000-0000-0000-000000000001'),"
                    "('AAAAAAAA-0000-0000-0000-000000000002')");
        }
        db.exec("PRAGMA user_version=3");
    }

    std::int64_t count(HourlyMemoryDatabase& db, const std::string& sql) { return db.scalar(sql); }

    static Case failure(const std::function<void()>& f) {
        try {
            f();
        } catch (const HourlyMemoryStoreError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "no store error";
        return Case::invalidInput;
    }

    fs::path root;
    fs::path file;
    Platform::UUID storeID = Platform::UUID::random();
};

} // namespace

TEST_F(HourlyMemoryDatabaseTest, CreatesTheWholeSchemaInAFreshFile) {
    HourlyMemoryDatabase db(file);
    struct stat status {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(db.scalar("PRAGMA user_version"), 4);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM sqlite_master WHERE type='table'"), 15);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%'"), 7);
    const auto metadata = db.metadata();
    EXPECT_EQ(metadata.epoch, 0);
    EXPECT_FALSE(metadata.generation);

    // Reopening keeps the identity.
    const auto storeID = metadata.storeID;
    HourlyMemoryDatabase again(file);
    EXPECT_EQ(again.metadata().storeID, storeID);
    EXPECT_EQ(db.scalar("SELECT 1 WHERE 0"), 0);
    EXPECT_TRUE(db.exists("SELECT 1 UNION ALL SELECT 2"));
}

TEST_F(HourlyMemoryDatabaseTest, MigratesAVersion3File) {
    for (const bool withCorrectedSource : {false, true}) {
        fs::remove_all(root);
        writeVersion3(withCorrectedSource);
        HourlyMemoryDatabase db(file);
        EXPECT_EQ(db.scalar("PRAGMA user_version"), 4);
        EXPECT_EQ(db.metadata().storeID, storeID);
        EXPECT_EQ(db.metadata().epoch, withCorrectedSource ? 7 : 6);
        EXPECT_EQ(db.scalar("SELECT count(*) FROM unresolved_correction_sources"), withCorrectedSource ? 2 : 0);
        EXPECT_EQ(db.scalar("SELECT count(*) FROM correction_source_revisions WHERE revision=7"),
                  withCorrectedSource ? 2 : 0);
    }
}

TEST_F(HourlyMemoryDatabaseTest, RefusesForeignAndFutureSchemasUnchanged) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a table of its own at version 0", "CREATE TABLE notes(x)"},
        {"a later version", "CREATE TABLE metadata(x); PRAGMA user_version=5"},
        {"a negative version", "PRAGMA user_version=-1"},
    };
    for (const auto& c : cases) {
        fs::remove_all(root);
        fs::create_directories(file.parent_path());
        {
            SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            db.exec(c.second);
        }
        const auto before = fs::file_size(file);
        EXPECT_EQ(failure([&] { HourlyMemoryDatabase db(file); }), Case::unsupportedSchema) << c.first;
        EXPECT_EQ(fs::file_size(file), before) << c.first;
    }
}

TEST_F(HourlyMemoryDatabaseTest, RefusesUnsafeLocations) {
    {
        HourlyMemoryDatabase db(file);
        ASSERT_EQ(::link(file.c_str(), (root / "second-link").c_str()), 0);
        EXPECT_EQ(failure([&] { db.validateLocation(); }), Case::unsafePath);
        EXPECT_EQ(failure([&] { db.transaction([] {}); }), Case::unsafePath);
    }
    EXPECT_EQ(failure([&] { HourlyMemoryDatabase db(file); }), Case::unsafePath);
    fs::remove(root / "second-link");

    fs::create_symlink(root / "elsewhere", fs::path(file.string() + "-journal"));
    EXPECT_EQ(failure([&] { HourlyMemoryDatabase db(file); }), Case::unsafePath);
    fs::remove(fs::path(file.string() + "-journal"));

    fs::create_directories(root / "real");
    fs::create_symlink(root / "real", root / "linked");
    EXPECT_EQ(failure([&] { HourlyMemoryDatabase db(root / "linked" / "store.sqlite"); }), Case::unsafePath);
    EXPECT_EQ(failure([&] { HourlyMemoryDatabase db(fs::path("relative/store.sqlite")); }), Case::unsafePath);

    HourlyMemoryDatabase db(file);
    fs::rename(file.parent_path(), root / "moved");
    fs::create_directories(file.parent_path());
    EXPECT_EQ(failure([&] { db.transaction([] {}); }), Case::unsafePath);
}

TEST_F(HourlyMemoryDatabaseTest, RefusesACorruptMetadataRow) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no row", "DELETE FROM metadata"},
        {"two rows", "INSERT INTO metadata SELECT * FROM metadata"},
        {"negative epoch", "UPDATE metadata SET epoch=-1"},
        {"store id not a UUID", "UPDATE metadata SET store_id='store'"},
        {"generation not a UUID", "UPDATE metadata SET index_generation='g'"},
    };
    for (const auto& c : cases) {
        fs::remove_all(root);
        { HourlyMemoryDatabase db(file); }
        {
            SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
            db.exec(c.second);
        }
        EXPECT_EQ(failure([&] { HourlyMemoryDatabase db(file); }), Case::corruptStore) << c.first;
    }
}

TEST_F(HourlyMemoryDatabaseTest, TransactionsRollBackAndKeepTheFirstError) {
    HourlyMemoryDatabase db(file);
    db.transaction([&] { db.bumpEpoch(); });
    EXPECT_EQ(db.metadata().epoch, 1);
    EXPECT_EQ(failure([&] {
                  db.transaction([&] {
                      db.bumpEpoch();
                      db.execute("INSERT INTO tombstones VALUES (?)", {HourlyMemoryDatabase::Value::text("s")});
                      db.execute("INSERT INTO tombstones VALUES (?)", {HourlyMemoryDatabase::Value::text("s")});
                  });
              }),
              Case::database);
    EXPECT_EQ(db.metadata().epoch, 1);
    EXPECT_FALSE(db.exists("SELECT 1 FROM tombstones"));

    db.transaction([&] {
        db.execute("UPDATE metadata SET epoch=9223372036854775807");
    });
    EXPECT_EQ(failure([&] { db.transaction([&] { db.bumpEpoch(); }); }), Case::corruptStore);

    // Empty blobs stay blobs, never NULL.
    db.transaction([&] {
        db.execute("CREATE TEMP TABLE t(b BLOB)");
        db.execute("INSERT INTO t VALUES (?),(?)",
                   {HourlyMemoryDatabase::Value::blob(""), HourlyMemoryDatabase::Value::none()});
    });
    std::vector<std::optional<std::string>> blobs;
    db.query("SELECT b FROM t ORDER BY rowid", {},
             [&](sqlite3_stmt* statement) { blobs.push_back(HourlyMemoryDatabase::blob(statement, 0)); });
    EXPECT_EQ(blobs, (std::vector<std::optional<std::string>>{std::string(), std::nullopt}));
}
