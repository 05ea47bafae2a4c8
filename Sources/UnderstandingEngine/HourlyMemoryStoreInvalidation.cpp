#include <sqlite3.h>

#include <limits>
#include <set>

#include "UnderstandingEngine/HourlyMemoryDatabase.hpp"
#include "UnderstandingEngine/HourlyMemoryStore.hpp"

namespace UnderstandingEngine {

namespace {

using Error = HourlyMemoryStoreError;
using V = HourlyMemoryDatabase::Value;

Platform::UUID uuidColumn(sqlite3_stmt* statement) {
    const auto text = HourlyMemoryDatabase::text(statement, 0);
    const auto uuid = text ? Platform::UUID::parse(*text) : std::nullopt;
    if (!uuid) throw Error(Error::Case::corruptStore);
    return *uuid;
}

const std::string keepDeleted = "CASE WHEN invalidation='sourceDeleted' THEN invalidation ELSE ? END";

} // namespace

HourlyMemoryStore::SourceSet HourlyMemoryStore::pendingSources(const Platform::UUID& correctionID) {
    SourceSet result;
    db_->query("SELECT source_id FROM pending_human_correction_sources WHERE correction_id=?",
               {V::text(correctionID.uuidString())}, [&](sqlite3_stmt* statement) { result.insert(uuidColumn(statement)); });
    return result;
}

void HourlyMemoryStore::touchCorrectionSources(const SourceSet& sources, std::optional<std::int64_t> revision) {
    const auto stamp = revision ? *revision : db_->metadata().epoch;
    if (stamp < 1) throw Error(Error::Case::corruptStore);
    for (const auto& source : sources) {
        db_->execute("INSERT INTO correction_source_revisions(source_id,revision) VALUES (?,?) ON CONFLICT(source_id) "
                     "DO UPDATE SET revision=excluded.revision",
                     {V::text(source.uuidString()), V::number(stamp)});
    }
}

void HourlyMemoryStore::purgeCorrectionReports(const Platform::UUID& correctionID) {
    const auto id = V::text(correctionID.uuidString());
    db_->execute("DELETE FROM entities WHERE version_id IN (SELECT version_id FROM version_correction_dependencies "
                 "WHERE correction_id=?)",
                 {id});
    db_->execute("UPDATE versions SET report=NULL,report_digest=NULL,state='needsRegeneration',invalidation=CASE WHEN "
                 "invalidation='sourceDeleted' THEN invalidation ELSE 'sourceCorrected' END WHERE id IN (SELECT "
                 "version_id FROM version_correction_dependencies WHERE correction_id=?)",
                 {id});
}

bool HourlyMemoryStore::invalidateInTransaction(const SourceSet& sources, HourlyMemoryInvalidation reason, bool purge) {
    auto& db = *db_;
    const auto r = V::text(std::string(toString(reason)));
    bool changed = false;
    const auto run = [&](const std::string& sql, const std::vector<V>& parameters, bool counts) {
        db.execute(sql, parameters);
        if (counts && db.changes() > 0) changed = true;
    };
    for (const auto& source : sources) {
        const auto s = V::text(source.uuidString());
        if (!purge) {
            run("INSERT OR IGNORE INTO corrected_sources(source_id) SELECT ? WHERE NOT EXISTS (SELECT 1 FROM tombstones "
                "WHERE source_id=?)",
                {s, s}, true);
            run("INSERT OR IGNORE INTO invalid_inputs(hour,input_digest) SELECT hour,input_digest FROM versions WHERE id "
                "IN (SELECT version_id FROM dependencies WHERE source_id=?)",
                {s}, true);
            run("UPDATE versions SET state='needsRegeneration', invalidation=" + keepDeleted +
                    " WHERE id IN (SELECT version_id FROM dependencies WHERE source_id=?) AND NOT "
                    "(state='needsRegeneration' AND invalidation IS " + keepDeleted + ")",
                {r, s, r}, true);
            run("DELETE FROM entities WHERE version_id IN (SELECT version_id FROM dependencies WHERE source_id=?)", {s},
                true);
            continue;
        }
        std::set<std::string> corrections;
        db.query("SELECT correction_id FROM human_correction_sources WHERE source_id=? UNION SELECT correction_id FROM "
                 "pending_human_correction_sources WHERE source_id=?",
                 {s, s}, [&](sqlite3_stmt* statement) { corrections.insert(uuidColumn(statement).uuidString()); });
        const auto epoch = db.metadata().epoch;
        if (epoch == std::numeric_limits<std::int64_t>::max()) throw Error(Error::Case::corruptStore);
        for (const auto& text : corrections) {
            const auto correction = *Platform::UUID::parse(text);
            const auto k = V::text(text);
            auto cited = pendingSources(correction);
            db.query("SELECT source_id FROM human_correction_sources WHERE correction_id=?", {k},
                     [&](sqlite3_stmt* statement) { cited.insert(uuidColumn(statement)); });
            purgeCorrectionReports(correction);
            db.execute("INSERT OR IGNORE INTO human_corrections(id,state) VALUES (?,'deleted')", {k});
            db.execute("UPDATE human_corrections SET state='deleted',payload=NULL,legacy_target=NULL,created_at=NULL "
                       "WHERE id=?",
                       {k});
            db.execute("DELETE FROM pending_human_correction_sources WHERE correction_id=?", {k});
            touchCorrectionSources(cited, epoch + 1);
        }
        db.execute("INSERT OR IGNORE INTO tombstones(source_id) VALUES (?)", {s});
        db.execute("DELETE FROM corrected_sources WHERE source_id=?", {s});
        db.execute("DELETE FROM unresolved_correction_sources WHERE source_id=?", {s});
        db.execute("DELETE FROM correction_source_revisions WHERE source_id=?", {s});
        db.execute("UPDATE human_corrections SET state='deleted',payload=NULL,legacy_target=NULL,created_at=NULL WHERE id "
                   "IN (SELECT correction_id FROM human_correction_sources WHERE source_id=?)",
                   {s});
        db.execute("DELETE FROM human_correction_sources WHERE correction_id IN (SELECT id FROM human_corrections WHERE "
                   "state='deleted')");
        run("UPDATE versions SET state='needsRegeneration', invalidation=?, report = NULL WHERE id IN (SELECT version_id "
            "FROM dependencies WHERE source_id=?) AND NOT (state='needsRegeneration' AND invalidation IS ? AND report IS "
            "NULL)",
            {r, s, r}, true);
        run("DELETE FROM entities WHERE version_id IN (SELECT version_id FROM dependencies WHERE source_id=?)", {s}, true);
    }
    return changed;
}

void HourlyMemoryStore::invalidate(const SourceSet& sources, HourlyMemoryInvalidation reason, bool purge) {
    bool marked = false;
    if (!purge) {
        for (const auto& source : sources) {
            const auto s = V::text(source.uuidString());
            db_->execute("INSERT OR IGNORE INTO unresolved_correction_sources(source_id) SELECT ? WHERE NOT EXISTS "
                         "(SELECT 1 FROM tombstones WHERE source_id=?)",
                         {s, s});
            if (db_->changes() > 0) marked = true;
        }
    }
    const bool changed = invalidateInTransaction(sources, reason, purge);
    if (!purge && !marked && !changed) return;
    db_->bumpEpoch();
    if (!purge) touchCorrectionSources(sources, std::nullopt);
}

void HourlyMemoryStore::correctSources(const SourceSet& sources) {
    if (sources.empty()) return;
    std::lock_guard lock(mutex_);
    db_->transaction([&] { invalidate(sources, HourlyMemoryInvalidation::sourceCorrected, false); });
}

void HourlyMemoryStore::deleteSources(const SourceSet& sources) {
    if (sources.empty()) return;
    std::lock_guard lock(mutex_);
    db_->transaction([&] {
        invalidateInTransaction(sources, HourlyMemoryInvalidation::sourceDeleted, true);
        db_->bumpEpoch();
    });
}

void HourlyMemoryStore::replaceIndexGeneration(const Platform::UUID& generation) {
    std::lock_guard lock(mutex_);
    db_->transaction([&] {
        const auto metadata = db_->metadata();
        if (metadata.generation == generation) return;
        const auto id = V::text(generation.uuidString());
        if (db_->exists("SELECT 1 FROM retired_generations WHERE id = ?", {id})) {
            throw Error(Error::Case::retiredIndexGeneration);
        }
        if (metadata.generation) {
            db_->execute("INSERT INTO retired_generations(id) VALUES (?)", {V::text(metadata.generation->uuidString())});
        }
        db_->bumpEpoch();
        db_->execute("UPDATE metadata SET index_generation = ?", {id});
        db_->execute("UPDATE versions SET state = 'needsRegeneration', invalidation = "
                     "COALESCE(invalidation,'indexReplaced') WHERE invalidation IS NULL OR invalidation != "
                     "'sourceDeleted'");
        db_->execute("DELETE FROM entities");
    });
}

void HourlyMemoryStore::clear() {
    std::lock_guard lock(mutex_);
    db_->transaction([&] {
        db_->bumpEpoch();
        for (const char* table : {"dependencies", "corrected_sources", "human_correction_sources",
                                  "correction_source_revisions", "pending_human_correction_sources"}) {
            db_->execute(std::string("INSERT OR IGNORE INTO tombstones(source_id) SELECT source_id FROM ") + table);
        }
        db_->execute("INSERT OR IGNORE INTO human_corrections(id,state) SELECT DISTINCT correction_id,'deleted' FROM "
                     "pending_human_correction_sources");
        db_->execute("UPDATE human_corrections SET state='deleted',payload=NULL,legacy_target=NULL,created_at=NULL");
        for (const char* table : {"human_correction_sources", "corrected_sources", "unresolved_correction_sources",
                                  "pending_human_correction_sources", "correction_source_revisions", "hours",
                                  "versions"}) {
            db_->execute(std::string("DELETE FROM ") + table);
        }
    });
}

} // namespace UnderstandingEngine
