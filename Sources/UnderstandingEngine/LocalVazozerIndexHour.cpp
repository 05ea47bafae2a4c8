#include "UnderstandingEngine/LocalVazozerIndex.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include "Platform/Crypto.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/HourlyMemoryInputError.hpp"
#include "UnderstandingEngine/LocalVazozerIndexSQL.hpp"

// Reading one closed UTC hour: its events, the carry-in running when it began, the event that
// followed it, each distinct snapshot's payload (verified against its key) and its ledger rows,
// all inside one read transaction.

namespace UnderstandingEngine {

using namespace IndexSQL;

struct LocalVazozerIndex::HourlyRow {
    LocalVazozerEntry entry;
    std::optional<double> firstSeen;
};

namespace {

using InputError = HourlyMemoryInputError;

struct CachedContent {
    VazozerCore::VazozerSource source;
    std::optional<std::string> version;
    std::optional<bool> complete;
};

using TimeKey = std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>;

bool isContentStatus(VazozerCore::VazozerStatus status) {
    return status == VazozerCore::VazozerStatus::captured || status == VazozerCore::VazozerStatus::unchanged;
}

} // namespace

std::vector<LocalVazozerIndex::HourlyRow> LocalVazozerIndex::hourlyRows(const std::string& condition,
                                                                        const std::string& order,
                                                                        std::vector<Value> values, std::int64_t limit) {
    values.push_back(Value::real(static_cast<double>(limit)));
    auto statement = prepare("SELECT e.event_id, e.timestamp, e.status, e.snapshot_key, e.snapshot_record_id, "
                             "e.snapshot_timestamp, s.first_seen\n"
                             "FROM events e LEFT JOIN snapshots s INDEXED BY snapshots_hourly_metadata "
                             "USING(snapshot_key) WHERE " +
                                 condition + "\nORDER BY " + order + " LIMIT ?",
                             values);
    std::vector<HourlyRow> rows;
    while (step(statement)) {
        HourlyRow row;
        row.entry.id = uuid(statement, 0);
        const auto timestamp = real(statement, 1);
        if (!timestamp || !std::isfinite(*timestamp)) corrupt();
        row.entry.timestamp = Platform::Date{*timestamp};
        const auto status = text(statement, 2);
        const auto parsed = status ? VazozerCore::parseVazozerStatus(*status) : std::nullopt;
        if (!parsed) corrupt();
        row.entry.status = *parsed;
        row.entry.snapshotKey = text(statement, 3);
        if (const auto record = text(statement, 4)) {
            const auto id = Platform::UUID::parse(*record);
            if (!id) corrupt();
            row.entry.snapshotRecordID = id;
        }
        if (const auto time = real(statement, 5)) {
            if (!std::isfinite(*time)) corrupt();
            row.entry.snapshotTimestamp = Platform::Date{*time};
        }
        if (const auto first = real(statement, 6)) {
            if (!std::isfinite(*first)) corrupt();
            row.firstSeen = first;
        }
        if (row.entry.snapshotKey &&
            (!isContentStatus(row.entry.status) || !row.entry.snapshotRecordID || !row.firstSeen)) {
            corrupt();
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

HourlyMemoryInput LocalVazozerIndex::hourlyInput(Platform::Date hourStart, const HourlyMemoryLimits& limits) {
    const double start = hourStart.secondsSince1970;
    const double end = start + 3600.0;
    if (!std::isfinite(start) || !std::isfinite(end) || std::fmod(start, 3600.0) != 0 || !(start < end)) {
        throw InputError(InputError::Case::invalidHour);
    }
    if (limits.maximumEvents < 0 || limits.maximumEvents > std::numeric_limits<std::int64_t>::max() - 3 ||
        limits.maximumPayloadBytes < 1 || limits.maximumPreparedBytes < 1) {
        throw InputError(InputError::Case::invalidLimits);
    }
    if (isReplacingAll_ || !inAutocommit()) invalidContext();
    execute("BEGIN");
    try {
        auto input = readHour(hourStart, start, end, limits);
        execute("COMMIT");
        return input;
    } catch (...) {
        try {
            execute("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
}

HourlyMemoryInput LocalVazozerIndex::readHour(Platform::Date hour, double start, double end,
                                              const HourlyMemoryLimits& limits) {
    static const std::string forward = "e.timestamp, (e.snapshot_key IS NULL), e.event_id";
    const auto events = hourlyRows("e.timestamp >= ? AND e.timestamp < ?", forward,
                                   {Value::real(start), Value::real(end)}, limits.maximumEvents + 1);
    if (static_cast<std::int64_t>(events.size()) > limits.maximumEvents) {
        throw InputError::limitExceeded(InputError::Resource::events, limits.maximumEvents,
                                        static_cast<std::int64_t>(events.size()));
    }
    std::optional<HourlyRow> carryIn;
    if (!events.empty() && events.front().entry.timestamp.secondsSince1970 > start) {
        auto candidates = hourlyRows("e.timestamp >= ? AND e.timestamp < ?",
                                     "e.timestamp DESC, (e.snapshot_key IS NULL) DESC, e.event_id DESC",
                                     {Value::real(start - 60.0), Value::real(start)}, 1);
        if (!candidates.empty()) carryIn = std::move(candidates.front());
    }
    std::optional<HourlyRow> following;
    if (!events.empty() && events.back().entry.snapshotKey &&
        events.back().entry.timestamp.secondsSince1970 >= end - 60.0) {
        auto candidates = hourlyRows("e.timestamp >= ? AND e.timestamp <= ?", forward,
                                     {Value::real(end), Value::real(end + 60.0)}, 1);
        if (!candidates.empty() && candidates.front().entry.timestamp.secondsSince1970 -
                                           events.back().entry.timestamp.secondsSince1970 <=
                                       60.0) {
            following = std::move(candidates.front());
        }
    }
    if (carryIn) {
        const double first = events.front().entry.timestamp.secondsSince1970;
        const double at = carryIn->entry.timestamp.secondsSince1970;
        const bool kept = carryIn->entry.snapshotKey && first - at >= 0 && first - at <= 60 &&
                          std::min(first, end) - std::max(at, start) > 0;
        if (!kept) carryIn.reset();
    }

    HourlyMemoryInput::Builder builder;
    std::unordered_map<std::string, CachedContent> cache;
    std::int64_t payloadBytes = 0;

    const auto duration = [&](const HourlyRow& row, const HourlyRow* next) {
        if (!row.entry.snapshotKey || !next) return 0.0;
        const double t = row.entry.timestamp.secondsSince1970;
        const double n = next->entry.timestamp.secondsSince1970;
        const double gap = n - t;
        if (!(gap >= 0 && gap <= 60)) return 0.0;
        const double seconds = std::min(n, end) - std::max(t, start);
        return seconds < 0 ? 0.0 : seconds;
    };

    const auto materialize = [&](const HourlyRow& row, const HourlyRow* next) {
        HourlyMemoryIndexedEvent indexed;
        indexed.entry = LocalVazozerEntry{.id = row.entry.id,
                                          .timestamp = row.entry.timestamp,
                                          .status = row.entry.status,
                                          .snapshotKey = row.entry.snapshotKey,
                                          .snapshotRecordID = row.entry.snapshotRecordID,
                                          .snapshotTimestamp = row.entry.snapshotTimestamp};
        if (row.entry.snapshotKey) {
            const auto& key = *row.entry.snapshotKey;
            if (!cache.contains(key)) {
                std::optional<std::int64_t> length;
                bool found = false;
                {
                    auto statement = prepare("SELECT length(payload) FROM snapshots WHERE snapshot_key = ?",
                                             {Value::text(key)});
                    while (step(statement)) {
                        found = true;
                        length = integer(statement, 0).value_or(0);
                    }
                }
                if (!found || *length < 0) corrupt();
                if (*length > limits.maximumPayloadBytes - payloadBytes) {
                    std::int64_t actual = 0;
                    if (__builtin_add_overflow(payloadBytes, *length, &actual)) {
                        actual = std::numeric_limits<std::int64_t>::max();
                    }
                    throw InputError::limitExceeded(InputError::Resource::payloadBytes, limits.maximumPayloadBytes,
                                                    actual);
                }
                payloadBytes += *length;
                std::optional<std::string> payload;
                std::optional<std::string> version;
                bool read = false;
                {
                    auto statement = prepare("SELECT payload, body_version FROM snapshots WHERE snapshot_key = ?",
                                             {Value::text(key)});
                    while (step(statement)) {
                        read = true;
                        payload = statement->getColumn(0).isBlob() ? bytes(statement, 0) : std::nullopt;
                        version = text(statement, 1);
                    }
                }
                if (read) {
                    if (!payload || static_cast<std::int64_t>(payload->size()) != *length ||
                        Platform::sha256Hex(*payload) != key) {
                        corrupt();
                    }
                    LocalVazozerContent content;
                    try {
                        content = decodeLocalVazozerPayload(*payload);
                    } catch (const Platform::Error&) {
                        corrupt();
                    }
                    cache.emplace(key, CachedContent{content.source, version, content.isComplete});
                    indexed.content = std::move(content);
                }
            }
            const auto cached = cache.find(key);
            if (cached == cache.end()) corrupt();
            indexed.entry.app = cached->second.source.appName;
            indexed.entry.domain = localVazozerDomain(cached->second.source.documentURL);
            indexed.entry.title = cached->second.source.windowTitle;
            indexed.entry.bodyVersion = cached->second.version;
        }
        indexed.observedSeconds = duration(row, next);
        if (indexed.observedSeconds > 0 && next) indexed.vuvoEventID = next->entry.id;
        indexed.firstSeen = row.firstSeen;
        return indexed;
    };

    std::optional<HourlyMemoryEvent> carryInEvent;
    std::optional<HourlyMemoryIndexedEvent> carryInIndexed;
    if (carryIn) {
        carryInIndexed = materialize(*carryIn, &events.front());
        carryInEvent = builder.append(*carryInIndexed);
    }

    std::vector<HourlyMemoryEvent> hourEvents;
    std::vector<std::pair<LocalVazozerEntry, double>> observed;
    std::vector<HourlyMemoryDiagnostic> diagnostics;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& row = events[i];
        const HourlyRow* next = i + 1 < events.size() ? &events[i + 1] : (following ? &*following : nullptr);
        auto indexed = materialize(row, next);
        hourEvents.push_back(builder.append(indexed));
        observed.emplace_back(indexed.entry, indexed.observedSeconds);
        const auto eventID = row.entry.id;
        if (row.entry.snapshotKey) {
            const auto cached = cache.find(*row.entry.snapshotKey);
            if (cached != cache.end() && cached->second.complete && !*cached->second.complete) {
                diagnostics.push_back({HourlyMemoryDiagnostic::Code::incompleteSnapshot, eventID});
            }
            if (!row.entry.snapshotTimestamp) {
                diagnostics.push_back({HourlyMemoryDiagnostic::Code::unknownSnapshotTime, eventID});
            }
            if (!next) {
                diagnostics.push_back({HourlyMemoryDiagnostic::Code::noFollowingObservation, eventID});
            } else if (next->entry.timestamp.secondsSince1970 - row.entry.timestamp.secondsSince1970 > 60) {
                diagnostics.push_back({HourlyMemoryDiagnostic::Code::longGap, eventID});
            }
        } else if (isContentStatus(row.entry.status)) {
            diagnostics.push_back({HourlyMemoryDiagnostic::Code::unresolvedSource, eventID});
        }
    }
    if (events.empty()) diagnostics = {HourlyMemoryDiagnostic{HourlyMemoryDiagnostic::Code::noEvents, std::nullopt}};
    if (carryIn && !carryIn->entry.snapshotTimestamp) {
        diagnostics.push_back({HourlyMemoryDiagnostic::Code::unknownSnapshotTime, carryIn->entry.id});
    }

    std::vector<LocalTimeEntry> ledger;
    {
        auto statement = prepare(
            "SELECT hour, app, domain, title, seconds FROM time_ledger WHERE hour = ? ORDER BY app, domain, title LIMIT ?",
            {Value::real(start), Value::real(static_cast<double>(limits.maximumEvents) + 2)});
        while (step(statement)) {
            ledger.push_back(LocalTimeEntry{.hour = hour,
                                            .app = text(statement, 1).value_or(""),
                                            .domain = text(statement, 2),
                                            .title = text(statement, 3),
                                            .seconds = real(statement, 4).value_or(0)});
        }
    }

    // The ledger must agree with the events' observed seconds, per application, domain and title.
    {
        const auto mismatch = [] { return InputError(InputError::Case::timeLedgerMismatch); };
        std::map<TimeKey, double> fromEvents;
        const auto add = [&](const LocalVazozerEntry& entry, double seconds) {
            if (!(seconds > 0)) return;
            if (!entry.app) throw mismatch();
            fromEvents[TimeKey{*entry.app, entry.domain, entry.title}] += seconds;
        };
        if (carryInIndexed) add(carryInIndexed->entry, carryInIndexed->observedSeconds);
        for (const auto& [entry, seconds] : observed) add(entry, seconds);
        std::map<TimeKey, double> fromLedger;
        for (const auto& row : ledger) {
            if (!std::isfinite(row.seconds) || !(row.seconds > 0)) throw mismatch();
            fromLedger[TimeKey{row.app, row.domain, row.title}] += row.seconds;
        }
        if (ledger.size() > events.size() + 1 || fromEvents.size() != fromLedger.size()) throw mismatch();
        for (const auto& [key, seconds] : fromEvents) {
            const auto other = fromLedger.find(key);
            if (other == fromLedger.end() || std::fabs(other->second - seconds) > 1e-6) throw mismatch();
        }
    }

    std::optional<HourlyMemoryBoundary> followingEvent;
    if (following) {
        followingEvent = HourlyMemoryBoundary{following->entry.id, following->entry.timestamp, following->entry.status};
    }
    HourlyMemoryInput input{.version = std::string(HourlyMemoryInput::contractVersion),
                            .hourStart = hour,
                            .hourEnd = hour.addingSeconds(3600),
                            .texts = builder.texts(),
                            .snapshots = builder.snapshots(),
                            .events = std::move(hourEvents),
                            .carryIn = carryInEvent,
                            .followingEvent = followingEvent,
                            .timeLedger = std::move(ledger),
                            .diagnostics = std::move(diagnostics)};
    (void)input.prepare(limits.maximumPreparedBytes);
    return input;
}

} // namespace UnderstandingEngine
