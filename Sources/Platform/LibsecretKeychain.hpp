#pragma once

#include "Platform/Keychain.hpp"

namespace Platform {

// The keychain over the desktop's Secret Service (libsecret): one item per service and account in
// the default collection, found by those two attributes. Without a reachable Secret Service every
// operation reports notAvailable; with a locked keyring that is not unlocked, interactionNotAllowed.
// An add and an update each look the item up before storing: two processes racing on the same
// item may both succeed, the later write winning.
class LibsecretKeychain final : public Keychain {
public:
    Lookup copyMatching(std::string_view service, std::string_view account) const override;
    std::int32_t add(std::string_view service, std::string_view account, std::string_view data,
                     KeychainAccessibility accessibility) const override;
    std::int32_t update(std::string_view service, std::string_view account, std::string_view data,
                        std::optional<KeychainAccessibility> accessibility) const override;
    std::int32_t remove(std::string_view service, std::string_view account) const override;
};

} // namespace Platform
