#include "Platform/DateText.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace Platform::DateText {

namespace {

icu::Locale locale(std::string_view identifier) {
    if (identifier.empty()) return icu::Locale::getDefault();
    return icu::Locale::createCanonical(std::string(identifier).c_str());
}

icu::DateFormat::EStyle icuStyle(Style style) {
    switch (style) {
    case Style::none: return icu::DateFormat::kNone;
    case Style::shortStyle: return icu::DateFormat::kShort;
    case Style::medium: return icu::DateFormat::kMedium;
    case Style::longStyle: return icu::DateFormat::kLong;
    case Style::full: return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kNone;
}

std::string write(std::unique_ptr<icu::DateFormat> formatter, Date date, std::string_view timeZoneID) {
    if (!formatter) return date.iso8601();
    if (!timeZoneID.empty()) {
        formatter->adoptTimeZone(icu::TimeZone::createTimeZone(
            icu::UnicodeString::fromUTF8(icu::StringPiece(timeZoneID.data(), static_cast<int32_t>(timeZoneID.size())))));
    }
    icu::UnicodeString written;
    formatter->format(static_cast<UDate>(date.millisecondsSince1970()), written);
    std::string result;
    written.toUTF8String(result);
    return result;
}

} // namespace

std::string styled(Date date, Style dateStyle, Style timeStyle, std::string_view localeID,
                   std::string_view timeZoneID) {
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle), locale(localeID)));
    return write(std::move(formatter), date, timeZoneID);
}

std::string skeleton(Date date, std::string_view pattern, std::string_view localeID, std::string_view timeZoneID) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> formatter(icu::DateFormat::createInstanceForSkeleton(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
        locale(localeID), status));
    if (U_FAILURE(status)) formatter.reset();
    return write(std::move(formatter), date, timeZoneID);
}

} // namespace Platform::DateText
