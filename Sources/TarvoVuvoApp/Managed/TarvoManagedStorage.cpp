#include "TarvoVuvoApp/Managed/TarvoManagedStorage.hpp"

#include <utility>

#include "Platform/LibsecretKeychain.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedError.hpp"

namespace TarvoVuvoApp {

namespace Status = Platform::KeychainStatus;

TarvoManagedStorage::~TarvoManagedStorage() = default;

TarvoManagedKeychainStorage::TarvoManagedKeychainStorage(std::string service,
                                                         std::shared_ptr<const Platform::Keychain> keychain)
    : service_(std::move(service)),
      keychain_(keychain ? std::move(keychain) : std::make_shared<Platform::LibsecretKeychain>()) {}

std::optional<std::string> TarvoManagedKeychainStorage::read(std::string_view name) const {
    auto found = keychain_->copyMatching(service_, name);
    if (found.status == Status::itemNotFound) return std::nullopt;
    if (found.status != Status::success || !found.data) {
        throw TarvoManagedError(TarvoManagedError::Case::credentialUnavailable);
    }
    return std::move(found.data);
}

void TarvoManagedKeychainStorage::write(std::string_view data, std::string_view name) const {
    std::int32_t status =
        keychain_->add(service_, name, data, Platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    if (status == Status::duplicateItem) status = keychain_->update(service_, name, data, std::nullopt);
    if (status != Status::success) throw TarvoManagedError(TarvoManagedError::Case::credentialUnavailable);
}

void TarvoManagedKeychainStorage::remove(std::string_view name) const {
    const std::int32_t status = keychain_->remove(service_, name);
    if (status != Status::success && status != Status::itemNotFound) {
        throw TarvoManagedError(TarvoManagedError::Case::credentialUnavailable);
    }
}

} // namespace TarvoVuvoApp
