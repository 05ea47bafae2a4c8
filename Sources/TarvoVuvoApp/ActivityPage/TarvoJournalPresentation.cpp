#include "TarvoVuvoApp/ActivityPage/TarvoJournalPresentation.hpp"

#include <cmath>
#include <optional>

#include "Platform/Calendar.hpp"
#include "Platform/Text.hpp"

namespace TarvoVuvoApp {

using UnderstandingEngine::LocalVazozerEntry;

namespace {

bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || Platform::Text::canonicallyEquivalent(*a, *b);
}

// Measured from the group's opening entry, so a group covers at most `proximity` seconds back
// from its newest sighting in a newest-first list.
bool canJoin(const TarvoJournalGroup& group, const LocalVazozerEntry& entry, double proximity) {
    const auto& first = group.entries.front();
    if (first.status != entry.status) return false;
    if (!sameText(first.app, entry.app)) return false;
    if (!sameText(first.title, entry.title)) return false;
    if (!first.snapshotRecordID) return false;
    if (first.snapshotRecordID != entry.snapshotRecordID) return false;
    if (!sameText(first.snapshotKey, entry.snapshotKey)) return false;
    if (!sameText(first.bodyVersion, entry.bodyVersion)) return false;
    const double interval = first.timestamp.secondsSince1970 - entry.timestamp.secondsSince1970;
    if (std::isnan(interval)) return false;
    return interval >= 0 && interval <= proximity;
}

} // namespace

std::string TarvoJournalGroup::title() const {
    const auto& first = entries.front();
    if (first.title) return *first.title;
    if (first.app) return *first.app;
    return TarvoJournalPresentation::collectionInterrupted;
}

std::vector<TarvoJournalDay> TarvoJournalPresentation::days(const std::vector<LocalVazozerEntry>& entries,
                                                            const std::function<Platform::Date(Platform::Date)>& startOfDay,
                                                            double proximity) {
    std::vector<TarvoJournalDay> result;
    for (const auto& entry : entries) {
        const auto day = startOfDay(entry.timestamp);
        if (result.empty() || result.back().day.secondsSince1970 != day.secondsSince1970) result.push_back({day, {}});
        auto& groups = result.back().groups;
        if (!groups.empty() && canJoin(groups.back(), entry, proximity)) {
            groups.back().entries.push_back(entry);
        } else {
            groups.push_back({entry.id, {entry}});
        }
    }
    return result;
}

std::vector<TarvoJournalDay> TarvoJournalPresentation::days(const std::vector<LocalVazozerEntry>& entries,
                                                            const Platform::Calendar& calendar, double proximity) {
    // Consecutive entries mostly share a day: the day's bounds are kept, so the calendar is asked
    // once per day met rather than once per entry.
    double start = 0;
    double end = -1;
    return days(
        entries,
        [&](Platform::Date instant) {
            if (instant.secondsSince1970 >= start && instant.secondsSince1970 < end) return Platform::Date::fromSecondsSince1970(start);
            const auto day = calendar.startOfDay(calendar.day(instant));
            // A day lasts 23 to 25 hours: 30 hours after its start falls in the next day.
            start = day.secondsSince1970;
            end = calendar.startOfDay(calendar.day(day.addingSeconds(30 * 3600))).secondsSince1970;
            return day;
        },
        proximity);
}

} // namespace TarvoVuvoApp
