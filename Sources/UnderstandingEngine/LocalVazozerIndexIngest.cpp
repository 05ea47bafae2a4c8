#include "UnderstandingEngine/LocalVazozerIndex.hpp"

#include <cmath>
#include <unordered_set>

#include "Platform/Crypto.hpp"
#include "Platform/Error.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/LocalVazozerIndexSQL.hpp"

// Writing contexts: one event row per observation, one snapshot row and one full-text row per
// distinct payload. Snapshot rows are repaired once per transaction, for the touched keys only.

namespace UnderstandingEngine {

using namespace IndexSQL;
using UnderstandingCore::ContextObservation;
using UnderstandingCore::SessionContext;

namespace {

bool hasSnapshot(const ContextObservation& observation) {
    return (observation.status == VazozerCore::VazozerStatus::captured ||
            observation.status == VazozerCore::VazozerStatus::unchanged) &&
           observation.source && observation.snapshotRecordID;
}

// Evidence ids are matched byte for byte; a repeated id is refused.
std::optional<std::unordered_map<std::string, const UnderstandingCore::ContextEvidence*>> evidenceMap(
    const SessionContext& context) {
    std::unordered_map<std::string, const UnderstandingCore::ContextEvidence*> map;
    for (const auto& evidence : context.evidence) {
        if (!map.emplace(evidence.id, &evidence).second) return std::nullopt;
    }
    return map;
}

LocalVazozerContent buildContent(const ContextObservation& observation, const VazozerCore::VazozerSource& source,
                                 const std::unordered_map<std::string, const UnderstandingCore::ContextEvidence*>& map) {
    LocalVazozerContent content{.source = source,
                                .isComplete = observation.isComplete,
                                .hasAmbiguousTerminalIdentity = observation.hasAmbiguousTerminalIdentity};
    std::unordered_map<std::string, std::vector<std::int64_t>> positions;
    for (const auto& reference : observation.evidence) {
        const auto found = map.find(reference.evidenceID);
        if (found == map.end()) invalidContext();
        const auto& evidence = *found->second;
        positions[reference.evidenceID].push_back(static_cast<std::int64_t>(content.blocks.size()));
        content.blocks.push_back(LocalVazozerBlock{.blockIDs = reference.blockIDs,
                                                   .text = evidence.text,
                                                   .kind = evidence.kind,
                                                   .role = evidence.role,
                                                   .attribute = evidence.attribute,
                                                   .visibility = reference.visibility,
                                                   .isFocused = reference.isFocused});
    }
    const auto link = [&](const std::string& id) {
        const auto found = map.find(id);
        if (found == map.end()) invalidContext();
        LocalVazozerEvidenceLink result;
        if (const auto blocks = positions.find(id); blocks != positions.end()) result.blockIndices = blocks->second;
        if (result.blockIndices.empty()) {
            const auto& evidence = *found->second;
            result.auxiliary = LocalVazozerAuxiliaryEvidence{
                .text = evidence.text, .kind = evidence.kind, .role = evidence.role, .attribute = evidence.attribute};
        }
        return result;
    };
    const auto identity = [&](const UnderstandingCore::ContextTerminalIdentity& terminal) {
        return LocalVazozerTerminalIdentity{.number = terminal.number, .descriptor = link(terminal.descriptorEvidenceID)};
    };
    if (observation.focusedTerminal) content.focusedTerminal = identity(*observation.focusedTerminal);
    for (const auto& region : observation.terminalRegions) {
        LocalVazozerTerminalRegion converted{.id = region.id, .supplementaryRepeatsRows = region.supplementaryRepeatsRows};
        if (region.identity) converted.identity = identity(*region.identity);
        for (const auto& id : region.rowEvidenceIDs) converted.rows.push_back(link(id));
        for (const auto& id : region.supplementaryEvidenceIDs) converted.supplementary.push_back(link(id));
        content.terminalRegions.push_back(std::move(converted));
    }
    return content;
}

} // namespace

std::string LocalVazozerIndex::searchText(const LocalVazozerContent& content) {
    std::vector<std::string_view> parts;
    for (const auto& block : content.blocks) parts.push_back(block.text);
    std::unordered_set<std::string_view> auxiliaries;
    const auto add = [&](const LocalVazozerEvidenceLink& link) {
        if (link.auxiliary && auxiliaries.insert(link.auxiliary->text).second) parts.push_back(link.auxiliary->text);
    };
    if (content.focusedTerminal) add(content.focusedTerminal->descriptor);
    for (const auto& region : content.terminalRegions) {
        if (region.identity) add(region.identity->descriptor);
        for (const auto& row : region.rows) add(row);
        for (const auto& extra : region.supplementary) add(extra);
    }
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += '\n';
        text += parts[i];
    }
    return text;
}

