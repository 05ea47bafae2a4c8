#include "TarvoVuvoApp/Managed/TarvoCredentialStore.hpp"

#include <utility>

#include "Platform/LibsecretKeychain.hpp"
#include "Platform/Text.hpp"
#include "TarvoVuvoApp/Entry/TarvoInstallation.hpp"

namespace TarvoVuvoApp {

namespace Status = Platform::KeychainStatus;

std::string_view account(TarvoCredentialKind kind) {
    switch (kind) {
    case TarvoCredentialKind::openAI: return "openAI";
    case TarvoCredentialKind::airscale: return "airscale";
    }
    return {};
}

TarvoCredentialStoreError::TarvoCredentialStoreError(Case kind, std::int32_t status, std::string message)
    : Platform::Error(std::move(message)), kind_(kind), status_(status) {}

TarvoCredentialStoreError TarvoCredentialStoreError::keychainStatus(std::int32_t status) {
    return TarvoCredentialStoreError(Case::keychainStatus, status,
                                     "The keychain refused the operation (status " + std::to_string(status) + ").");
}

TarvoCredentialStoreError TarvoCredentialStoreError::invalidCredentialData() {
    return TarvoCredentialStoreError(Case::invalidCredentialData, 0, "The saved key is empty or not text.");
}

std::string TarvoCredentialStoreError::typeName() const { return "TarvoCredentialStoreError"; }

TarvoCredentialStore::Backend TarvoCredentialStore::Backend::keychain(std::shared_ptr<const Platform::Keychain> keychain) {
    if (!keychain) keychain = std::make_shared<Platform::LibsecretKeychain>();
    auto accessibility = [](const Item& item) {
        return item.whenUnlockedThisDeviceOnly ? Platform::KeychainAccessibility::whenUnlockedThisDeviceOnly
                                               : Platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
    };
    Backend backend;
    backend.copyMatching = [keychain](const Item& item) {
        auto found = keychain->copyMatching(item.service, item.account);
        return Lookup{found.status, std::move(found.data)};
    };
    backend.update = [keychain, accessibility](const Item& item, std::string_view data) {
        return keychain->update(item.service, item.account, data, accessibility(item));
    };
    backend.add = [keychain, accessibility](const Item& item, std::string_view data) {
        return keychain->add(item.service, item.account, data, accessibility(item));
    };
    backend.remove = [keychain](const Item& item) { return keychain->remove(item.service, item.account); };
    return backend;
}

TarvoCredentialStore::TarvoCredentialStore(Backend backend, std::string serviceName)
    : backend_(std::move(backend)), serviceName_(std::move(serviceName)) {}

TarvoCredentialStore TarvoCredentialStore::live() {
    return TarvoCredentialStore(Backend::keychain(), TarvoInstallation::current().credentialService());
}

TarvoCredentialStore::Item TarvoCredentialStore::item(TarvoCredentialKind kind) const {
    return Item{serviceName_, std::string(account(kind)), false, true};
}

void TarvoCredentialStore::save(std::string_view value, TarvoCredentialKind kind) const {
    const Item target = item(kind);
    std::int32_t status = backend_.update(target, value);
    if (status == Status::itemNotFound) status = backend_.add(target, value);
    if (status != Status::success) throw TarvoCredentialStoreError::keychainStatus(status);
}

std::optional<std::string> TarvoCredentialStore::load(TarvoCredentialKind kind) const {
    auto found = backend_.copyMatching(item(kind));
    if (found.status == Status::itemNotFound) return std::nullopt;
    if (found.status != Status::success) throw TarvoCredentialStoreError::keychainStatus(found.status);
    if (!found.data || !Platform::Text::isValidUTF8(*found.data)) {
        throw TarvoCredentialStoreError::invalidCredentialData();
    }
    return std::move(found.data);
}

void TarvoCredentialStore::remove(TarvoCredentialKind kind) const {
    const std::int32_t status = backend_.remove(item(kind));
    if (status != Status::success && status != Status::itemNotFound) throw TarvoCredentialStoreError::keychainStatus(status);
}

} // namespace TarvoVuvoApp
