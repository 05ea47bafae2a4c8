// Desktop entry files, ISO 8601 dates and UUID texts.

#include "Fuzz/FuzzSupport.hpp"
#include "Platform/Date.hpp"
#include "Platform/DesktopEntry.hpp"
#include "Platform/UUID.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = Fuzz::bytes(data, size);
    Fuzz::refusing([&] {
        if (const auto entry = Platform::DesktopEntry::parse(input); entry && entry->exec)
            (void)Platform::DesktopEntry::execProgram(*entry->exec);
    });
    Fuzz::refusing([&] { (void)Platform::DesktopEntry::execProgram(input); });
    Fuzz::refusing([&] { (void)Platform::DesktopEntry::fileID(input, {"/usr/share", "/home/user/.local/share"}); });
    Fuzz::refusing([&] {
        const auto date = Platform::Date::parseISO8601(input);
        if (!date) return;
        // What the writer makes of a date read from a text, it reads back and writes alike.
        const auto written = date->iso8601(true);
        const auto reread = Platform::Date::parseISO8601(written);
        Fuzz::check(reread && reread->iso8601(true) == written, "a written ISO 8601 date reads back");
    });
    Fuzz::refusing([&] {
        const auto uuid = Platform::UUID::parse(input);
        if (!uuid) return;
        Fuzz::check(Platform::UUID::parse(uuid->uuidString()) == uuid, "a UUID reads back");
        Fuzz::check(Platform::UUID::parse(uuid->lowercased()) == uuid, "a lower-case UUID reads back");
    });
    return 0;
}
