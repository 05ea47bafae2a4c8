#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Error.hpp"

namespace Platform {
class Keychain;
}

namespace TarvoVuvoApp {

// The user's own service keys.
enum class TarvoCredentialKind { openAI, airscale };
// The keychain account of a kind: "openAI", "airscale".
std::string_view account(TarvoCredentialKind kind);

// Failures of the credential store. The messages are for diagnostics only (callers show their
// own texts) and never carry the key.
class TarvoCredentialStoreError : public Platform::Error {
public:
    enum class Case { keychainStatus, invalidCredentialData };
    static TarvoCredentialStoreError keychainStatus(std::int32_t status);
    static TarvoCredentialStoreError invalidCredentialData();

    Case kind() const noexcept { return kind_; }
    std::int32_t status() const noexcept { return status_; }
    std::string typeName() const override;

    bool operator==(const TarvoCredentialStoreError& other) const {
        return kind_ == other.kind_ && status_ == other.status_;
    }

private:
    TarvoCredentialStoreError(Case kind, std::int32_t status, std::string message);
    Case kind_;
    std::int32_t status_;
};

// Stores the user's keys as keychain items of one service, readable only while the keyring is
// unlocked, on this device only, never synchronised. Keys are kept as given (no trimming).
class TarvoCredentialStore {
public:
    struct Item {
        std::string service;
        std::string account;
        bool synchronizable = false;
        bool whenUnlockedThisDeviceOnly = true;

        bool operator==(const Item&) const = default;
    };
    struct Lookup {
        std::int32_t status = 0;
        std::optional<std::string> data;
    };
    // The four keychain operations the store needs, replaceable in tests.
    struct Backend {
        std::function<Lookup(const Item&)> copyMatching;
        std::function<std::int32_t(const Item&, std::string_view data)> update;
        std::function<std::int32_t(const Item&, std::string_view data)> add;
        std::function<std::int32_t(const Item&)> remove;

        // Over a platform keychain (the Secret Service one when null).
        static Backend keychain(std::shared_ptr<const Platform::Keychain> keychain = nullptr);
    };

    TarvoCredentialStore(Backend backend, std::string serviceName);
    // The Secret Service keychain under this installation's credential service.
    static TarvoCredentialStore live();

    const std::string& serviceName() const noexcept { return serviceName_; }

    // Throws TarvoCredentialStoreError (invalidCredentialData when the item holds bytes that are
    // not UTF-8). A failed save leaves the previous key as it was.
    void save(std::string_view value, TarvoCredentialKind kind) const;
    std::optional<std::string> load(TarvoCredentialKind kind) const;
    void remove(TarvoCredentialKind kind) const;

private:
    Item item(TarvoCredentialKind kind) const;

    Backend backend_;
    std::string serviceName_;
};

} // namespace TarvoVuvoApp
