// URLs and domain names as applications and users write them.

#include "Fuzz/FuzzSupport.hpp"
#include "Platform/URL.hpp"
#include "VazozerCore/VazozerPolicy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = Fuzz::bytes(data, size);
    Fuzz::refusing([&] { (void)Platform::URL::parse(input); });
    Fuzz::refusing([&] {
        if (const auto ascii = Platform::IDNA::toASCII(input)) (void)Platform::IDNA::toUnicode(*ascii);
    });
    Fuzz::refusing([&] { (void)Platform::IDNA::toUnicode(input); });
    Fuzz::refusing([&] {
        const auto domain = VazozerCore::VazozerPolicy::normalizeDomain(input);
        if (!domain) return;
        (void)VazozerCore::VazozerPolicy::normalizeDomain(*domain);
        VazozerCore::VazozerPolicy policy;
        policy.excludedDomains.insert(*domain);
        (void)policy.excludesURL(input);
        (void)policy.excludesURL("https://" + *domain + "/");
    });
    return 0;
}