std::pair<std::string, std::string> LocalVazozerIndex::encodedSnapshot(const ContextObservation& observation,
                                                                       const VazozerCore::VazozerSource& source,
                                                                       const EvidenceMap& evidence) {
    auto payload = encodeLocalVazozerPayload(buildContent(observation, source, evidence));
    auto key = Platform::sha256Hex(payload);
    return {std::move(key), std::move(payload)};
}

void LocalVazozerIndex::noteTouchedTime(double timestamp) {
    if (!std::isfinite(timestamp)) return;
    const double hour = hourOf(timestamp);
    touchedHours_.insert({hour - 3600.0, hour, hour + 3600.0});
}

void LocalVazozerIndex::ingestBody(const SessionContext& context, const std::optional<std::string>& bodyVersion) {
    const auto map = evidenceMap(context);
    if (!map) invalidContext();
    bool contentChanges = false;
    std::unordered_set<std::string> seenIDs;
    std::unordered_set<std::string> searchWritten;
    for (const auto& observation : context.observations) {
        const double timestamp = observation.timestamp.secondsSince1970;
        if (!std::isfinite(timestamp)) invalidContext();
        const auto id = observation.id.uuidString();
        if (!seenIDs.insert(id).second) invalidContext();
        {
            auto previous = prepare("SELECT snapshot_key, timestamp FROM events WHERE event_id=?", {Value::text(id)});
            while (step(previous)) {
                if (auto key = text(previous, 0)) touchedSnapshots_.insert(std::move(*key));
                if (const auto time = real(previous, 1)) noteTouchedTime(*time);
                onlyAppends_ = false;
            }
        }
        noteTouchedTime(timestamp);
        if (appendedAfter_ && !(timestamp > *appendedAfter_)) onlyAppends_ = false;

        Value key = Value::null();
        Value recordID = Value::null();
        Value snapshotTime = Value::null();
        if (hasSnapshot(observation)) {
            const auto content = buildContent(observation, *observation.source, *map);
            const auto payload = encodeLocalVazozerPayload(content);
            const auto snapshotKey = Platform::sha256Hex(payload);
            touchedSnapshots_.insert(snapshotKey);
            if (!isReplacingAll_ && bodyVersion &&
                count("SELECT 1 FROM snapshots WHERE snapshot_key=? AND body_version IS NOT ? LIMIT 1",
                      {Value::text(snapshotKey), Value::text(*bodyVersion)}) != 0) {
                contentChanges = true;
            }
            execute("INSERT INTO snapshots(snapshot_key, payload, app, domain, title, first_seen, last_seen, "
                    "sighting_count, body_version)\n"
                    "VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?)\n"
                    "ON CONFLICT(snapshot_key) DO UPDATE SET body_version = excluded.body_version\n"
                    "WHERE excluded.body_version IS NOT NULL AND snapshots.body_version IS NOT excluded.body_version",
                    {Value::text(snapshotKey), Value::blob(payload), Value::text(observation.source->appName),
                     Value::optionalText(localVazozerDomain(observation.source->documentURL)),
                     Value::optionalText(observation.source->windowTitle), Value::real(timestamp),
                     Value::real(timestamp), Value::optionalText(bodyVersion)});
            if (searchWritten.insert(snapshotKey).second) pendingSearchRows_.emplace_back(snapshotKey, searchText(content));
            if (observation.snapshotTimestamp) {
                if (!observation.snapshotTimestamp->isFinite()) invalidContext();
                snapshotTime = Value::real(observation.snapshotTimestamp->secondsSince1970);
            }
            key = Value::text(snapshotKey);
            recordID = Value::text(observation.snapshotRecordID->uuidString());
        }
        const std::vector<Value> row{Value::text(id), Value::real(timestamp),
                                     Value::text(std::string(VazozerCore::toString(observation.status))), key,
                                     recordID, snapshotTime};
        if (!isReplacingAll_ && count("SELECT 1 FROM events WHERE event_id=? AND\n"
                                      "    (timestamp IS NOT ? OR status IS NOT ? OR snapshot_key IS NOT ?\n"
                                      "     OR snapshot_record_id IS NOT ? OR snapshot_timestamp IS NOT ?) LIMIT 1",
                                      row) != 0) {
            contentChanges = true;
        }
        execute("INSERT INTO events(event_id, timestamp, status, snapshot_key, snapshot_record_id, snapshot_timestamp)\n"
                "VALUES (?, ?, ?, ?, ?, ?)\n"
                "ON CONFLICT(event_id) DO UPDATE SET timestamp = excluded.timestamp, status = excluded.status,\n"
                "    snapshot_key = excluded.snapshot_key, snapshot_record_id = excluded.snapshot_record_id,\n"
                "    snapshot_timestamp = excluded.snapshot_timestamp\n"
                "WHERE events.timestamp IS NOT excluded.timestamp OR events.status IS NOT excluded.status\n"
                "   OR events.snapshot_key IS NOT excluded.snapshot_key\n"
                "   OR events.snapshot_record_id IS NOT excluded.snapshot_record_id\n"
                "   OR events.snapshot_timestamp IS NOT excluded.snapshot_timestamp",
                row);
    }
    if (contentChanges) rotateContentGeneration();
}

