#include "UnderstandingEngine/Periodic/PeriodicMemoryReader.hpp"

#include <string>
#include <unordered_set>

#include "Platform/Error.hpp"
#include "UnderstandingEngine/Periodic/HourlyMemoryReading.hpp"

namespace UnderstandingEngine {

namespace {

bool touches(const HourlyMemoryRecord& record, const PeriodicMemoryPeriod& period) {
    return record.hourStart.addingSeconds(PeriodicMemoryCalendar::hourSeconds) > period.start;
}

} // namespace

std::vector<HourlyMemoryRecord> PeriodicMemoryReader::records(const PeriodicMemoryPeriod& period,
                                                              HourlyMemoryReading& store, std::int64_t pageSize,
                                                              std::int64_t maximumPages,
                                                              const std::stop_token& stop) {
    if (!period.isFinite() || period.end < period.start || pageSize < 1 || maximumPages < 1) {
        throw PeriodicMemoryError(PeriodicMemoryError::Case::invalidPeriod);
    }
    // An hour that begins before the period and reaches into it is found too.
    const auto lower = period.start.addingSeconds(-PeriodicMemoryCalendar::hourSeconds);
    auto upper = period.end;
    std::unordered_set<std::string> seen;
    std::vector<HourlyMemoryRecord> collected;
    std::int64_t pages = 0;
    Platform::throwIfCancelled(stop);
    while (true) {
        auto page = store.hours(lower, upper, false, pageSize, 0);
        const auto count = static_cast<std::int64_t>(page.size());
        const auto oldest = page.empty() ? upper : page.back().hourStart;
        for (auto& record : page) {
            if (seen.insert(record.versionID).second) collected.push_back(std::move(record));
        }
        if (count < pageSize) break;
        if (!(oldest < upper)) break;
        upper = oldest;
        Platform::throwIfCancelled(stop);
        if (++pages >= maximumPages) {
            // The page limit is reached; refuse only when the span still holds an older record of
            // the period, so that records filling the last page exactly are read completely. The
            // latest remaining row is enough: only the hour ending at the start lies outside.
            const auto rest = store.hours(lower, upper, false, 1, 0);
            if (!rest.empty() && touches(rest.front(), period)) {
                throw PeriodicMemoryError(PeriodicMemoryError::Case::incompleteRead);
            }
            break;
        }
    }
    std::vector<HourlyMemoryRecord> result;
    result.reserve(collected.size());
    for (auto& record : collected) {
        if (touches(record, period)) result.push_back(std::move(record));
    }
    return result;
}

} // namespace UnderstandingEngine
