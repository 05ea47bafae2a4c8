#include <sqlite3.h>

#include <cmath>

#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryDatabase.hpp"
#include "UnderstandingEngine/HourlyMemoryStore.hpp"

namespace UnderstandingEngine {

namespace {

using Error = HourlyMemoryStoreError;
using V = HourlyMemoryDatabase::Value;

[[noreturn]] void fail(Error::Case kind) { throw Error(kind); }

constexpr std::size_t maximumPayloadBytes = 262'144;
constexpr std::size_t maximumLegacyBytes = 16'384;
constexpr std::size_t maximumSources = 65'536;
constexpr std::int64_t maximumCorrectionPage = 128;

LocalMemoryCorrection decodeCorrection(const std::string& payload) {
    if (payload.size() > maximumPayloadBytes) fail(Error::Case::corruptStore);
    LocalMemoryCorrection correction;
    try {
        correction = Platform::JSON::decodeBytes<LocalMemoryCorrection>(
            payload, Platform::JSON::Decoder{.dates = Platform::JSON::DateStrategy::secondsSinceReferenceDate});
        HourlyMemoryStore::correctionPayload(correction);
    } catch (const std::exception&) {
        fail(Error::Case::corruptStore);
    }
    return correction;
}

LocalMemoryCorrection newCorrection(const std::string& text, std::vector<HourlyMemoryCitation> targets,
                                    Platform::Date createdAt) {
    HumanAssertion assertion;
    assertion.id = Platform::UUID::random();
    assertion.text = text;
    assertion.createdAt = createdAt;
    assertion.provenance.interventionID = assertion.id;
    return {.assertion = std::move(assertion), .targets = std::move(targets)};
}

} // namespace

std::string HourlyMemoryStore::correctionPayload(const LocalMemoryCorrection& correction) {
    if (!correction.isValid()) fail(Error::Case::invalidInput);
    return encodeCorrectionPayload(correction);
}

HourlyMemoryStore::SourceSet HourlyMemoryStore::correctionSources(const LocalMemoryCorrection& correction) {
    SourceSet result;
    for (const auto& target : correction.targets) {
        result.insert(target.eventID);
        if (target.snapshotRecordID) result.insert(*target.snapshotRecordID);
    }
    return result;
}

std::optional<HourlyMemoryStore::StoredCorrection> HourlyMemoryStore::storedCorrection(const Platform::UUID& id) {
    std::optional<StoredCorrection> stored;
    db_->query("SELECT state,payload,legacy_target FROM human_corrections WHERE id=?", {V::text(id.uuidString())},
               [&](sqlite3_stmt* statement) {
                   stored = StoredCorrection{.state = HourlyMemoryDatabase::text(statement, 0).value_or(""),
                                             .payload = HourlyMemoryDatabase::blob(statement, 1),
                                             .legacy = HourlyMemoryDatabase::blob(statement, 2)};
               });
    if (stored) {
        const bool active = stored->state == "active";
        if ((!active && stored->state != "replaced" && stored->state != "deleted") || active != stored->payload.has_value() ||
            (!active && stored->legacy)) {
            fail(Error::Case::corruptStore);
        }
    }
    return stored;
}

void HourlyMemoryStore::checkCorrectionRevision(const std::optional<HourlyMemoryCorrectionRevision>& expected) {
    if (!expected) return;
    const auto metadata = db_->metadata();
    if (metadata.storeID != expected->storeID || metadata.epoch != expected->epoch) fail(Error::Case::staleTicket);
}

void HourlyMemoryStore::insertCorrection(const LocalMemoryCorrection& correction, const std::string& payload,
                                         const std::optional<std::string>& legacy,
                                         const std::optional<Platform::UUID>& replacing) {
    const auto sources = correctionSources(correction);
    for (const auto& source : sources) {
        if (db_->exists("SELECT 1 FROM tombstones WHERE source_id=?", {V::text(source.uuidString())})) {
            fail(Error::Case::deletedSource);
        }
    }
    const auto id = V::text(correction.assertion.id.uuidString());
    db_->execute("INSERT INTO human_corrections(id,state,created_at,payload,legacy_target,replaces) VALUES "
                 "(?,'active',?,?,?,?)",
                 {id, V::date(correction.assertion.createdAt), V::blob(payload), legacy ? V::blob(*legacy) : V::none(),
                  replacing ? V::text(replacing->uuidString()) : V::none()});
    for (const auto& source : sources) {
        db_->execute("INSERT INTO human_correction_sources(correction_id,source_id) VALUES (?,?)",
                     {id, V::text(source.uuidString())});
    }
}

void HourlyMemoryStore::markPendingHumanCorrection(const Platform::UUID& id, const SourceSet& sourceIDs) {
    if (sourceIDs.empty() || sourceIDs.size() > maximumSources) fail(Error::Case::invalidInput);
    std::lock_guard lock(mutex_);
    db_->transaction([&] {
        if (storedCorrection(id)) return;
        bool added = false;
        for (const auto& source : sourceIDs) {
            const auto s = V::text(source.uuidString());
            if (db_->exists("SELECT 1 FROM tombstones WHERE source_id=?", {s})) fail(Error::Case::deletedSource);
            db_->execute("INSERT OR IGNORE INTO pending_human_correction_sources(correction_id,source_id) VALUES (?,?)",
                         {V::text(id.uuidString()), s});
            if (db_->changes() > 0) added = true;
        }
        const bool changed = invalidateInTransaction(sourceIDs, HourlyMemoryInvalidation::sourceCorrected, false);
        if (added || changed) {
            db_->bumpEpoch();
            touchCorrectionSources(sourceIDs, std::nullopt);
        }
    });
}

HourlyMemoryCorrectionRevision HourlyMemoryStore::humanCorrectionRevision() {
    std::lock_guard lock(mutex_);
    HourlyMemoryCorrectionRevision revision;
    db_->transaction([&] {
        const auto metadata = db_->metadata();
        revision = {.storeID = metadata.storeID, .epoch = metadata.epoch};
    });
    return revision;
}

std::optional<LocalMemoryCorrection> HourlyMemoryStore::humanCorrection(const Platform::UUID& id) {
    std::lock_guard lock(mutex_);
    std::optional<LocalMemoryCorrection> result;
    db_->transaction([&] {
        const auto stored = storedCorrection(id);
        if (!stored) return;
        if (stored->state != "active" || !stored->payload) fail(Error::Case::retiredCorrection);
        result = decodeCorrection(*stored->payload);
        if (result->assertion.id != id) fail(Error::Case::corruptStore);
    });
    return result;
}

bool HourlyMemoryStore::hasUnrepresentedCorrections(const std::optional<SourceSet>& sourceIDs) {
    if (sourceIDs && sourceIDs->size() > maximumSources) fail(Error::Case::invalidPage);
    std::lock_guard lock(mutex_);
    bool found = false;
    db_->transaction([&] {
        if (sourceIDs && sourceIDs->empty()) return;
        std::string filter;
        if (sourceIDs) {
            db_->execute("CREATE TEMP TABLE IF NOT EXISTS pending_correction_query(source_id TEXT PRIMARY KEY)");
            db_->execute("DELETE FROM pending_correction_query");
            for (const auto& source : *sourceIDs) {
                db_->execute("INSERT INTO pending_correction_query(source_id) VALUES (?)", {V::text(source.uuidString())});
            }
            filter = "AND EXISTS (SELECT 1 FROM pending_correction_query q WHERE q.source_id=p.source_id)";
        }
        found = db_->exists("SELECT 1 FROM (SELECT source_id FROM unresolved_correction_sources UNION SELECT source_id "
                            "FROM pending_human_correction_sources) p WHERE 1=1 " +
                            filter + " LIMIT 1");
        if (sourceIDs) db_->execute("DELETE FROM pending_correction_query");
    });
    return found;
}

LocalMemoryCorrection HourlyMemoryStore::recordHumanCorrection(
    const std::string& text, const std::vector<HourlyMemoryCitation>& targets, Platform::Date createdAt,
    const std::optional<HourlyMemoryCorrectionRevision>& expectedRevision) {
    return importHumanCorrection(newCorrection(text, targets, createdAt), std::nullopt, expectedRevision);
}

LocalMemoryCorrection HourlyMemoryStore::importHumanCorrection(
    const LocalMemoryCorrection& correction, const std::optional<MemoryClaimRef>& legacyTarget,
    const std::optional<HourlyMemoryCorrectionRevision>& expectedRevision) {
    const auto payload = correctionPayload(correction);
    std::optional<std::string> legacy;
    if (legacyTarget) {
        legacy = encode(Platform::JSON::encode(*legacyTarget, encoder()));
        if (legacy->size() > maximumLegacyBytes) fail(Error::Case::invalidInput);
    }
    std::lock_guard lock(mutex_);
    db_->transaction([&] {
        checkCorrectionRevision(expectedRevision);
        const auto& id = correction.assertion.id;
        if (const auto stored = storedCorrection(id)) {
            if (stored->state != "active") fail(Error::Case::retiredCorrection);
            if (stored->payload != payload || stored->legacy != legacy) fail(Error::Case::conflictingResult);
            return;
        }
        const auto pending = pendingSources(id);
        auto touched = correctionSources(correction);
        for (const auto& source : pending) {
            if (!touched.contains(source)) fail(Error::Case::invalidInput);
        }
        insertCorrection(correction, payload, legacy, std::nullopt);
        touched.insert(pending.begin(), pending.end());
        invalidateInTransaction(touched, HourlyMemoryInvalidation::sourceCorrected, false);
        db_->execute("DELETE FROM pending_human_correction_sources WHERE correction_id=?", {V::text(id.uuidString())});
        db_->bumpEpoch();
        touchCorrectionSources(touched, std::nullopt);
    });
    return correction;
}

std::vector<LocalMemoryCorrection> HourlyMemoryStore::humanCorrections(const std::optional<SourceSet>& sourceIDs,
                                                                       std::int64_t limit, std::int64_t offset) {
    if (limit < 1 || limit > maximumCorrectionPage || offset < 0 || (sourceIDs && sourceIDs->size() > maximumSources)) {
        fail(Error::Case::invalidPage);
    }
    std::lock_guard lock(mutex_);
    std::vector<LocalMemoryCorrection> result;
    db_->transaction([&] {
        if (sourceIDs && sourceIDs->empty()) return;
        std::string sql = "SELECT c.id,c.payload FROM human_corrections c WHERE c.state='active' ";
        if (sourceIDs) {
            db_->execute("CREATE TEMP TABLE IF NOT EXISTS correction_query_sources(source_id TEXT PRIMARY KEY)");
            db_->execute("DELETE FROM correction_query_sources");
            for (const auto& source : *sourceIDs) {
                db_->execute("INSERT INTO correction_query_sources(source_id) VALUES (?)", {V::text(source.uuidString())});
            }
            sql += "AND EXISTS (SELECT 1 FROM human_correction_sources s JOIN correction_query_sources q ON "
                   "q.source_id=s.source_id WHERE s.correction_id=c.id)";
        }
        sql += " ORDER BY c.created_at DESC,c.id LIMIT ? OFFSET ?";
        db_->query(sql, {V::number(limit), V::number(offset)}, [&](sqlite3_stmt* statement) {
            const auto id = HourlyMemoryDatabase::text(statement, 0);
            const auto payload = HourlyMemoryDatabase::blob(statement, 1);
            if (!id || !payload) fail(Error::Case::corruptStore);
            auto correction = decodeCorrection(*payload);
            if (correction.assertion.id.uuidString() != *id) fail(Error::Case::corruptStore);
            result.push_back(std::move(correction));
        });
        if (sourceIDs) db_->execute("DELETE FROM correction_query_sources");
    });
    return result;
}

LocalMemoryCorrection HourlyMemoryStore::replaceHumanCorrection(
    const Platform::UUID& id, const std::string& text, Platform::Date createdAt,
    const std::optional<HourlyMemoryCorrectionRevision>& expectedRevision) {
    std::lock_guard lock(mutex_);
    LocalMemoryCorrection replacement;
    db_->transaction([&] {
        checkCorrectionRevision(expectedRevision);
        const auto stored = storedCorrection(id);
        if (!stored) fail(Error::Case::unknownCorrection);
        if (stored->state != "active" || !stored->payload) fail(Error::Case::retiredCorrection);
        const auto old = decodeCorrection(*stored->payload);
        if (old.assertion.id != id) fail(Error::Case::corruptStore);
        replacement = newCorrection(text, old.targets, createdAt);
        insertCorrection(replacement, correctionPayload(replacement), stored->legacy, id);
        purgeCorrectionReports(id);
        db_->execute("UPDATE human_corrections SET state=?,payload=NULL,legacy_target=NULL,created_at=NULL WHERE id=?",
                     {V::text("replaced"), V::text(id.uuidString())});
        const auto sources = correctionSources(replacement);
        invalidateInTransaction(sources, HourlyMemoryInvalidation::sourceCorrected, false);
        db_->bumpEpoch();
        touchCorrectionSources(sources, std::nullopt);
    });
    return replacement;
}

void HourlyMemoryStore::deleteHumanCorrection(const Platform::UUID& id,
                                              const std::optional<HourlyMemoryCorrectionRevision>& expectedRevision) {
    std::lock_guard lock(mutex_);
    db_->transaction([&] {
        checkCorrectionRevision(expectedRevision);
        const auto stored = storedCorrection(id);
        if (stored && stored->state == "active" && stored->payload) {
            const auto sources = correctionSources(decodeCorrection(*stored->payload));
            invalidateInTransaction(sources, HourlyMemoryInvalidation::sourceCorrected, false);
            purgeCorrectionReports(id);
            db_->execute("UPDATE human_corrections SET state=?,payload=NULL,legacy_target=NULL,created_at=NULL WHERE id=?",
                         {V::text("deleted"), V::text(id.uuidString())});
            db_->bumpEpoch();
            touchCorrectionSources(sources, std::nullopt);
        } else if (!stored) {
            const auto pending = pendingSources(id);
            db_->bumpEpoch();
            db_->execute("INSERT INTO human_corrections(id,state) VALUES (?,'deleted')", {V::text(id.uuidString())});
            db_->execute("DELETE FROM pending_human_correction_sources WHERE correction_id=?", {V::text(id.uuidString())});
            touchCorrectionSources(pending, std::nullopt);
        }
    });
}

} // namespace UnderstandingEngine
