#include "VazozerRuntime/VazozerInspectorDates.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace VazozerRuntime {

namespace {

// ICU keeps the best pattern of each locale and skeleton, so the record list does not build a
// pattern generator (milliseconds each) for every row it writes a time in.
std::string format(Platform::Date date, const DateTextContext& context, const char* skeleton) {
    const icu::Locale locale = context.localeID.empty() ? icu::Locale::getDefault()
                                                        : icu::Locale::createCanonical(context.localeID.c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString(skeleton), locale, status));
    if (U_FAILURE(status) || !formatter) return date.iso8601();
    if (!context.timeZoneID.empty()) {
        formatter->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(context.timeZoneID)));
    }
    icu::UnicodeString written;
    formatter->format(static_cast<UDate>(date.millisecondsSince1970()), written);
    std::string result;
    written.toUTF8String(result);
    return result;
}

} // namespace

std::string timeOfDayText(Platform::Date date, const DateTextContext& context) {
    return format(date, context, "jms");
}

std::string dateAndTimeText(Platform::Date date, const DateTextContext& context) {
    return format(date, context, "yMMMMdjms");
}

} // namespace VazozerRuntime
