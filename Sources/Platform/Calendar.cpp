#include "Platform/Calendar.hpp"

#include <cmath>
#include <memory>
#include <stdexcept>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace Platform {

namespace {

std::unique_ptr<icu::GregorianCalendar> makeCalendar(const std::string& identifier) {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(identifier)), status);
    if (U_FAILURE(status)) throw std::runtime_error("The calendar could not be created.");
    return calendar;
}

// A calendar of the zone set to `hour`:00 local time on `day`.
std::unique_ptr<icu::GregorianCalendar> makeCalendar(const std::string& identifier, const Calendar::Day& day, int hour) {
    auto calendar = makeCalendar(identifier);
    calendar->clear();
    calendar->set(UCAL_EXTENDED_YEAR, day.year);
    calendar->set(UCAL_MONTH, day.month - 1);
    calendar->set(UCAL_DAY_OF_MONTH, day.day);
    calendar->set(UCAL_HOUR_OF_DAY, hour);
    return calendar;
}

// Adds whole calendar days to a date at local noon, where no clock change can move it to another day.
std::optional<Calendar::Day> addingDays(const std::string& identifier, const Calendar::Day& day, int days) {
    auto calendar = makeCalendar(identifier, day, 12);
    UErrorCode status = U_ZERO_ERROR;
    calendar->add(UCAL_DATE, days, status);
    Calendar::Day result;
    result.year = calendar->get(UCAL_EXTENDED_YEAR, status);
    result.month = calendar->get(UCAL_MONTH, status) + 1;
    result.day = calendar->get(UCAL_DAY_OF_MONTH, status);
    if (U_FAILURE(status)) return std::nullopt;
    return result;
}

// 1 = Sunday … 7 = Saturday.
std::optional<int> weekday(const std::string& identifier, const Calendar::Day& day) {
    auto calendar = makeCalendar(identifier, day, 12);
    UErrorCode status = U_ZERO_ERROR;
    const int result = calendar->get(UCAL_DAY_OF_WEEK, status);
    if (U_FAILURE(status)) return std::nullopt;
    return result;
}

} // namespace

Calendar Calendar::withWeekRules(std::string localeID, int firstWeekday, int minimumDaysInFirstWeek) const {
    Calendar result = *this;
    result.localeID_ = std::move(localeID);
    result.firstWeekday_ = firstWeekday;
    result.minimumDaysInFirstWeek_ = minimumDaysInFirstWeek;
    return result;
}

std::optional<Calendar::Interval> Calendar::dayInterval(Date instant) const {
    if (!instant.isFinite()) return std::nullopt;
    try {
        const Day first = day(instant);
        const auto next = ::Platform::addingDays(timeZoneIdentifier_, first, 1);
        if (!next) return std::nullopt;
        return Interval{startOfDay(first), startOfDay(*next)};
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

std::optional<Calendar::Interval> Calendar::weekInterval(Date instant) const {
    if (!instant.isFinite()) return std::nullopt;
    try {
        const Day today = day(instant);
        const auto dayOfWeek = ::Platform::weekday(timeZoneIdentifier_, today);
        if (!dayOfWeek) return std::nullopt;
        const int back = ((*dayOfWeek - firstWeekday_) % 7 + 7) % 7;
        const auto first = ::Platform::addingDays(timeZoneIdentifier_, today, -back);
        if (!first) return std::nullopt;
        const auto next = ::Platform::addingDays(timeZoneIdentifier_, *first, 7);
        if (!next) return std::nullopt;
        return Interval{startOfDay(*first), startOfDay(*next)};
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

bool Calendar::isKnownTimeZone(std::string_view identifier) {
    icu::UnicodeString canonical;
    UBool isSystem = false;
    UErrorCode status = U_ZERO_ERROR;
    icu::TimeZone::getCanonicalID(
        icu::UnicodeString::fromUTF8(icu::StringPiece(identifier.data(), static_cast<int32_t>(identifier.size()))),
        canonical, isSystem, status);
    return U_SUCCESS(status) && isSystem;
}

std::optional<Calendar> Calendar::gregorian(std::string_view timeZoneIdentifier) {
    if (!isKnownTimeZone(timeZoneIdentifier)) return std::nullopt;
    return Calendar(std::string(timeZoneIdentifier));
}

Calendar::Day Calendar::day(Date instant) const {
    auto calendar = makeCalendar(timeZoneIdentifier_);
    UErrorCode status = U_ZERO_ERROR;
    // ICU keeps whole milliseconds; flooring keeps an instant just before midnight on its own day.
    calendar->setTime(std::floor(instant.millisecondsSince1970()), status);
    Day result;
    result.year = calendar->get(UCAL_EXTENDED_YEAR, status);
    result.month = calendar->get(UCAL_MONTH, status) + 1;
    result.day = calendar->get(UCAL_DAY_OF_MONTH, status);
    if (U_FAILURE(status)) throw std::runtime_error("The calendar could not read the instant.");
    return result;
}

Date Calendar::startOfDay(const Day& day) const {
    auto calendar = makeCalendar(timeZoneIdentifier_, day, 0);
    UErrorCode status = U_ZERO_ERROR;
    // A skipped midnight resolves to the first valid instant after it.
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    const UDate milliseconds = calendar->getTime(status);
    if (U_FAILURE(status)) throw std::runtime_error("The calendar could not compute the day's start.");
    return Date::fromMillisecondsSince1970(milliseconds);
}

std::optional<Date> Calendar::at(const Day& day, int hour) const {
    auto calendar = makeCalendar(timeZoneIdentifier_, day, hour);
    UErrorCode status = U_ZERO_ERROR;
    calendar->set(UCAL_MINUTE, 0);
    calendar->set(UCAL_SECOND, 0);
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    const UDate milliseconds = calendar->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return Date::fromMillisecondsSince1970(milliseconds);
}

std::optional<Date> Calendar::addingDays(Date instant, int days) const {
    auto calendar = makeCalendar(timeZoneIdentifier_);
    UErrorCode status = U_ZERO_ERROR;
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    calendar->setTime(std::floor(instant.millisecondsSince1970()), status);
    calendar->add(UCAL_DATE, days, status);
    const UDate milliseconds = calendar->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return Date::fromMillisecondsSince1970(milliseconds);
}

int Calendar::weekday(Date instant) const {
    auto calendar = makeCalendar(timeZoneIdentifier_);
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(std::floor(instant.millisecondsSince1970()), status);
    const int result = calendar->get(UCAL_DAY_OF_WEEK, status);
    if (U_FAILURE(status)) throw std::runtime_error("The calendar could not read the instant.");
    return result;
}

} // namespace Platform
