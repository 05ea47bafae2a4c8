#include "Platform/Date.hpp"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "Platform/Error.hpp"

namespace Platform {

namespace {

constexpr std::int64_t secondsPerDay = 86'400;
constexpr int minimumYear = 1;
constexpr int maximumYear = 9999;

struct CivilDate {
    std::int64_t year;
    unsigned month; // 1...12
    unsigned day;   // 1...31
};

// Proleptic Gregorian calendar arithmetic (days relative to 1970-01-01), so formatting never
// depends on the process's time zone or on the C library's range of time_t.
constexpr std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146'097 + static_cast<std::int64_t>(dayOfEra) - 719'468;
}

constexpr CivilDate civilFromDays(std::int64_t days) {
    days += 719'468;
    const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146'097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

static_assert(daysFromCivil(1970, 1, 1) == 0);
static_assert(daysFromCivil(2001, 1, 1) * secondsPerDay == static_cast<std::int64_t>(Date::referenceDateOffset));

constexpr bool isLeapYear(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

constexpr unsigned daysInMonth(std::int64_t year, unsigned month) {
    constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

constexpr double earliestSeconds = static_cast<double>(daysFromCivil(minimumYear, 1, 1) * secondsPerDay);
constexpr double endSeconds = static_cast<double>(daysFromCivil(maximumYear + 1, 1, 1) * secondsPerDay);

std::int64_t floorDivide(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// Whole milliseconds since 1970, rounded down. A value that sits a few ulps below a millisecond
// boundary only because of the seconds-as-double representation (e.g. a date made from 1704067200123
// milliseconds) counts as that boundary, so milliseconds survive a round trip through Date.
std::int64_t floorMilliseconds(double seconds) {
    const double milliseconds = seconds * 1000.0;
    const double nearest = std::round(milliseconds);
    const double tolerance = 4 * DBL_EPSILON * std::fabs(milliseconds);
    const double chosen = std::fabs(milliseconds - nearest) <= tolerance ? nearest : std::floor(milliseconds);
    return static_cast<std::int64_t>(chosen);
}

// Reads exactly `count` ASCII digits at `position`.
bool readDigits(std::string_view text, std::size_t position, std::size_t count, std::int64_t& value) {
    if (position + count > text.size()) return false;
    value = 0;
    for (std::size_t i = position; i < position + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool expect(std::string_view text, std::size_t position, char c) { return position < text.size() && text[position] == c; }

} // namespace

bool Date::isFinite() const { return std::isfinite(secondsSince1970); }

std::string Date::iso8601(bool fractionalSeconds) const {
    if (!isFinite() || secondsSince1970 < earliestSeconds || secondsSince1970 >= endSeconds) {
        throw Error("The date cannot be written in ISO 8601 (outside the years 0001 to 9999).");
    }
    const std::int64_t totalMilliseconds = floorMilliseconds(secondsSince1970);
    const std::int64_t totalSeconds = floorDivide(totalMilliseconds, 1000);
    const std::int64_t milliseconds = totalMilliseconds - totalSeconds * 1000;
    const std::int64_t days = floorDivide(totalSeconds, secondsPerDay);
    const std::int64_t secondOfDay = totalSeconds - days * secondsPerDay;
    const CivilDate civil = civilFromDays(days);

    char buffer[32];
    const int hour = static_cast<int>(secondOfDay / 3600);
    const int minute = static_cast<int>(secondOfDay / 60 % 60);
    const int second = static_cast<int>(secondOfDay % 60);
    int length = 0;
    if (fractionalSeconds) {
        length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(civil.year),
                               civil.month, civil.day, hour, minute, second, static_cast<int>(milliseconds));
    } else {
        length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(civil.year),
                               civil.month, civil.day, hour, minute, second);
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::optional<Date> Date::parseISO8601(std::string_view text) {
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(text, 0, 4, year) || !expect(text, 4, '-') || !readDigits(text, 5, 2, month) ||
        !expect(text, 7, '-') || !readDigits(text, 8, 2, day) || !expect(text, 10, 'T') ||
        !readDigits(text, 11, 2, hour) || !expect(text, 13, ':') || !readDigits(text, 14, 2, minute) ||
        !expect(text, 16, ':') || !readDigits(text, 17, 2, second)) {
        return std::nullopt;
    }
    if (year < minimumYear || month < 1 || month > 12 || day < 1 ||
        day > daysInMonth(year, static_cast<unsigned>(month)) || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }

    std::size_t position = 19;
    std::int64_t fraction = 0;
    int fractionDigits = 0;
    if (expect(text, position, '.')) {
        ++position;
        while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
            if (++fractionDigits > 9) return std::nullopt;
            fraction = fraction * 10 + (text[position] - '0');
            ++position;
        }
        if (fractionDigits == 0) return std::nullopt;
    }

    std::int64_t offsetSeconds = 0;
    if (expect(text, position, 'Z')) {
        ++position;
    } else if (expect(text, position, '+') || expect(text, position, '-')) {
        const bool negative = text[position] == '-';
        std::int64_t offsetHours = 0, offsetMinutes = 0;
        if (!readDigits(text, position + 1, 2, offsetHours) || !expect(text, position + 3, ':') ||
            !readDigits(text, position + 4, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59) {
            return std::nullopt;
        }
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (negative ? -1 : 1);
        position += 6;
    } else {
        return std::nullopt;
    }
    if (position != text.size()) return std::nullopt;

    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const std::int64_t wholeSeconds = days * secondsPerDay + hour * 3600 + minute * 60 + second - offsetSeconds;
    if (fractionDigits == 0) return Date{static_cast<double>(wholeSeconds)};

    // One division of an exact integer gives the correctly rounded double (so ".123" equals the
    // date made from the same count of milliseconds); fall back to a sum when it would not be exact.
    std::int64_t scale = 1;
    for (int i = 0; i < fractionDigits; ++i) scale *= 10;
    constexpr std::int64_t exactLimit = std::int64_t{1} << 53;
    const std::int64_t limit = exactLimit / scale;
    if (wholeSeconds > -limit && wholeSeconds < limit) {
        return Date{static_cast<double>(wholeSeconds * scale + fraction) / static_cast<double>(scale)};
    }
    return Date{static_cast<double>(wholeSeconds) + static_cast<double>(fraction) / static_cast<double>(scale)};
}

} // namespace Platform