void LocalVazozerIndex::ingest(const SessionContext& context, const std::optional<std::string>& bodyVersion,
                               std::stop_token stop) {
    if (!isReplacingAll_ && !isApplyingIncremental_) {
        ingestionTransaction([&] { ingestBody(context, bodyVersion); });
        return;
    }
    // Inside a batch the first failure sticks, so the batch fails even if its body swallowed it.
    if (replacementError_) std::rethrow_exception(replacementError_);
    try {
        Platform::throwIfCancelled(stop);
        ingestBody(context, bodyVersion);
    } catch (...) {
        replacementError_ = std::current_exception();
        throw;
    }
}

void LocalVazozerIndex::startBatch() {
    touchedSnapshots_.clear();
    pendingSearchRows_.clear();
    touchedHours_.clear();
    deletedSearchRows_ = false;
    onlyAppends_ = !isReplacingAll_;
    appendedAfter_.reset();
    if (!onlyAppends_) return;
    auto latest = prepare("SELECT max(timestamp) FROM events", {});
    while (step(latest)) appendedAfter_ = real(latest, 0);
}

void LocalVazozerIndex::endBatch() {
    touchedSnapshots_.clear();
    pendingSearchRows_.clear();
    touchedHours_.clear();
    onlyAppends_ = false;
    appendedAfter_.reset();
}

void LocalVazozerIndex::ingestionTransaction(const std::function<void()>& body) {
    transaction([&] {
        startBatch();
        try {
            body();
            finalizeIngestion();
        } catch (...) {
            endBatch();
            throw;
        }
        endBatch();
    });
}

// Full-text rows are written together at the end of the batch, each by a one-row INSERT … VALUES:
// FTS5 flushes its pending terms into a new segment whenever a statement opens a statement
// journal (an INSERT … SELECT does, and so do the other writes of a batch), so interleaving them
// would leave one tiny segment per row. A snapshot that already has its row keeps it.
void LocalVazozerIndex::writePendingSearchRows() {
    for (const auto& [key, text] : pendingSearchRows_) {
        std::optional<std::vector<Value>> row;
        {
            auto statement = prepare("SELECT snapshot_rowid, snapshot_key, app, domain, title FROM snapshots\n"
                                     "WHERE snapshot_key = ? AND NOT EXISTS (\n"
                                     "    SELECT 1 FROM snapshot_search WHERE rowid = snapshots.snapshot_rowid)",
                                     {Value::text(key)});
            while (step(statement)) {
                row = std::vector<Value>{Value::real(static_cast<double>(IndexSQL::integer(statement, 0).value_or(0))),
                                         Value::optionalText(IndexSQL::text(statement, 1)), Value::text(text),
                                         Value::optionalText(IndexSQL::text(statement, 2)),
                                         Value::optionalText(IndexSQL::text(statement, 3)),
                                         Value::optionalText(IndexSQL::text(statement, 4))};
            }
        }
        if (!row) continue;
        execute("INSERT INTO snapshot_search(rowid, snapshot_key, content, app, domain, title) VALUES (?, ?, ?, ?, ?, ?)",
                *row);
    }
    pendingSearchRows_.clear();
}

