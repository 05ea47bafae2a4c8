#pragma once

#include <string>
#include <string_view>

#include "Platform/Calendar.hpp"
#include "Platform/Date.hpp"
#include "VazozerRuntime/VazozerInspectorDates.hpp"

// The date texts of the activity page, written by ICU. The context names a locale and a time zone,
// each the process's current one when empty (tests pin both).
namespace TarvoVuvoApp::ActivityDates {

using Context = VazozerRuntime::DateTextContext;

// The identifier of the time zone the context stands for.
std::string timeZoneID(const Context& context = {});
// The Gregorian calendar in that zone (UTC when the zone is unknown).
Platform::Calendar calendar(const Context& context = {});

// Hours and minutes, with an abbreviated AM/PM marker where the locale uses a 12-hour clock.
std::string timeOfDay(Platform::Date date, const Context& context = {});
// Full weekday, day of the month and full month, no year.
std::string dayHeading(Platform::Date date, const Context& context = {});
// "HH:mm:ss" with the interface language as locale.
std::string clockTime(Platform::Date date, std::string_view language, const Context& context = {});
// Day, full month, year, hour, minute and second.
std::string dateAndTime(Platform::Date date, const Context& context = {});

} // namespace TarvoVuvoApp::ActivityDates
