#pragma once

#include <string_view>

namespace Platform::Locale {

// Whether `code` is exactly one of the locale service's ISO 3166-1 region codes (two upper-case
// letters, such as "FR").
bool isISORegionCode(std::string_view code);

} // namespace Platform::Locale
