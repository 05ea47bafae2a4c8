// Texts and offsets as an accessibility service reports them: two 64-bit numbers, then the text.

#include "Fuzz/FuzzSupport.hpp"
#include "Platform/AtspiMapping.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace Mapping = Platform::AtspiMapping;
    auto input = Fuzz::bytes(data, size);
    const std::int64_t first = Fuzz::takeInteger(input);
    const std::int64_t second = Fuzz::takeInteger(input);
    const std::string_view text = input;

    const auto units = Mapping::utf16Count(text);
    (void)Mapping::codePointCount(text);
    (void)Mapping::offsetUnit(text, first);
    (void)Mapping::codePointOffset(text, first, false);
    (void)Mapping::codePointOffset(text, first, true);
    (void)Mapping::utf16Offset(text, first);

    // A slice exists exactly for a range inside the text, and measures what was asked.
    const auto slice = Mapping::utf16Slice(text, first, second);
    const bool inside = first >= 0 && second >= 0 && first <= units && second <= units - first;
    Fuzz::check(slice.has_value() == inside, "a slice exists exactly for a range inside the text");
    if (slice) Fuzz::check(Mapping::utf16Count(*slice) == second, "a slice measures its length");
    return 0;
}
