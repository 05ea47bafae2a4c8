#pragma once

#include <string>

#include "Platform/Date.hpp"

namespace VazozerRuntime {

// Where the capture inspector's dates are written: a locale and a time zone, each the process's
// current one when empty (tests pin both).
struct DateTextContext {
    std::string localeID;   // e.g. "en_US", "fr_FR"
    std::string timeZoneID; // e.g. "Europe/Paris", "UTC"
};

// The time of day, hour (with an abbreviated AM/PM marker where the locale uses a 12-hour clock),
// minute and second: "3:04:05 PM" in en_US, "15:04:05" in fr_FR.
std::string timeOfDayText(Platform::Date date, const DateTextContext& context = {});

// Day, full month name, year, hour, minute and second, in the locale's order.
std::string dateAndTimeText(Platform::Date date, const DateTextContext& context = {});

} // namespace VazozerRuntime
