// A journal folder written by someone else: every part of the input becomes one record file,
// the folder is read whole and its records built into a session context.

#include <cstdio>
#include <limits>

#include "Fuzz/FuzzSupport.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingCore/SessionContextBuilder.hpp"
#include "UnderstandingCore/SessionContextPresentationCache.hpp"
#include "UnderstandingCore/VazozerJournalReader.hpp"

namespace {

// A record file is named for the id it holds, so its records get past the name check; a part
// without a readable id gets a name from its position.
std::string fileName(std::string_view part, std::size_t index) {
    constexpr std::string_view key = "\"id\":\"";
    if (const auto at = part.find(key); at != std::string_view::npos) {
        if (const auto id = Platform::UUID::parse(part.substr(at + key.size(), 36))) return id->uuidString() + ".json";
    }
    char name[64];
    std::snprintf(name, sizeof name, "00000000-0000-4000-8000-%012zX.json", index + 1);
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fuzz::ScratchFolder scratch;
    const auto& folder = scratch.fresh();
    const auto pieces = Fuzz::parts(Fuzz::bytes(data, size));
    for (std::size_t i = 0; i < pieces.size(); ++i) Fuzz::writeFile(folder / fileName(pieces[i], i), pieces[i]);

    UnderstandingCore::VazozerJournalReadResult read;
    Fuzz::refusing([&] { read = UnderstandingCore::VazozerJournalReader().read(folder); });

    const auto everything = UnderstandingCore::DateInterval{
        .start = Platform::Date::fromSecondsSince1970(-std::numeric_limits<double>::max()),
        .end = Platform::Date::fromSecondsSince1970(std::numeric_limits<double>::max()),
    };
    UnderstandingCore::SessionContextPresentationCache cache(1 << 20, 64);
    Fuzz::refusing([&] {
        (void)UnderstandingCore::SessionContextBuilder().build(read.records, everything, std::nullopt, &cache);
    });
    return 0;
}
