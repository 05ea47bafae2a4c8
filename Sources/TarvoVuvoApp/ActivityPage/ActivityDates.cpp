#include "TarvoVuvoApp/ActivityPage/ActivityDates.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <tuple>

namespace TarvoVuvoApp::ActivityDates {

namespace {

std::string write(icu::DateFormat& formatter, Platform::Date date) {
    icu::UnicodeString written;
    formatter.format(static_cast<UDate>(date.millisecondsSince1970()), written);
    std::string result;
    written.toUTF8String(result);
    return result;
}

// Making a formatter costs far more than using it (a pattern generator per skeleton), and a page
// writes hundreds of times: each thread keeps the ones it made, by pattern, locale and zone.
icu::DateFormat* formatter(const std::string& pattern, bool isSkeleton, const std::string& localeID, const std::string& zone) {
    using Key = std::tuple<std::string, bool, std::string, std::string>;
    thread_local std::map<Key, std::unique_ptr<icu::DateFormat>> made;
    auto& slot = made[Key{pattern, isSkeleton, localeID, zone}];
    if (slot) return slot.get();
    const icu::Locale locale = localeID.empty() ? icu::Locale::getDefault() : icu::Locale::createCanonical(localeID.c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> created;
    if (isSkeleton) {
        created.reset(icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString(pattern.c_str()), locale, status));
    } else {
        created = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern.c_str()), locale, status);
    }
    if (U_FAILURE(status) || !created) return nullptr;
    created->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
    slot = std::move(created);
    return slot.get();
}

std::string withSkeleton(Platform::Date date, const Context& context, const char* skeleton) {
    auto* made = formatter(skeleton, true, context.localeID, timeZoneID(context));
    return made ? write(*made, date) : date.iso8601();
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
    auto* made = formatter("HH:mm:ss", false, std::string(language), timeZoneID(context));
    return made ? write(*made, date) : date.iso8601();
}

} // namespace TarvoVuvoApp::ActivityDates
