#include "TarvoVuvoApp/Managed/TarvoManagedDeviceSigner.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ManagedTestSupport.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/DeviceKeyStore.hpp"
#include "Platform/InMemoryKeychain.hpp"
#include "Platform/JSON.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedError.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedStorage.hpp"

namespace {

using namespace TarvoVuvoApp;
using Case = TarvoManagedError::Case;

// A key store on a computer that cannot make device keys.
class UnavailableKeyStore final : public Platform::DeviceKeyStore {
public:
    bool isAvailable() const override { return false; }
    std::shared_ptr<const Platform::DeviceSigningKey> create() const override { throw Platform::DeviceKeyError("none"); }
    std::shared_ptr<const Platform::DeviceSigningKey> restore(std::string_view) const override {
        throw Platform::DeviceKeyError("none");
    }
};

class DeviceSigner : public ::testing::Test {
protected:
    std::shared_ptr<Platform::InMemoryKeychain> keychain = std::make_shared<Platform::InMemoryKeychain>();
    TarvoManagedKeychainStorage storage{"sh.tarvo.vuvo.vazozer.credentials.device", keychain};
    Platform::OpenSSLDeviceKeyStore keys;

    Case failureOf(const std::function<void()>& attempt) {
        try {
            attempt();
        } catch (const TarvoManagedError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "no error";
        return Case::server;
    }
};

TEST_F(DeviceSigner, MakesOneIdentityAndFindsItAgain) {
    EXPECT_EQ(TarvoManagedKeychainSigner::loadExisting(storage, keys), std::nullopt);
    const auto created = TarvoManagedKeychainSigner::createOrLoad(storage, keys);
    EXPECT_EQ(created.deviceID(), Platform::UUID::parse(created.deviceID())->lowercased());
    const std::string publicKey = created.publicKey();
    ASSERT_EQ(publicKey.size(), 65u);
    EXPECT_EQ(publicKey[0], '\x04');

    const auto record = Platform::JSON::parse(*storage.read("secure-enclave-device-v1"));
    EXPECT_EQ(record.size(), 2u);
    EXPECT_EQ(record["deviceID"], created.deviceID());
    EXPECT_TRUE(Platform::base64Decode(record["representation"].get<std::string>()).has_value());

    const auto loaded = TarvoManagedKeychainSigner::createOrLoad(storage, keys);
    EXPECT_EQ(loaded.deviceID(), created.deviceID());
    EXPECT_EQ(loaded.publicKey(), publicKey);
    EXPECT_EQ(keychain->itemCount(), 1u);
}

TEST_F(DeviceSigner, SignaturesAreRandomisedDERThatOpenSSLVerifies) {
    const auto signer = TarvoManagedKeychainSigner::createOrLoad(storage, keys);
    const std::string message = "POST\n/api/v1/app/understanding\nline \u00e9";
    const std::string first = signer.signature(message);
    const std::string second = signer.signature(message);
    EXPECT_NE(first, second);
    for (const auto& signature : {first, second}) {
        const auto der = Platform::base64Decode(signature);
        ASSERT_TRUE(der);
        EXPECT_LE(der->size(), 72u);
        EXPECT_EQ((*der)[0], '\x30'); // an ASN.1 sequence
        EXPECT_TRUE(ManagedTestSupport::verifies(signer.publicKey(), message, signature));
        EXPECT_FALSE(ManagedTestSupport::verifies(signer.publicKey(), message + "x", signature));
    }
    // A restored key signs for the same public key.
    const auto loaded = TarvoManagedKeychainSigner::loadExisting(storage, keys);
    EXPECT_TRUE(ManagedTestSupport::verifies(signer.publicKey(), "again", loaded->signature("again")));
}

TEST_F(DeviceSigner, AnUpperCaseIdLoadsAsStored) {
    const auto created = TarvoManagedKeychainSigner::createOrLoad(storage, keys);
    auto record = Platform::JSON::parse(*storage.read("secure-enclave-device-v1"));
    const std::string upper = Platform::UUID::parse(created.deviceID())->uuidString();
    record["deviceID"] = upper;
    storage.write(Platform::JSON::write(record), "secure-enclave-device-v1");
    EXPECT_EQ(TarvoManagedKeychainSigner::loadExisting(storage, keys)->deviceID(), upper);
}

TEST_F(DeviceSigner, ADamagedRecordIsNeverReplaced) {
    const auto created = TarvoManagedKeychainSigner::createOrLoad(storage, keys);
    const auto good = Platform::JSON::parse(*storage.read("secure-enclave-device-v1"));
    const std::string representation = good["representation"];
    const std::string records[] = {
        R"({"deviceID":"not-a-uuid","representation":")" + representation + R"("})",
        R"({"deviceID":")" + created.deviceID() + R"("})",
        R"({"deviceID":")" + created.deviceID() + R"(","representation":"!!!"})",
        R"({"deviceID":")" + created.deviceID() + R"(","representation":"AAAA"})",
        R"({"deviceID":7,"representation":")" + representation + R"("})",
        "not json",
    };
    for (const auto& record : records) {
        storage.write(record, "secure-enclave-device-v1");
        EXPECT_EQ(failureOf([&] { TarvoManagedKeychainSigner::loadExisting(storage, keys); }), Case::identityUnavailable)
            << record;
        EXPECT_EQ(failureOf([&] { TarvoManagedKeychainSigner::createOrLoad(storage, keys); }), Case::identityUnavailable)
            << record;
        EXPECT_EQ(storage.read("secure-enclave-device-v1"), record);
    }
}

TEST_F(DeviceSigner, WithoutDeviceKeysNothingIsCreatedOrWritten) {
    const UnavailableKeyStore none;
    EXPECT_EQ(TarvoManagedKeychainSigner::loadExisting(storage, none), std::nullopt);
    EXPECT_EQ(failureOf([&] { TarvoManagedKeychainSigner::createOrLoad(storage, none); }), Case::identityUnavailable);
    EXPECT_EQ(keychain->itemCount(), 0u);
}

TEST_F(DeviceSigner, KeychainFailuresSurfaceUnchangedAndAFailedSaveAbandonsTheKey) {
    keychain->failWith(Platform::KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(failureOf([&] { TarvoManagedKeychainSigner::loadExisting(storage, keys); }), Case::credentialUnavailable);
    EXPECT_EQ(failureOf([&] { TarvoManagedKeychainSigner::createOrLoad(storage, keys); }), Case::credentialUnavailable);

    // Readable but not writable: the new identity is not kept.
    class ReadOnlyStorage final : public TarvoManagedStorage {
    public:
        std::optional<std::string> read(std::string_view) const override { return std::nullopt; }
        void write(std::string_view, std::string_view) const override {
            throw TarvoManagedError(TarvoManagedError::Case::credentialUnavailable);
        }
        void remove(std::string_view) const override {}
    };
    EXPECT_EQ(failureOf([&] { TarvoManagedKeychainSigner::createOrLoad(ReadOnlyStorage(), keys); }), Case::identityUnavailable);
}

} // namespace
