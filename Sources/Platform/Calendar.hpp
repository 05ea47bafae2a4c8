#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Date.hpp"

namespace Platform {

// The Gregorian calendar in one named time zone of the system's zone database. A value; every
// operation builds its own calendar, so a Calendar may be shared between threads.
class Calendar {
public:
    struct Day {
        int year = 0;
        int month = 0; // 1…12
        int day = 0;   // 1…31

        bool operator==(const Day&) const = default;
    };

    // Whether the zone database has a zone of exactly this identifier (aliases included).
    static bool isKnownTimeZone(std::string_view identifier);
    // The calendar of a known zone; absent for an unknown identifier.
    static std::optional<Calendar> gregorian(std::string_view timeZoneIdentifier);

    // A half-open span of instants: start included, end excluded.
    struct Interval {
        Date start;
        Date end;

        bool operator==(const Interval&) const = default;
    };

    const std::string& timeZoneIdentifier() const noexcept { return timeZoneIdentifier_; }

    // The same calendar with the given locale, first weekday (1 = Sunday … 7 = Saturday) and
    // minimum number of days in the first week of a year; the explicit week rules win over what
    // the locale would imply. Monday first with four days gives ISO 8601 weeks.
    Calendar withWeekRules(std::string localeID, int firstWeekday, int minimumDaysInFirstWeek) const;
    int firstWeekday() const noexcept { return firstWeekday_; }
    int minimumDaysInFirstWeek() const noexcept { return minimumDaysInFirstWeek_; }
    const std::string& localeID() const noexcept { return localeID_; }

    // The local day, and the week starting on the first weekday, that contain the instant: from
    // the first instant of the day (or week) to the first instant of the next one. Absent when the
    // calendar cannot compute it (a non-finite instant, say).
    std::optional<Interval> dayInterval(Date instant) const;
    std::optional<Interval> weekInterval(Date instant) const;

    // The calendar day on which the instant falls in this zone.
    Day day(Date instant) const;
    // Local midnight at the start of that day (the first instant of the day when midnight is
    // skipped by a clock change).
    Date startOfDay(const Day& day) const;
    // The instant at `hour`:00:00 local time on `day`: a skipped wall time moves to the next
    // valid instant, a repeated one takes the first. Absent when the calendar cannot compute it.
    std::optional<Date> at(const Day& day, int hour) const;
    // Calendar addition of days or weeks keeping the wall-clock time (no wrapping); absent when
    // the calendar cannot compute it.
    std::optional<Date> addingDays(Date instant, int days) const;
    // Day of the week of the instant: 1 Sunday … 7 Saturday.
    int weekday(Date instant) const;

private:
    explicit Calendar(std::string identifier) : timeZoneIdentifier_(std::move(identifier)) {}

    std::string timeZoneIdentifier_;
    std::string localeID_ = "en_US";
    int firstWeekday_ = 1;
    int minimumDaysInFirstWeek_ = 1;
};

} // namespace Platform
