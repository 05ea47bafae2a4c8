#include "TarvoVuvoApp/Entry/TarvoInstallation.hpp"

#include <algorithm>

#include "Platform/Bundle.hpp"

namespace TarvoVuvoApp {

TarvoInstallation::TarvoInstallation(std::optional<std::string_view> requested) {
    if (requested && isValidProfile(*requested)) profile = std::string(*requested);
}

TarvoInstallation TarvoInstallation::fromBundle(const Platform::Bundle& bundle) {
    const auto requested = bundle.string(profileKey);
    return TarvoInstallation(requested ? std::optional<std::string_view>(*requested) : std::nullopt);
}

const TarvoInstallation& TarvoInstallation::current() {
    static const TarvoInstallation installation = fromBundle(Platform::Bundle::main());
    return installation;
}

bool TarvoInstallation::isValidProfile(std::string_view text) {
    if (text.empty() || text.size() > maximumProfileBytes) return false;
    return std::all_of(text.begin(), text.end(), [](char byte) {
        return (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-';
    });
}

std::string TarvoInstallation::credentialService() const {
    if (!profile) return std::string(ordinaryCredentialService);
    return "sh.tarvo.vuvo.tester." + *profile + ".credentials";
}

} // namespace TarvoVuvoApp