void LocalVazozerIndex::finalizeIngestion() {
    writePendingSearchRows();
    for (const auto& key : touchedSnapshots_) {
        const std::vector<Value> bound{Value::text(key)};
        const bool orphaned = count("SELECT count(*) FROM snapshots WHERE snapshot_key=? AND NOT EXISTS (\n"
                                    "    SELECT 1 FROM events WHERE events.snapshot_key=snapshots.snapshot_key)",
                                    bound) != 0;
        if (orphaned) {
            deletedSearchRows_ = true;
            execute("DELETE FROM snapshot_search WHERE rowid IN (\n"
                "    SELECT snapshot_rowid FROM snapshots WHERE snapshot_key=? AND NOT EXISTS (\n"
                "        SELECT 1 FROM events WHERE events.snapshot_key=snapshots.snapshot_key))",
                bound);
            execute("DELETE FROM snapshots WHERE snapshot_key=? AND NOT EXISTS (SELECT 1 FROM events WHERE "
                    "events.snapshot_key=snapshots.snapshot_key)",
                    bound);
            continue;
        }
        execute("UPDATE snapshots SET\n"
                "    first_seen=(SELECT min(timestamp) FROM events WHERE events.snapshot_key=snapshots.snapshot_key),\n"
                "    last_seen=(SELECT max(timestamp) FROM events WHERE events.snapshot_key=snapshots.snapshot_key),\n"
                "    sighting_count=(SELECT count(*) FROM events WHERE events.snapshot_key=snapshots.snapshot_key)\n"
                "WHERE snapshot_key=? AND (\n"
                "    first_seen IS NOT (SELECT min(timestamp) FROM events WHERE "
                "events.snapshot_key=snapshots.snapshot_key)\n"
                "    OR last_seen IS NOT (SELECT max(timestamp) FROM events WHERE "
                "events.snapshot_key=snapshots.snapshot_key)\n"
                "    OR sighting_count IS NOT (SELECT count(*) FROM events WHERE "
                "events.snapshot_key=snapshots.snapshot_key))",
                bound);
    }
    recomputeTime();
    eraseDeletedSearchText();
}

// Without FTS5's secure-delete option, deleted rows leave their tokens in older index segments
// until a merge; 'optimize' merges everything now, and secure_delete zeroes the freed pages.
void LocalVazozerIndex::eraseDeletedSearchText() {
    if (!deletedSearchRows_) return;
    execute("INSERT INTO snapshot_search(snapshot_search) VALUES('optimize')");
    deletedSearchRows_ = false;
}

