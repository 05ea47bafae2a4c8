#include <gtest/gtest.h>

#include "Platform/Calendar.hpp"

using Platform::Calendar;
using Platform::Date;

namespace {

Date iso(const char* text) { return Date::parseISO8601(text).value(); }

} // namespace

TEST(Calendar, KnowsZonesByExactIdentifier) {
    EXPECT_TRUE(Calendar::isKnownTimeZone("Europe/Paris"));
    EXPECT_TRUE(Calendar::isKnownTimeZone("UTC"));
    EXPECT_FALSE(Calendar::isKnownTimeZone("Europe/Atlantis"));
    EXPECT_FALSE(Calendar::isKnownTimeZone(""));
    EXPECT_FALSE(Calendar::gregorian("Mars/Olympus").has_value());
}

TEST(Calendar, ParisDaysAcrossMonthEndsAndClockChanges) {
    const auto paris = Calendar::gregorian("Europe/Paris").value();
    const struct {
        const char* instant;
        Calendar::Day day;
    } cases[] = {
        {"2026-03-31T22:30:00Z", {2026, 4, 1}}, // summer time: 00:30 local
        {"2026-03-31T21:59:59Z", {2026, 3, 31}},
        {"2026-01-31T23:30:00Z", {2026, 2, 1}}, // winter time: 00:30 local
        {"2026-01-31T22:59:59Z", {2026, 1, 31}},
        {"2026-03-28T22:59:59Z", {2026, 3, 28}}, // eve of the spring change
        {"2026-03-28T23:00:00Z", {2026, 3, 29}}, // midnight before clocks go forward
        {"2026-03-29T21:59:59Z", {2026, 3, 29}}, // the short day ends at 22:00 UTC
        {"2026-03-29T22:00:00Z", {2026, 3, 30}},
        {"2026-10-24T22:00:00Z", {2026, 10, 25}}, // midnight before clocks go back
        {"2026-10-25T22:59:59Z", {2026, 10, 25}}, // the long day ends at 23:00 UTC
        {"2026-10-25T23:00:00Z", {2026, 10, 26}},
        {"2026-12-31T23:00:00Z", {2027, 1, 1}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.instant);
        EXPECT_EQ(paris.day(iso(item.instant)), item.day);
    }
    // A fraction of a millisecond before midnight stays on the earlier day.
    EXPECT_EQ(paris.day(Date::fromSecondsSince1970(iso("2026-03-28T23:00:00Z").secondsSince1970 - 0.0004)),
              (Calendar::Day{2026, 3, 28}));
}

TEST(Calendar, StartOfDayIsLocalMidnight) {
    const auto paris = Calendar::gregorian("Europe/Paris").value();
    const struct {
        Calendar::Day day;
        const char* start;
    } cases[] = {
        {{2026, 4, 1}, "2026-03-31T22:00:00Z"},   {{2026, 2, 1}, "2026-01-31T23:00:00Z"},
        {{2026, 3, 29}, "2026-03-28T23:00:00Z"},  {{2026, 3, 30}, "2026-03-29T22:00:00Z"},
        {{2026, 10, 25}, "2026-10-24T22:00:00Z"}, {{2026, 10, 26}, "2026-10-25T23:00:00Z"},
        {{2026, 11, 1}, "2026-10-31T23:00:00Z"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.start);
        EXPECT_EQ(paris.startOfDay(item.day), iso(item.start));
    }
    EXPECT_EQ(Calendar::gregorian("UTC")->startOfDay({2026, 3, 29}), iso("2026-03-29T00:00:00Z"));
}
