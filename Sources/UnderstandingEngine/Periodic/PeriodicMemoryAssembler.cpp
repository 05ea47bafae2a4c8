#include "UnderstandingEngine/Periodic/PeriodicMemoryAssembler.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace UnderstandingEngine {

namespace {

template <typename Visit>
void forEachClaim(const HourlyMemoryReport& report, Visit visit) {
    for (const auto& claim : report.chronicle) visit(claim);
    for (const auto& update : report.entityUpdates) {
        for (const auto& claim : update.claims) visit(claim);
    }
}

} // namespace

PeriodicMemoryCoverage::PeriodicMemoryCoverage(std::int64_t slots, const std::vector<PeriodicMemoryHour>& hours) {
    for (const auto& hour : hours) {
        if (hour.overlapsBoundary) ++overlappingHours;
        if (!hour.isCurrent()) {
            ++pendingHours;
            continue;
        }
        ++currentHours;
        const auto& report = *hour.record.report;
        eventCount += report.coverage.eventCount;
        revisitCount += report.coverage.revisitCount;
        if (std::isfinite(report.coverage.observedSeconds)) {
            observedSeconds += std::max(report.coverage.observedSeconds, 0.0);
        }
        forEachClaim(report, [this](const HourlyMemoryClaim& claim) {
            ++claimCount;
            if (claim.kind == HourlyMemoryClaimKind::humanAssertion) ++humanAssertionCount;
        });
    }
    slotCount = slots;
    absentSlots = std::max<std::int64_t>(slots - static_cast<std::int64_t>(hours.size()), 0);
}

std::vector<PeriodicMemoryHour> PeriodicMemorySummary::hours() const {
    std::vector<PeriodicMemoryHour> result;
    for (const auto& day : days) result.insert(result.end(), day.hours.begin(), day.hours.end());
    return result;
}

std::unordered_set<Platform::UUID> PeriodicMemorySummary::correctionIDs() const {
    std::unordered_set<Platform::UUID> result;
    for (const auto& day : days) {
        for (const auto& hour : day.hours) {
            if (!hour.record.report) continue;
            forEachClaim(*hour.record.report, [&result](const HourlyMemoryClaim& claim) {
                if (claim.kind != HourlyMemoryClaimKind::humanAssertion || !claim.correctionIDs) return;
                result.insert(claim.correctionIDs->begin(), claim.correctionIDs->end());
            });
        }
    }
    return result;
}

PeriodicMemorySummary PeriodicMemoryAssembler::summary(const PeriodicMemoryPeriod& period,
                                                       const std::vector<HourlyMemoryRecord>& records,
                                                       const PeriodicMemoryCalendar& calendar) {
    if (!period.isFinite() || period.end < period.start) {
        throw PeriodicMemoryError(PeriodicMemoryError::Case::invalidPeriod);
    }
    std::vector<const HourlyMemoryRecord*> kept;
    for (const auto& record : records) {
        const auto end = record.hourStart.addingSeconds(PeriodicMemoryCalendar::hourSeconds);
        if (record.hourStart < period.end && end > period.start) kept.push_back(&record);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const HourlyMemoryRecord* a, const HourlyMemoryRecord* b) {
        if (a->hourStart != b->hourStart) return a->hourStart < b->hourStart;
        return a->versionID < b->versionID;
    });

    const auto dayPeriods = calendar.days(period);
    std::vector<std::vector<PeriodicMemoryHour>> placed(dayPeriods.size());
    for (const auto* record : kept) {
        const auto clippedStart = std::max(period.start, record->hourStart);
        std::optional<std::size_t> index;
        for (std::size_t i = dayPeriods.size(); i-- > 0;) {
            if (dayPeriods[i].start <= clippedStart) {
                index = i;
                break;
            }
        }
        if (!index) continue;
        const auto& day = dayPeriods[*index];
        const auto end = record->hourStart.addingSeconds(PeriodicMemoryCalendar::hourSeconds);
        const bool overlaps =
            record->hourStart < std::max(period.start, day.start) || end > std::min(period.end, day.end);
        placed[*index].push_back(PeriodicMemoryHour{*record, overlaps});
    }

    PeriodicMemorySummary summary{period, {}, PeriodicMemoryCoverage(PeriodicMemoryCalendar::slotCount(period), {})};
    std::vector<PeriodicMemoryHour> all;
    for (std::size_t i = 0; i < dayPeriods.size(); ++i) {
        const auto& day = dayPeriods[i];
        const PeriodicMemoryPeriod clipped{PeriodicMemoryUnit::day, std::max(day.start, period.start),
                                           std::min(day.end, period.end)};
        all.insert(all.end(), placed[i].begin(), placed[i].end());
        PeriodicMemoryCoverage coverage(PeriodicMemoryCalendar::slotCount(clipped), placed[i]);
        summary.days.push_back(PeriodicMemoryDay{day, std::move(placed[i]), coverage});
    }
    summary.coverage = PeriodicMemoryCoverage(PeriodicMemoryCalendar::slotCount(period), all);
    return summary;
}

} // namespace UnderstandingEngine
