#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {
class Keychain;
}

namespace TarvoVuvoApp {

// Named secret records (bytes). Implementations may be called from any thread.
class TarvoManagedStorage {
public:
    virtual ~TarvoManagedStorage();
    // Absent when no record has that name.
    virtual std::optional<std::string> read(std::string_view name) const = 0;
    // Creates or replaces the record.
    virtual void write(std::string_view data, std::string_view name) const = 0;
    // Succeeds when there is no such record.
    virtual void remove(std::string_view name) const = 0;
};

// Records as keychain items of one service (the record name is the account). Every keychain
// failure other than "not found" throws TarvoManagedError(credentialUnavailable); nothing falls
// back to another store, and nothing is deleted because a read failed.
class TarvoManagedKeychainStorage final : public TarvoManagedStorage {
public:
    // The Secret Service keychain by default.
    explicit TarvoManagedKeychainStorage(std::string service, std::shared_ptr<const Platform::Keychain> keychain = nullptr);

    const std::string& service() const noexcept { return service_; }

    std::optional<std::string> read(std::string_view name) const override;
    // New items are readable after the first unlock, on this device only; replacing an item keeps
    // its accessibility.
    void write(std::string_view data, std::string_view name) const override;
    void remove(std::string_view name) const override;

private:
    std::string service_;
    std::shared_ptr<const Platform::Keychain> keychain_;
};

} // namespace TarvoVuvoApp
