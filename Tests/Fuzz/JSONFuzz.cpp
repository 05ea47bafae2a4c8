// JSON documents: the parser, the duplicate-key scan and the writer on what the parser accepted.

#include "Fuzz/FuzzSupport.hpp"
#include "Platform/JSON.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = Fuzz::bytes(data, size);
    Fuzz::refusing([&] { (void)Platform::JSON::firstDuplicateKey(input); });
    Fuzz::refusing([&] {
        const auto value = Platform::JSON::parse(input);
        // What the parser accepted, the writer writes and the parser reads back as it was.
        Fuzz::check(Platform::JSON::parse(Platform::JSON::write(value)) == value, "written JSON reads back");
        (void)Platform::JSON::write(value, {.keys = Platform::JSON::KeyOrder::sorted, .layout = Platform::JSON::Layout::pretty});
    });
    return 0;
}
