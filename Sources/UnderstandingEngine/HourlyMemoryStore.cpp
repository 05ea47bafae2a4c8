#include "UnderstandingEngine/HourlyMemoryStore.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>

#include <cmath>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryDatabase.hpp"

namespace UnderstandingEngine {

namespace {

using Error = HourlyMemoryStoreError;
using V = HourlyMemoryDatabase::Value;

[[noreturn]] void fail(Error::Case kind) { throw Error(kind); }

constexpr std::int64_t largestArchive = 268'435'456;
constexpr std::size_t maximumQuerySources = 65'536;
constexpr std::int64_t maximumPage = 1'000;

const char* const activeVersion =
    "SELECT 1 FROM versions v JOIN hours h ON h.active_id=v.id WHERE v.id=? AND v.state IN ('pending','current')";

std::string requiredText(sqlite3_stmt* statement, int column) {
    auto text = HourlyMemoryDatabase::text(statement, column);
    if (!text) fail(Error::Case::corruptStore);
    return *text;
}

Platform::UUID requiredUUID(sqlite3_stmt* statement, int column) {
    const auto uuid = Platform::UUID::parse(requiredText(statement, column));
    if (!uuid) fail(Error::Case::corruptStore);
    return *uuid;
}

Platform::Date hourColumn(sqlite3_stmt* statement, int column) {
    return Platform::Date::fromSecondsSince1970(sqlite3_column_double(statement, column));
}

LocalMemoryCorrection decodeCorrection(const std::string& payload) {
    try {
        return Platform::JSON::decodeBytes<LocalMemoryCorrection>(
            payload, Platform::JSON::Decoder{.dates = Platform::JSON::DateStrategy::secondsSinceReferenceDate});
    } catch (const std::exception&) {
        fail(Error::Case::corruptStore);
    }
}

} // namespace

const Platform::JSON::Encoder& HourlyMemoryStore::encoder() {
    static const Platform::JSON::Encoder storeEncoder{.dates = Platform::JSON::DateStrategy::millisecondsSince1970};
    return storeEncoder;
}

std::string HourlyMemoryStore::encode(const Platform::JSON::Value& value) {
    return Platform::JSON::write(value, {.keys = Platform::JSON::KeyOrder::sorted,
                                         .slashes = Platform::JSON::Slashes::raw});
}

std::string HourlyMemoryStore::digest(std::string_view bytes) { return Platform::sha256Hex(bytes); }

std::string HourlyMemoryStore::key(const HourlyMemoryInput& input, std::string_view fingerprint,
                                   const Platform::UUID& generation) {
    const double start = input.hourStart.secondsSince1970;
    const bool wholeHour = std::isfinite(start) && start == 3600.0 * std::floor(start / 3600.0);
    const bool oneHour = input.hourEnd.secondsSince1970 == start + 3600.0;
    const auto expectedVersion =
        input.correctionContext ? HourlyMemoryInput::correctionContractVersion : HourlyMemoryInput::contractVersion;
    const bool hexadecimal = fingerprint.size() == 64 && fingerprint.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    if (!wholeHour || !oneHour || input.version != expectedVersion || !hexadecimal) fail(Error::Case::invalidInput);
    const auto versionKey = Platform::JSON::ObjectBuilder(encoder())
                                .set("hour", input.hourStart)
                                .set("contract", input.version)
                                .set("digest", std::string(fingerprint))
                                .set("generation", generation)
                                .take();
    return digest(encode(versionKey));
}

HourlyMemoryStore::SourceSet HourlyMemoryStore::sources(const HourlyMemoryInput& input) {
    SourceSet result;
    const auto add = [&](const HourlyMemoryEvent& event) {
        result.insert(event.id);
        if (event.snapshotRecordID) result.insert(*event.snapshotRecordID);
        if (event.vuvoEventID) result.insert(*event.vuvoEventID);
    };
    if (input.carryIn) add(*input.carryIn);
    for (const auto& event : input.events) add(event);
    if (input.followingEvent) result.insert(input.followingEvent->id);
    return result;
}

HourlyMemoryStore::HourlyMemoryStore(const std::filesystem::path& path, std::int64_t maximumArchiveBytes)
    : maximumArchiveBytes_(maximumArchiveBytes) {
    if (maximumArchiveBytes < 1 || maximumArchiveBytes > largestArchive) fail(Error::Case::invalidInput);
    db_ = std::make_unique<HourlyMemoryDatabase>(path);
}

HourlyMemoryStore::~HourlyMemoryStore() = default;

std::optional<HourlyMemoryCorrectionContext> HourlyMemoryStore::correctionContext(const SourceSet& sources) {
    if (sources.size() > maximumQuerySources) fail(Error::Case::invalidInput);
    auto& db = *db_;
    db.execute("CREATE TEMP TABLE IF NOT EXISTS hourly_correction_query(source_id TEXT PRIMARY KEY)");
    db.execute("DELETE FROM hourly_correction_query");
    for (const auto& source : sources) {
        db.execute("INSERT INTO hourly_correction_query(source_id) VALUES (?)", {V::text(source.uuidString())});
    }
    if (db.exists("SELECT 1 FROM tombstones t JOIN hourly_correction_query q USING(source_id) LIMIT 1")) {
        fail(Error::Case::deletedSource);
    }
    if (db.exists("SELECT 1 FROM unresolved_correction_sources p JOIN hourly_correction_query q USING(source_id) LIMIT 1") ||
        db.exists("SELECT 1 FROM pending_human_correction_sources p JOIN hourly_correction_query q USING(source_id) "
                  "LIMIT 1") ||
        db.exists("SELECT 1 FROM corrected_sources c JOIN hourly_correction_query q USING(source_id) LEFT JOIN "
                  "correction_source_revisions r USING(source_id) WHERE r.source_id IS NULL LIMIT 1")) {
        fail(Error::Case::staleInput);
    }
    std::vector<HourlyMemorySourceCorrectionRevision> revisions;
    db.query("SELECT r.source_id,r.revision FROM correction_source_revisions r JOIN hourly_correction_query q "
             "USING(source_id) ORDER BY r.source_id",
             {}, [&](sqlite3_stmt* statement) {
                 const auto source = requiredUUID(statement, 0);
                 const auto revision = sqlite3_column_int64(statement, 1);
                 if (revision < 1) fail(Error::Case::corruptStore);
                 revisions.push_back({.sourceID = source, .revision = revision});
             });
    std::vector<LocalMemoryCorrection> corrections;
    std::int64_t total = 0;
    db.query("SELECT c.payload FROM human_corrections c WHERE c.state='active' AND EXISTS (\n"
             "  SELECT 1 FROM human_correction_sources s JOIN hourly_correction_query q USING(source_id) WHERE "
             "s.correction_id=c.id)\nORDER BY c.id LIMIT 1025",
             {}, [&](sqlite3_stmt* statement) {
                 const auto payload = HourlyMemoryDatabase::blob(statement, 0);
                 if (!payload) fail(Error::Case::corruptStore);
                 total += static_cast<std::int64_t>(payload->size());
                 if (corrections.size() >= HourlyMemoryCorrectionContext::maximumCorrections ||
                     total > HourlyMemoryCorrectionContext::maximumBytes) {
                     fail(Error::Case::invalidInput);
                 }
                 corrections.push_back(decodeCorrection(*payload));
             });
    db.execute("DELETE FROM hourly_correction_query");
    if (corrections.empty() && revisions.empty()) return std::nullopt;
    return HourlyMemoryCorrectionContext(std::move(corrections), std::move(revisions));
}

void HourlyMemoryStore::checkSources(const HourlyMemoryInput& input) {
    const auto stored = correctionContext(sources(input));
    const auto bytes = [](const std::optional<HourlyMemoryCorrectionContext>& context) {
        return encode(context ? Platform::JSON::encode(*context, encoder()) : Platform::JSON::Value(nullptr));
    };
    if (bytes(stored) != bytes(input.correctionContext)) fail(Error::Case::staleInput);
}

void HourlyMemoryStore::check(const HourlyMemoryUpdateTicket& ticket) {
    const auto metadata = db_->metadata();
    if (ticket.storeID != metadata.storeID || ticket.epoch != metadata.epoch || !metadata.generation ||
        ticket.indexGenerationID != *metadata.generation || !db_->exists(activeVersion, {V::text(ticket.versionID)})) {
        fail(Error::Case::staleTicket);
    }
}

HourlyMemoryUpdateTicket HourlyMemoryStore::beginUpdate(const HourlyMemoryInput& input,
                                                        const Platform::UUID& indexGenerationID) {
    const auto prepared = input.prepare(maximumArchiveBytes_);
    const auto versionID = key(input, prepared.fingerprint, indexGenerationID);
    const auto inputSources = sources(input);
    std::lock_guard lock(mutex_);
    auto& db = *db_;
    HourlyMemoryUpdateTicket ticket;
    db.transaction([&] {
        auto metadata = db.metadata();
        if (!metadata.generation) {
            db.execute("UPDATE metadata SET index_generation = ?", {V::text(indexGenerationID.uuidString())});
            metadata = db.metadata();
        }
        if (metadata.generation != indexGenerationID) fail(Error::Case::indexGenerationMismatch);
        checkSources(input);
        if (db.exists("SELECT 1 FROM invalid_inputs WHERE hour=? AND input_digest=?",
                      {V::date(input.hourStart), V::text(prepared.fingerprint)})) {
            fail(Error::Case::staleInput);
        }
        if (db.exists("SELECT 1 FROM versions WHERE id = ?", {V::text(versionID)})) {
            if (!db.exists(activeVersion, {V::text(versionID)})) fail(Error::Case::staleInput);
        } else {
            db.execute("UPDATE versions SET state = 'superseded' WHERE id = (SELECT active_id FROM hours WHERE hour = ?) "
                       "AND state IN ('pending','current')",
                       {V::date(input.hourStart)});
            db.execute("INSERT INTO versions(id,hour,input_version,input_digest,index_generation,state) VALUES "
                       "(?,?,?,?,?,'pending')",
                       {V::text(versionID), V::date(input.hourStart), V::text(input.version),
                        V::text(prepared.fingerprint), V::text(indexGenerationID.uuidString())});
            db.execute("INSERT INTO hours(hour,active_id) VALUES (?,?) ON CONFLICT(hour) DO UPDATE SET "
                       "active_id=excluded.active_id",
                       {V::date(input.hourStart), V::text(versionID)});
            for (const auto& source : inputSources) {
                db.execute("INSERT INTO dependencies(version_id,source_id) VALUES (?,?)",
                           {V::text(versionID), V::text(source.uuidString())});
            }
            if (input.correctionContext) {
                for (const auto& correction : input.correctionContext->corrections) {
                    db.execute("INSERT INTO version_correction_dependencies(version_id,correction_id) VALUES (?,?)",
                               {V::text(versionID), V::text(correction.assertion.id.uuidString())});
                }
            }
        }
        ticket = {.storeID = metadata.storeID,
                  .epoch = metadata.epoch,
                  .indexGenerationID = indexGenerationID,
                  .versionID = versionID,
                  .hourStart = input.hourStart,
                  .inputVersion = input.version,
                  .inputDigest = prepared.fingerprint};
    });
    return ticket;
}

HourlyMemoryIngestionResult HourlyMemoryStore::ingest(const HourlyMemoryReport& report, const HourlyMemoryInput& input,
                                                      const HourlyMemoryUpdateTicket& ticket) {
    const auto prepared = input.prepare(maximumArchiveBytes_);
    const auto versionID = key(input, prepared.fingerprint, ticket.indexGenerationID);
    if (versionID != ticket.versionID || input.hourStart != ticket.hourStart || input.version != ticket.inputVersion ||
        prepared.fingerprint != ticket.inputDigest) {
        fail(Error::Case::staleTicket);
    }
    HourlyMemoryReportValidator::validate(report, input, prepared.fingerprint);
    const auto blob = report.encoded();
    const auto reportDigest = digest(blob);
    std::vector<std::string> payloads;
    for (const auto& update : report.entityUpdates) payloads.push_back(encode(Platform::JSON::encode(update, encoder())));

    std::lock_guard lock(mutex_);
    auto& db = *db_;
    HourlyMemoryIngestionResult result{.versionID = versionID};
    db.transaction([&] {
        check(ticket);
        checkSources(input);
        std::optional<std::string> stored;
        db.query("SELECT report FROM versions WHERE id = ?", {V::text(versionID)},
                 [&](sqlite3_stmt* statement) { stored = HourlyMemoryDatabase::blob(statement, 0); });
        if (stored) {
            if (*stored != blob) fail(Error::Case::conflictingResult);
            result.wasAlreadyIngested = true;
            return;
        }
        db.execute("UPDATE versions SET report = ?, report_digest = ?, state = 'current' WHERE id = ?",
                   {V::blob(blob), V::text(reportDigest), V::text(versionID)});
        for (std::size_t i = 0; i < report.entityUpdates.size(); ++i) {
            const auto& update = report.entityUpdates[i];
            db.execute("INSERT INTO entities(version_id,ordinal,name,category,payload) VALUES (?,?,?,?,?)",
                       {V::text(versionID), V::number(static_cast<std::int64_t>(i)), V::blob(update.entity),
                        V::text(std::string(toString(update.category))), V::blob(payloads[i])});
        }
    });
    return result;
}

HourlyMemoryRecord HourlyMemoryStore::record(sqlite3_stmt* statement, bool includeHistory) {
    HourlyMemoryRecord record;
    record.versionID = requiredText(statement, 0);
    record.hourStart = hourColumn(statement, 1);
    record.inputVersion = requiredText(statement, 2);
    record.inputDigest = requiredText(statement, 3);
    record.indexGenerationID = requiredUUID(statement, 4);
    const auto state = parseHourlyMemoryState(requiredText(statement, 5));
    if (!state) fail(Error::Case::corruptStore);
    record.state = *state;
    if (const auto invalidation = HourlyMemoryDatabase::text(statement, 6)) {
        record.invalidation = parseHourlyMemoryInvalidation(*invalidation);
        if (!record.invalidation) fail(Error::Case::corruptStore);
    }
    record.reportDigest = HourlyMemoryDatabase::text(statement, 7);
    if (includeHistory || record.state == HourlyMemoryState::current) {
        if (const auto blob = HourlyMemoryDatabase::blob(statement, 8)) {
            if (record.reportDigest != digest(*blob)) fail(Error::Case::corruptStore);
            try {
                record.report = HourlyMemoryReport::decode(*blob);
            } catch (const std::exception&) {
                fail(Error::Case::corruptStore);
            }
        }
    }
    if (record.state == HourlyMemoryState::current && !record.report) fail(Error::Case::corruptStore);
    return record;
}

std::vector<HourlyMemoryRecord> HourlyMemoryStore::hours(Platform::Date from, Platform::Date to, bool includeHistory,
                                                         std::int64_t limit, std::int64_t offset) {
    if (limit < 1 || limit > maximumPage || offset < 0) fail(Error::Case::invalidPage);
    if (!from.isFinite() || !to.isFinite() || from > to) fail(Error::Case::invalidInput);
    std::string sql = "SELECT v.id,v.hour,v.input_version,v.input_digest,v.index_generation,v.state,v.invalidation,"
                      "v.report_digest,v.report FROM versions v ";
    if (!includeHistory) sql += "JOIN hours h ON h.active_id = v.id";
    sql += " WHERE v.hour >= ? AND v.hour < ? ORDER BY v.hour DESC,v.id LIMIT ? OFFSET ?";
    std::lock_guard lock(mutex_);
    std::vector<HourlyMemoryRecord> result;
    db_->transaction([&] {
        db_->query(sql, {V::date(from), V::date(to), V::number(limit), V::number(offset)},
                   [&](sqlite3_stmt* statement) { result.push_back(record(statement, includeHistory)); });
    });
    return result;
}

std::vector<HourlyMemoryEntityRecord> HourlyMemoryStore::entities(const std::optional<std::string>& name,
                                                                  std::optional<HourlyMemoryEntityCategory> category,
                                                                  std::int64_t limit, std::int64_t offset) {
    if (limit < 1 || limit > maximumPage || offset < 0) fail(Error::Case::invalidPage);
    std::string sql = "SELECT e.version_id,v.hour,e.payload FROM entities e JOIN versions v ON v.id=e.version_id JOIN "
                      "hours h ON h.active_id=v.id WHERE v.state = 'current'";
    std::vector<V> parameters;
    if (name) {
        sql += " AND e.name = ?";
        parameters.push_back(V::blob(*name));
    }
    if (category) {
        sql += " AND e.category = ?";
        parameters.push_back(V::text(std::string(toString(*category))));
    }
    sql += " ORDER BY v.hour DESC,e.version_id,e.ordinal LIMIT ? OFFSET ?";
    parameters.push_back(V::number(limit));
    parameters.push_back(V::number(offset));
    std::lock_guard lock(mutex_);
    std::vector<HourlyMemoryEntityRecord> result;
    db_->transaction([&] {
        db_->query(sql, parameters, [&](sqlite3_stmt* statement) {
            HourlyMemoryEntityRecord entity{.versionID = requiredText(statement, 0), .hourStart = hourColumn(statement, 1)};
            const auto payload = HourlyMemoryDatabase::blob(statement, 2);
            if (!payload || sqlite3_column_type(statement, 1) == SQLITE_NULL) fail(Error::Case::corruptStore);
            try {
                entity.update = Platform::JSON::decodeBytes<HourlyMemoryEntityUpdate>(*payload);
            } catch (const std::exception&) {
                fail(Error::Case::corruptStore);
            }
            result.push_back(std::move(entity));
        });
    });
    return result;
}

HourlyMemoryStore::SourceSet HourlyMemoryStore::sourceIDs(const std::string& versionID) {
    std::lock_guard lock(mutex_);
    SourceSet result;
    db_->transaction([&] {
        db_->query("SELECT source_id FROM dependencies WHERE version_id=?", {V::text(versionID)},
                   [&](sqlite3_stmt* statement) { result.insert(requiredUUID(statement, 0)); });
    });
    return result;
}

bool HourlyMemoryStore::hasPendingCorrections() {
    std::lock_guard lock(mutex_);
    bool pending = false;
    db_->transaction([&] {
        for (const char* probe :
             {"SELECT 1 FROM unresolved_correction_sources LIMIT 1", "SELECT 1 FROM pending_human_correction_sources LIMIT 1",
              "SELECT 1 FROM corrected_sources c WHERE NOT EXISTS (SELECT 1 FROM dependencies d JOIN versions v ON "
              "v.id=d.version_id JOIN hours h ON h.active_id=v.id WHERE d.source_id=c.source_id AND v.state='current') "
              "LIMIT 1",
              "SELECT 1 FROM versions v JOIN hours h ON h.active_id=v.id WHERE v.state='needsRegeneration' AND "
              "v.invalidation='sourceCorrected' LIMIT 1"}) {
            if (db_->exists(probe)) {
                pending = true;
                return;
            }
        }
    });
    return pending;
}

HourlyMemoryInput HourlyMemoryStore::prepareForUpdate(const HourlyMemoryInput& input) {
    std::lock_guard lock(mutex_);
    std::optional<HourlyMemoryCorrectionContext> context;
    db_->transaction([&] { context = correctionContext(sources(input)); });
    return input.replacingCorrectionContext(std::move(context));
}

namespace {

void writeLine(int descriptor, std::string line) {
    line += '\n';
    std::size_t written = 0;
    while (written < line.size()) {
        const auto result = ::write(descriptor, line.data() + written, line.size() - written);
        if (result < 0 && errno == EINTR) continue;
        if (result < 0) throw Error::io(errno);
        if (result == 0) throw Error::io(EIO);
        written += static_cast<std::size_t>(result);
    }
}

} // namespace

std::int64_t HourlyMemoryStore::exportRecords(const std::filesystem::path& destination, bool includeHistory) {
    HourlyMemoryDatabase::validateAncestors(destination);
    std::lock_guard lock(mutex_);
    const int descriptor = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        if (errno == EEXIST) fail(Error::Case::exportExists);
        throw Error::io(errno);
    }
    std::int64_t count = 0;
    try {
        db_->transaction([&] {
            const auto metadata = db_->metadata();
            writeLine(descriptor, encode(Platform::JSON::ObjectBuilder(encoder())
                                             .set("schemaVersion", std::int64_t{1})
                                             .set("dateEncoding", std::string("millisecondsSince1970"))
                                             .set("storeID", metadata.storeID)
                                             .set("epoch", metadata.epoch)
                                             .set("includesHistory", includeHistory)
                                             .take()));
            std::string sql = "SELECT v.id,v.hour,v.input_version,v.input_digest,v.index_generation,v.state,"
                              "v.invalidation,v.report_digest,v.report FROM versions v ";
            if (!includeHistory) sql += "JOIN hours h ON h.active_id = v.id";
            sql += " ORDER BY v.hour,v.id";
            db_->query(sql, {}, [&](sqlite3_stmt* statement) {
                writeLine(descriptor, encode(Platform::JSON::encode(record(statement, true), encoder())));
                ++count;
            });
            if (::fsync(descriptor) != 0) throw Error::io(errno);
            // The new name must survive a crash too: sync the folder that holds it.
            const auto folder = destination.parent_path();
            const int folderDescriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folderDescriptor < 0) throw Error::io(errno);
            const int synced = ::fsync(folderDescriptor);
            const int syncError = errno;
            ::close(folderDescriptor);
            if (synced != 0) throw Error::io(syncError);
        });
    } catch (...) {
        ::close(descriptor);
        ::unlink(destination.c_str());
        throw;
    }
    ::close(descriptor);
    return count;
}

} // namespace UnderstandingEngine
