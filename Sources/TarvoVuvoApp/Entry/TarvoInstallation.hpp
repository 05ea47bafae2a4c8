#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {
class Bundle;
}

namespace TarvoVuvoApp {

// Which installation this process is: the ordinary one, or a tester installation with a profile of
// its own, so that several builds can live side by side without sharing data or credentials. Every
// per-installation name (storage root, keychain services, onboarding record) derives from it.
struct TarvoInstallation {
    static constexpr std::string_view profileKey = "TarvoInstallationProfile";
    static constexpr std::string_view ordinaryCredentialService = "sh.tarvo.vuvo.vazozer.credentials";
    static constexpr std::size_t maximumProfileBytes = 64;

    // Absent for the ordinary installation; otherwise 1 to 64 bytes of a-z, 0-9 and "-".
    std::optional<std::string> profile;

    TarvoInstallation() = default;
    // Keeps `requested` only when it is a valid profile; anything else is the ordinary installation.
    explicit TarvoInstallation(std::optional<std::string_view> requested);

    // The installation a bundle asks for under profileKey (a value that is not a text counts as none).
    static TarvoInstallation fromBundle(const Platform::Bundle& bundle);
    // This process's installation: from the main bundle, on first use, then fixed.
    static const TarvoInstallation& current();

    static bool isValidProfile(std::string_view text);

    // The keychain service of the managed service's credentials; other stores append ".<word>".
    std::string credentialService() const;

    bool operator==(const TarvoInstallation&) const = default;
};

} // namespace TarvoVuvoApp
