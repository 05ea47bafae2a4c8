#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Keychain.hpp"

namespace Platform {

// A keychain in memory, for tests. Thread-safe. `failWith` makes every later operation report
// that status and change nothing, as a locked or missing keyring would.
class InMemoryKeychain final : public Keychain {
public:
    Lookup copyMatching(std::string_view service, std::string_view account) const override;
    std::int32_t add(std::string_view service, std::string_view account, std::string_view data,
                     KeychainAccessibility accessibility) const override;
    std::int32_t update(std::string_view service, std::string_view account, std::string_view data,
                        std::optional<KeychainAccessibility> accessibility) const override;
    std::int32_t remove(std::string_view service, std::string_view account) const override;

    void failWith(std::optional<std::int32_t> status);
    // Every call since construction, successful or not.
    int operationCount() const;
    std::optional<KeychainAccessibility> accessibility(std::string_view service, std::string_view account) const;
    std::size_t itemCount() const;

private:
    struct Item {
        std::string data;
        KeychainAccessibility accessibility;
    };
    using Key = std::pair<std::string, std::string>;

    mutable std::mutex mutex_;
    mutable std::map<Key, Item> items_;
    mutable int operations_ = 0;
    std::optional<std::int32_t> failure_;
};

} // namespace Platform
