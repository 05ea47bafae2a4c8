#include "Platform/Locale.hpp"

#include <unicode/uloc.h>

#include <set>
#include <string>

namespace Platform::Locale {

bool isISORegionCode(std::string_view code) {
    static const std::set<std::string, std::less<>> codes = [] {
        std::set<std::string, std::less<>> result;
        for (const char* const* entry = uloc_getISOCountries(); *entry != nullptr; ++entry) result.emplace(*entry);
        return result;
    }();
    return codes.find(code) != codes.end();
}

} // namespace Platform::Locale
