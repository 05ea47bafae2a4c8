#include "Platform/InMemoryKeychain.hpp"
#include "Platform/LibsecretKeychain.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "Support/KeychainContract.hpp"

namespace {

namespace Status = Platform::KeychainStatus;
using Platform::KeychainAccessibility;

TEST(InMemoryKeychain, KeepsTheKeychainContract) {
    Platform::InMemoryKeychain keychain;
    TestSupport::checkKeychainContract(keychain, "sh.tarvo.test");
    EXPECT_EQ(keychain.itemCount(), 0u);
}

TEST(InMemoryKeychain, AnUpdateChangesTheAccessibilityOnlyWhenAsked) {
    Platform::InMemoryKeychain keychain;
    keychain.add("s", "a", "1", KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    keychain.update("s", "a", "2", std::nullopt);
    EXPECT_EQ(keychain.accessibility("s", "a"), KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    keychain.update("s", "a", "3", KeychainAccessibility::whenUnlockedThisDeviceOnly);
    EXPECT_EQ(keychain.accessibility("s", "a"), KeychainAccessibility::whenUnlockedThisDeviceOnly);
}

TEST(InMemoryKeychain, AFailingKeychainChangesNothing) {
    Platform::InMemoryKeychain keychain;
    keychain.add("s", "a", "kept", KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    keychain.failWith(Status::interactionNotAllowed);
    EXPECT_EQ(keychain.copyMatching("s", "a").status, Status::interactionNotAllowed);
    EXPECT_EQ(keychain.copyMatching("s", "a").data, std::nullopt);
    EXPECT_EQ(keychain.update("s", "a", "x", std::nullopt), Status::interactionNotAllowed);
    EXPECT_EQ(keychain.add("s", "b", "x", KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
              Status::interactionNotAllowed);
    EXPECT_EQ(keychain.remove("s", "a"), Status::interactionNotAllowed);
    keychain.failWith(std::nullopt);
    EXPECT_EQ(keychain.copyMatching("s", "a").data, "kept");
    EXPECT_EQ(keychain.itemCount(), 1u);
}

// Points the process's session bus at a socket that does not exist, then restores it.
class NoSessionBus : public ::testing::Test {
protected:
    NoSessionBus() {
        if (const char* current = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = current;
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarvo-no-bus", 1);
    }
    ~NoSessionBus() override {
        if (saved_) setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
        else unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(NoSessionBus, EveryLibsecretOperationReportsTheKeyringUnavailable) {
    const Platform::LibsecretKeychain keychain{};
    const auto found = keychain.copyMatching("sh.tarvo.test", "item");
    EXPECT_EQ(found.status, Status::notAvailable);
    EXPECT_EQ(found.data, std::nullopt);
    EXPECT_EQ(keychain.add("sh.tarvo.test", "item", "secret", KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
              Status::notAvailable);
    EXPECT_EQ(keychain.update("sh.tarvo.test", "item", "secret", std::nullopt), Status::notAvailable);
    EXPECT_EQ(keychain.remove("sh.tarvo.test", "item"), Status::notAvailable);
}

} // namespace
