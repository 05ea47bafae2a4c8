#include "UnderstandingEngine/LocalVazozerIndex.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "UnderstandingEngine/LocalVazozerIndexSQL.hpp"

// The time ledger: the time between two consecutive events at most 60 s apart is credited to what
// the earlier one showed, split at UTC hour boundaries. A write recomputes only the hours it can
// have changed: the hour of each event time it wrote or removed and both neighbours, since no
// credited interval is longer than 60 s. A write that only added events after all the others adds
// the new intervals to the stored seconds, in the order a recomputation would add them, so the
// result is the same to the bit. A full replacement recomputes everything.

namespace UnderstandingEngine {

using namespace IndexSQL;

namespace {

// Texts held as bytes: keys are equal only when byte for byte equal.
struct TimeKey {
    double hour = 0;
    std::string app;
    std::optional<std::string> domain;
    std::optional<std::string> title;

    bool operator<(const TimeKey& other) const {
        return std::tie(hour, app, domain, title) < std::tie(other.hour, other.app, other.domain, other.title);
    }
};

struct TimelineEvent {
    double time = 0;
    std::optional<std::string> app;
    std::optional<std::string> domain;
    std::optional<std::string> title;
};

// Walks events in ledger order and adds their credited seconds to `ledger`.
void walk(SQLite::Statement& statement, std::map<TimeKey, double>& ledger) {
    std::optional<TimelineEvent> previous;
    while (step(statement)) {
        TimelineEvent current{real(statement, 0).value_or(0), bytes(statement, 1), bytes(statement, 2),
                              bytes(statement, 3)};
        const double t = current.time;
        if (previous && previous->app && t - previous->time > 0 && t - previous->time <= 60) {
            double s = previous->time;
            while (true) {
                const double h = hourOf(s);
                const double e = std::min(h + 3600.0, t);
                ledger[TimeKey{h, *previous->app, previous->domain, previous->title}] += e - s;
                if (h + 3600.0 < t) s = h + 3600.0;
                else break;
            }
        }
        previous = std::move(current);
    }
}

const std::string eventsQuery = "SELECT events.timestamp, snapshots.app, snapshots.domain, snapshots.title\n"
                                "FROM events LEFT JOIN snapshots INDEXED BY snapshots_time_metadata USING(snapshot_key)\n";
const std::string eventsOrder = "ORDER BY events.timestamp, (events.snapshot_key IS NULL), events.event_id";

using Value = LocalVazozerIndex::Value;

std::vector<Value> boundKey(const TimeKey& key) {
    return {Value::real(key.hour), Value::text(key.app), Value::optionalText(key.domain), Value::optionalText(key.title)};
}

} // namespace

// Replaces the key's rows (`stored`: it has some) by one with `seconds`, or by none.
void LocalVazozerIndex::writeTimeRow(const std::vector<Value>& key, bool stored, std::optional<double> seconds) {
    if (stored) execute("DELETE FROM time_ledger WHERE hour=? AND app=? AND domain IS ? AND title IS ?", key);
    if (!seconds) return;
    auto values = key;
    values.push_back(Value::real(*seconds));
    execute("INSERT INTO time_ledger(hour, app, domain, title, seconds) VALUES (?, ?, ?, ?, ?)", values);
}

// The events from the latest earlier one on, walked over the stored seconds of their hours.
// False when a key has more than one row, which only a recomputation repairs.
bool LocalVazozerIndex::appendTime() {
    std::map<TimeKey, double> ledger;
    std::map<TimeKey, double> stored;
    {
        auto statement = prepare("SELECT hour, app, domain, title, seconds FROM time_ledger WHERE hour >= ?",
                                 {Value::real(hourOf(*appendedAfter_))});
        while (step(statement)) {
            TimeKey key{real(statement, 0).value_or(0), bytes(statement, 1).value_or(""), bytes(statement, 2), bytes(statement, 3)};
            const double seconds = real(statement, 4).value_or(0);
            if (!stored.emplace(key, seconds).second) return false;
            ledger.emplace(std::move(key), seconds);
        }
    }
    {
        auto statement = prepare(eventsQuery + "WHERE events.timestamp >= ?\n" + eventsOrder, {Value::real(*appendedAfter_)});
        walk(statement, ledger);
    }
    for (const auto& [key, seconds] : ledger) {
        const auto before = stored.find(key);
        if (before != stored.end() && before->second == seconds) continue;
        writeTimeRow(boundKey(key), before != stored.end(), seconds);
    }
    return true;
}

void LocalVazozerIndex::recomputeTime() {
    // Ranges of consecutive hours [first, last] to recompute; none means every hour.
    std::vector<std::pair<double, double>> ranges;
    const bool everything = isReplacingAll_;
    if (!everything && onlyAppends_ && appendedAfter_ && appendTime()) return;
    if (!everything) {
        for (const double hour : touchedHours_) {
            if (!ranges.empty() && ranges.back().second + 3600.0 == hour) ranges.back().second = hour;
            else ranges.emplace_back(hour, hour);
        }
        if (ranges.empty()) return;
    } else {
        ranges.emplace_back(0, 0);
    }

    for (const auto& range : ranges) {
        const double first = range.first;
        const double last = range.second;
        std::map<TimeKey, double> computed;
        {
            // Events just outside the range only supply the predecessor of its first credited interval.
            auto statement = everything ? prepare(eventsQuery + eventsOrder, {})
                                        : prepare(eventsQuery + "WHERE events.timestamp >= ? AND events.timestamp < ?\n" +
                                                      eventsOrder,
                                                  {Value::real(first - 120.0), Value::real(last + 3600.0 + 120.0)});
            walk(statement, computed);
        }
        if (!everything) {
            std::erase_if(computed, [&](const auto& item) {
                return item.first.hour < first || item.first.hour > last;
            });
        }

        std::map<TimeKey, std::pair<double, int>> stored;
        {
            auto statement = everything ? prepare("SELECT hour, app, domain, title, seconds FROM time_ledger", {})
                                        : prepare("SELECT hour, app, domain, title, seconds FROM time_ledger WHERE "
                                                  "hour >= ? AND hour <= ?",
                                                  {Value::real(first), Value::real(last)});
            while (step(statement)) {
                TimeKey key{real(statement, 0).value_or(0), bytes(statement, 1).value_or(""), bytes(statement, 2),
                            bytes(statement, 3)};
                auto& slot = stored[key];
                slot.first += real(statement, 4).value_or(0);
                slot.second += 1;
            }
        }

        std::vector<TimeKey> keys;
        for (const auto& item : computed) keys.push_back(item.first);
        for (const auto& item : stored) {
            if (!computed.contains(item.first)) keys.push_back(item.first);
        }
        for (const auto& key : keys) {
            const auto computedSeconds = computed.find(key);
            const auto storedRows = stored.find(key);
            if (storedRows != stored.end() && computedSeconds != computed.end() && storedRows->second.second == 1 &&
                storedRows->second.first == computedSeconds->second) {
                continue;
            }
            writeTimeRow(boundKey(key), storedRows != stored.end(),
                         computedSeconds != computed.end() ? std::optional(computedSeconds->second) : std::nullopt);
        }
    }
}

LocalVazozerIndexSummary LocalVazozerIndex::summary() {
    LocalVazozerIndexSummary result;
    result.snapshots = count("SELECT count(*) FROM snapshots");
    result.visits = count("SELECT count(*) FROM events WHERE snapshot_key IS NOT NULL");
    auto statement = prepare("SELECT coalesce(sum(seconds), 0) FROM time_ledger", {});
    while (step(statement)) result.seconds = real(statement, 0).value_or(0);
    return result;
}

std::vector<LocalTimeEntry> LocalVazozerIndex::timeLedger() {
    auto statement =
        prepare("SELECT hour, app, domain, title, seconds FROM time_ledger ORDER BY hour, app, domain, title", {});
    std::vector<LocalTimeEntry> result;
    while (step(statement)) {
        result.push_back(LocalTimeEntry{.hour = Platform::Date{real(statement, 0).value_or(0)},
                                        .app = text(statement, 1).value_or(""),
                                        .domain = text(statement, 2),
                                        .title = text(statement, 3),
                                        .seconds = real(statement, 4).value_or(0)});
    }
    return result;
}

} // namespace UnderstandingEngine
