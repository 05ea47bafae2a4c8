#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// When an item's secret may be read. The Linux keyring has no such classes (it unlocks with the
// session); they are kept so that callers state what they need.
enum class KeychainAccessibility { afterFirstUnlockThisDeviceOnly, whenUnlockedThisDeviceOnly };

// Outcomes of keychain operations. Callers test for success, itemNotFound and duplicateItem;
// every other status is a failure they report without retrying.
namespace KeychainStatus {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t duplicateItem = -25299;
inline constexpr std::int32_t notAvailable = -25291;          // no keyring service can be reached
inline constexpr std::int32_t interactionNotAllowed = -25308; // the keyring is locked and was not unlocked
inline constexpr std::int32_t internalError = -26276;         // any other failure of the keyring
} // namespace KeychainStatus

// Secret items keyed by service and account, each holding bytes. There is never a fallback to
// another store: when the keyring cannot be used, every operation reports a failure status.
//
// Implementations are immutable and may be called from any thread; each operation is one
// blocking exchange with the keyring on the caller's thread.
class Keychain {
public:
    struct Lookup {
        std::int32_t status = KeychainStatus::success;
        std::optional<std::string> data; // present only with success
    };

    virtual ~Keychain();

    // The item's bytes, or itemNotFound.
    virtual Lookup copyMatching(std::string_view service, std::string_view account) const = 0;
    // Creates the item; duplicateItem (changing nothing) when it exists.
    virtual std::int32_t add(std::string_view service, std::string_view account, std::string_view data,
                             KeychainAccessibility accessibility) const = 0;
    // Replaces the bytes of an existing item, and its accessibility when one is given;
    // itemNotFound when there is none.
    virtual std::int32_t update(std::string_view service, std::string_view account, std::string_view data,
                                std::optional<KeychainAccessibility> accessibility) const = 0;
    // Deletes the item; itemNotFound when there is none.
    virtual std::int32_t remove(std::string_view service, std::string_view account) const = 0;
};

} // namespace Platform
