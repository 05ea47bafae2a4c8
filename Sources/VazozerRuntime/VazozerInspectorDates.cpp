#include "VazozerRuntime/VazozerInspectorDates.hpp"

#include "Platform/DateText.hpp"

namespace VazozerRuntime {

// ICU keeps the best pattern of each locale and skeleton, so the record list does not build a
// pattern generator (milliseconds each) for every row it writes a time in.

std::string timeOfDayText(Platform::Date date, const DateTextContext& context) {
    return Platform::DateText::skeleton(date, "jms", context.localeID, context.timeZoneID);
}

std::string dateAndTimeText(Platform::Date date, const DateTextContext& context) {
    return Platform::DateText::skeleton(date, "yMMMMdjms", context.localeID, context.timeZoneID);
}

} // namespace VazozerRuntime
