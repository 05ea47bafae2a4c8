#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// An instant: seconds since 1970-01-01 00:00 UTC as a double, sub-millisecond precision kept.
struct Date {
    double secondsSince1970 = 0;

    // Seconds between 1970-01-01 and 2001-01-01, the reference date of some formats.
    static constexpr double referenceDateOffset = 978307200.0;

    static constexpr Date fromSecondsSince1970(double seconds) { return Date{seconds}; }
    static constexpr Date fromMillisecondsSince1970(double milliseconds) { return Date{milliseconds / 1000.0}; }
    static constexpr Date fromSecondsSinceReferenceDate(double seconds) { return Date{seconds + referenceDateOffset}; }

    constexpr double millisecondsSince1970() const { return secondsSince1970 * 1000.0; }
    constexpr double secondsSinceReferenceDate() const { return secondsSince1970 - referenceDateOffset; }
    bool isFinite() const;

    // "2024-01-01T00:00:00Z"; with fractional seconds "2024-01-01T00:00:00.250Z" (milliseconds).
    std::string iso8601(bool fractionalSeconds = false) const;
    // Accepts "YYYY-MM-DDTHH:MM:SS[.fff]Z" and a "+HH:MM"/"-HH:MM" offset instead of "Z".
    static std::optional<Date> parseISO8601(std::string_view text);

    constexpr Date addingSeconds(double seconds) const { return Date{secondsSince1970 + seconds}; }

    friend constexpr bool operator==(const Date&, const Date&) = default;
    friend constexpr auto operator<=>(const Date&, const Date&) = default;
};

} // namespace Platform