void LocalVazozerIndex::applyIncremental(const std::unordered_set<Platform::UUID>& deleting,
                                         const std::optional<std::string>& resumeState,
                                         const std::function<void()>& body, std::stop_token stop) {
    if (isReplacingAll_ || isApplyingIncremental_) invalidContext();
    Platform::throwIfCancelled(stop);
    execute("BEGIN IMMEDIATE");
    const auto reset = [this] {
        isApplyingIncremental_ = false;
        replacementError_ = nullptr;
        endBatch();
    };
    try {
        isApplyingIncremental_ = true;
        startBatch();
        replacementError_ = nullptr;
        bool deleted = false;
        for (const auto& id : deleting) {
            const std::vector<Value> bound{Value::text(id.uuidString())};
            if (count("SELECT 1 FROM events WHERE event_id=? LIMIT 1", bound) == 0) continue;
            auto previous = prepare("SELECT snapshot_key, timestamp FROM events WHERE event_id=?", bound);
            while (step(previous)) {
                if (auto key = text(previous, 0)) touchedSnapshots_.insert(std::move(*key));
                if (const auto time = real(previous, 1)) noteTouchedTime(*time);
            }
            execute("DELETE FROM events WHERE event_id=?", bound);
            deleted = true;
            onlyAppends_ = false;
        }
        if (deleted) rotateContentGeneration();
        body();
        if (replacementError_) std::rethrow_exception(replacementError_);
        Platform::throwIfCancelled(stop);
        finalizeIngestion();
        if (resumeState) writeResumeState(*resumeState);
        else clearResumeState();
        reset();
        execute("COMMIT");
    } catch (...) {
        reset();
        try {
            execute("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
}

void LocalVazozerIndex::replaceAll(const std::optional<std::string>& resumeState, const std::function<void()>& body,
                                   std::stop_token stop) {
    if (isReplacingAll_) invalidContext();
    Platform::throwIfCancelled(stop);
    const auto reset = [this] {
        isReplacingAll_ = false;
        replacementError_ = nullptr;
        endBatch();
    };
    try {
        transaction([&] {
            isReplacingAll_ = true;
            startBatch();
            replacementError_ = nullptr;
            execute("CREATE TEMP TABLE previous_index_events AS SELECT e.*, s.body_version FROM events e LEFT JOIN "
                    "snapshots s USING(snapshot_key)");
            clearRows();
            body();
            if (replacementError_) std::rethrow_exception(replacementError_);
            Platform::throwIfCancelled(stop);
            finalizeIngestion();
            if (count("SELECT EXISTS(SELECT 1 FROM previous_index_events p\n"
                      "    LEFT JOIN events e ON e.event_id=p.event_id LEFT JOIN snapshots s ON "
                      "s.snapshot_key=e.snapshot_key\n"
                      "    WHERE e.event_id IS NULL OR p.timestamp IS NOT e.timestamp OR p.status IS NOT e.status\n"
                      "    OR p.snapshot_key IS NOT e.snapshot_key OR p.snapshot_record_id IS NOT "
                      "e.snapshot_record_id\n"
                      "    OR p.snapshot_timestamp IS NOT e.snapshot_timestamp OR p.body_version IS NOT "
                      "s.body_version)") == 1) {
                rotateContentGeneration();
            }
            execute("DROP TABLE previous_index_events");
            if (resumeState) writeResumeState(*resumeState);
            else clearResumeState();
            Platform::throwIfCancelled(stop);
        });
    } catch (...) {
        reset();
        throw;
    }
    reset();
}

bool LocalVazozerIndex::matchesPrepared(const SessionContext& context, const std::string& bodyVersion) {
    const auto map = evidenceMap(context);
    if (!map) return false;
    for (const auto& observation : context.observations) {
        const auto stored = storedEntry(observation.id);
        if (!stored) return false;
        if (stored->timestamp != observation.timestamp || stored->status != observation.status) return false;
        if (!hasSnapshot(observation)) {
            if (stored->snapshotKey) return false;
            continue;
        }
        const auto [key, payload] = encodedSnapshot(observation, *observation.source, *map);
        if (stored->snapshotRecordID != observation.snapshotRecordID ||
            stored->snapshotTimestamp != observation.snapshotTimestamp) {
            return false;
        }
        if (stored->bodyVersion != bodyVersion) return false;
        if (stored->snapshotKey != key) return false;
        std::optional<std::string> storedPayload;
        {
            auto statement = prepare("SELECT payload FROM snapshots WHERE snapshot_key=?", {Value::text(key)});
            while (step(statement)) storedPayload = bytes(statement, 0);
        }
        if (storedPayload != payload || stored->app != observation.source->appName ||
            stored->title != observation.source->windowTitle ||
            stored->domain != localVazozerDomain(observation.source->documentURL)) {
            corrupt();
        }
    }
    return true;
}

std::optional<LocalVazozerEntry> LocalVazozerIndex::storedEntry(const Platform::UUID& id) {
    auto statement = prepare(std::string("SELECT ") + entryColumns +
                                 " FROM events e LEFT JOIN snapshots s USING(snapshot_key) WHERE e.event_id=?",
                             {Value::text(id.uuidString())});
    std::optional<LocalVazozerEntry> result;
    while (step(statement)) result = entry(statement);
    return result;
}

} // namespace UnderstandingEngine
