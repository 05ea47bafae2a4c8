#include "Platform/LibsecretKeychain.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/UUID.hpp"
#include "Support/KeychainContract.hpp"

namespace {

namespace Status = Platform::KeychainStatus;

// Runs inside the private D-Bus session of run-in-keyring-session.sh, against a real
// gnome-keyring-daemon whose login keyring is unlocked.
class SecretServiceKeychain : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("TARVO_KEYRING_SESSION") == nullptr) GTEST_SKIP() << "needs run-in-keyring-session.sh";
    }
    const std::string service = "sh.tarvo.vuvo.test." + Platform::UUID::random().lowercased();
    const Platform::LibsecretKeychain keychain{};
};

TEST_F(SecretServiceKeychain, StoresReadsReplacesAndDeletesItems) {
    TestSupport::checkKeychainContract(keychain, service);
}

TEST_F(SecretServiceKeychain, ItemsOutliveTheObjectThatStoredThem) {
    const std::string secret(64 * 1024, 's'); // a large item, as a key record may be
    ASSERT_EQ(Platform::LibsecretKeychain().add(service, "record", secret,
                                                Platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
              Status::success);
    EXPECT_EQ(Platform::LibsecretKeychain().copyMatching(service, "record").data, secret);
    EXPECT_EQ(keychain.remove(service, "record"), Status::success);
}

} // namespace
