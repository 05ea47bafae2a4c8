#pragma once

#include <string>
#include <string_view>

#include "Platform/Date.hpp"

namespace Platform::DateText {

enum class Style { none, shortStyle, medium, longStyle, full };

// The instant written with the locale's own date and time styles. An empty locale identifier is
// the system's locale, an empty zone identifier the system's time zone. Callable from any thread.
std::string styled(Date date, Style dateStyle, Style timeStyle, std::string_view localeID = {},
                   std::string_view timeZoneID = {});
// The instant written with the locale's best pattern for the fields of a skeleton ("jm" for hour
// and minute in the locale's clock, "yMMMdjm" for an abbreviated date with a short time).
std::string skeleton(Date date, std::string_view skeleton, std::string_view localeID = {},
                     std::string_view timeZoneID = {});

} // namespace Platform::DateText
