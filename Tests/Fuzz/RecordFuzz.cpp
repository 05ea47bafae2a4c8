// Journal record bytes: decoding, the reading view of a snapshot, and writing it again.

#include "Fuzz/FuzzSupport.hpp"
#include "Platform/JSON.hpp"
#include "VazozerCore/VazozerJournal.hpp"
#include "VazozerCore/VazozerPresentation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = Fuzz::bytes(data, size);
    Fuzz::refusing([&] {
        const auto record = VazozerCore::VazozerJournal::decode(input);
        if (record.snapshot) {
            const VazozerCore::VazozerPresentation presentation(*record.snapshot);
            (void)presentation;
            for (const auto& block : record.snapshot->blocks) (void)VazozerCore::textRangeSuffix(block);
        }
        (void)VazozerCore::VazozerJournal::decode(VazozerCore::VazozerJournal::encode(record));
    });
    return 0;
}
