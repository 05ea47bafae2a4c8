#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "Platform/UUID.hpp"
#include "UnderstandingEngine/HourlyMemoryStoreRecords.hpp"
#include "UnderstandingEngine/Periodic/PeriodicMemoryCalendar.hpp"

namespace UnderstandingEngine {

// One stored hour version placed in a period.
struct PeriodicMemoryHour {
    HourlyMemoryRecord record;
    // The hour reaches before the start or past the end of its day or of the period.
    bool overlapsBoundary = false;

    Platform::Date start() const { return record.hourStart; }
    Platform::Date end() const { return record.hourStart.addingSeconds(PeriodicMemoryCalendar::hourSeconds); }
    // A finished chronicle: the current state with a report. No clock involved.
    bool isCurrent() const { return record.state == HourlyMemoryState::current && record.report.has_value(); }

    bool operator==(const PeriodicMemoryHour&) const = default;
};

// The counts of one day or period.
struct PeriodicMemoryCoverage {
    std::int64_t slotCount = 0;
    std::int64_t currentHours = 0;
    std::int64_t pendingHours = 0;
    std::int64_t absentSlots = 0;
    std::int64_t overlappingHours = 0;
    std::int64_t eventCount = 0;
    std::int64_t revisitCount = 0;
    double observedSeconds = 0;
    std::int64_t claimCount = 0;
    std::int64_t humanAssertionCount = 0;

    PeriodicMemoryCoverage(std::int64_t slotCount, const std::vector<PeriodicMemoryHour>& hours);
    bool operator==(const PeriodicMemoryCoverage&) const = default;
};

struct PeriodicMemoryDay {
    PeriodicMemoryPeriod period; // the whole calendar day, not clipped
    std::vector<PeriodicMemoryHour> hours; // oldest first
    PeriodicMemoryCoverage coverage;

    bool operator==(const PeriodicMemoryDay&) const = default;
};

struct PeriodicMemorySummary {
    PeriodicMemoryPeriod period;
    std::vector<PeriodicMemoryDay> days;
    PeriodicMemoryCoverage coverage;

    // Every day's hours, in day order: oldest first overall.
    std::vector<PeriodicMemoryHour> hours() const;
    // The corrections named by human-assertion claims of every hour that carries a report,
    // whatever its state, in the chronicle and in the entity updates.
    std::unordered_set<Platform::UUID> correctionIDs() const;

    bool operator==(const PeriodicMemorySummary&) const = default;
};

// Assembles a day or week locally from stored hour records: no store, no clock, no model.
namespace PeriodicMemoryAssembler {

// Places each record overlapping the period (in any order, versions kept as given) into the day
// that holds its clipped start. Throws PeriodicMemoryError invalidPeriod for a non-finite bound
// or an end before the start.
PeriodicMemorySummary summary(const PeriodicMemoryPeriod& period, const std::vector<HourlyMemoryRecord>& records,
                              const PeriodicMemoryCalendar& calendar);

} // namespace PeriodicMemoryAssembler

} // namespace UnderstandingEngine
