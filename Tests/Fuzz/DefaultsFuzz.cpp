// Settings files written by someone else: a user defaults suite, a bundle's Info.json and the
// installation profile it names.

#include "Fuzz/FuzzSupport.hpp"
#include "Platform/Bundle.hpp"
#include "Platform/JSON.hpp"
#include "Platform/UserDefaults.hpp"
#include "TarvoVuvoApp/Entry/TarvoInstallation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fuzz::ScratchFolder scratch;
    const auto input = Fuzz::bytes(data, size);
    const auto& folder = scratch.fresh();

    // The suite is read as its file holds it; every typed read of every key answers or declines.
    Fuzz::writeFile(folder / "suite.json", input);
    Fuzz::refusing([&] {
        Platform::FileUserDefaults defaults(folder / "suite.json");
        std::vector<std::string> keys{"", "key"};
        Fuzz::refusing([&] {
            const auto value = Platform::JSON::parse(input);
            if (value.is_object())
                for (const auto& [key, member] : value.items()) keys.push_back(key);
        });
        for (const auto& key : keys) {
            (void)defaults.value(key);
            (void)defaults.string(key);
            (void)defaults.boolean(key);
            (void)defaults.integer(key);
            (void)defaults.number(key);
            (void)defaults.stringArray(key);
        }
    });

    Fuzz::writeFile(folder / "Info.json", input);
    Fuzz::refusing([&] {
        const auto bundle = Platform::Bundle::load(folder);
        (void)bundle.identifier();
        (void)bundle.version();
        const auto installation = TarvoVuvoApp::TarvoInstallation::fromBundle(bundle);
        (void)installation.credentialService();
    });
    Fuzz::refusing([&] { (void)TarvoVuvoApp::TarvoInstallation(input).credentialService(); });
    return 0;
}
