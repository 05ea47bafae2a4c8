// Capture policies as JSON, then the questions a reader asks them about applications and URLs
// taken from the rest of the input.

#include "Fuzz/FuzzSupport.hpp"
#include "Platform/JSON.hpp"
#include "VazozerCore/VazozerPolicy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto pieces = Fuzz::parts(Fuzz::bytes(data, size));
    Fuzz::refusing([&] {
        const auto policy = Platform::JSON::decodeBytes<VazozerCore::VazozerPolicy>(pieces.front());
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            (void)policy.excludesApp(std::string(pieces[i]));
            (void)policy.excludesURL(pieces[i]);
        }
        (void)Platform::JSON::write(Platform::JSON::encode(policy));
    });
    return 0;
}
