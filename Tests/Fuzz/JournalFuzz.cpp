// A journal folder written by someone else: every part of the input becomes one record file,
// the folder is read whole and its records built into a session context.

#include <cstdio>
#include <limits>

#include "Fuzz/FuzzSupport.hpp"
#include "UnderstandingCore/SessionContextBuilder.hpp"
#include "UnderstandingCore/SessionContextPresentationCache.hpp"
#include "UnderstandingCore/VazozerJournalReader.hpp"

namespace {

// Record file names from the part's position; the last part, when it starts with "name:", names
// one more file of its own choosing.
std::string fileName(std::size_t index) {
    char name[64];
    std::snprintf(name, sizeof name, "00000000-0000-4000-8000-%012zX.json", index + 1);
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fuzz::ScratchFolder scratch;
    const auto& folder = scratch.fresh();
    const auto pieces = Fuzz::parts(Fuzz::bytes(data, size));
    for (std::size_t i = 0; i < pieces.size(); ++i) Fuzz::writeFile(folder / fileName(i), pieces[i]);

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
