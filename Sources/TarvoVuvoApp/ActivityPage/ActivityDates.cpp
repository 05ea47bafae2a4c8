#include "TarvoVuvoApp/ActivityPage/ActivityDates.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace TarvoVuvoApp::ActivityDates {

namespace {

icu::Locale localeOf(const Context& context) {
    return context.localeID.empty() ? icu::Locale::getDefault() : icu::Locale::createCanonical(context.localeID.c_str());
}

std::string write(icu::DateFormat& formatter, Platform::Date date, const Context& context) {
    formatter.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneID(context))));
    icu::UnicodeString written;
    formatter.format(static_cast<UDate>(date.millisecondsSince1970()), written);
    std::string result;
    written.toUTF8String(result);
    return result;
}

std::string withSkeleton(Platform::Date date, const Context& context, const char* skeleton) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString(skeleton), localeOf(context), status));
    if (U_FAILURE(status) || !formatter) return date.iso8601();
    return write(*formatter, date, context);
}

} // namespace

std::string timeZoneID(const Context& context) {
    if (!context.timeZoneID.empty()) return context.timeZoneID;
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString id;
    zone->getID(id);
    std::string result;
    id.toUTF8String(result);
    return result;
}

Platform::Calendar calendar(const Context& context) {
    if (auto found = Platform::Calendar::gregorian(timeZoneID(context))) return *found;
    return *Platform::Calendar::gregorian("UTC");
}

std::string timeOfDay(Platform::Date date, const Context& context) { return withSkeleton(date, context, "jmm"); }

std::string dayHeading(Platform::Date date, const Context& context) { return withSkeleton(date, context, "EEEEdMMMM"); }

std::string dateAndTime(Platform::Date date, const Context& context) { return withSkeleton(date, context, "yMMMMdjms"); }

std::string clockTime(Platform::Date date, std::string_view language, const Context& context) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat formatter(icu::UnicodeString("HH:mm:ss"), icu::Locale(std::string(language).c_str()), status);
    if (U_FAILURE(status)) return date.iso8601();
    return write(formatter, date, context);
}

} // namespace TarvoVuvoApp::ActivityDates
