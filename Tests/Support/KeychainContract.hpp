#pragma once

// What every Platform::Keychain must do, checked the same way against each implementation.

#include <gtest/gtest.h>

#include <string>

#include "Platform/Keychain.hpp"

namespace TestSupport {

// Uses items under `service` (and `service` + ".other"); leaves none behind when it passes.
inline void checkKeychainContract(const Platform::Keychain& keychain, const std::string& service) {
    namespace Status = Platform::KeychainStatus;
    using Platform::KeychainAccessibility;
    const std::string other = service + ".other";
    const std::string bytes("\x00\x01secret\xff", 9); // any bytes, NUL included

    // Absent items.
    EXPECT_EQ(keychain.copyMatching(service, "item").status, Status::itemNotFound);
    EXPECT_EQ(keychain.update(service, "item", "x", std::nullopt), Status::itemNotFound);
    EXPECT_EQ(keychain.remove(service, "item"), Status::itemNotFound);
    EXPECT_EQ(keychain.copyMatching(service, "item").status, Status::itemNotFound) << "update must not create";

    // Add, read back, refuse a second add without changing the first.
    ASSERT_EQ(keychain.add(service, "item", bytes, KeychainAccessibility::afterFirstUnlockThisDeviceOnly), Status::success);
    auto found = keychain.copyMatching(service, "item");
    EXPECT_EQ(found.status, Status::success);
    EXPECT_EQ(found.data, bytes);
    EXPECT_EQ(keychain.add(service, "item", "second", KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
              Status::duplicateItem);
    EXPECT_EQ(keychain.copyMatching(service, "item").data, bytes);

    // Items are told apart by service and by account.
    EXPECT_EQ(keychain.copyMatching(other, "item").status, Status::itemNotFound);
    EXPECT_EQ(keychain.copyMatching(service, "item2").status, Status::itemNotFound);
    ASSERT_EQ(keychain.add(other, "item", "elsewhere", KeychainAccessibility::whenUnlockedThisDeviceOnly), Status::success);

    // Replace, then delete: the neighbour is untouched throughout.
    EXPECT_EQ(keychain.update(service, "item", "replaced", KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
              Status::success);
    EXPECT_EQ(keychain.copyMatching(service, "item").data, "replaced");
    EXPECT_EQ(keychain.remove(service, "item"), Status::success);
    EXPECT_EQ(keychain.copyMatching(service, "item").status, Status::itemNotFound);
    EXPECT_EQ(keychain.copyMatching(other, "item").data, "elsewhere");
    EXPECT_EQ(keychain.remove(other, "item"), Status::success);
}

} // namespace TestSupport
