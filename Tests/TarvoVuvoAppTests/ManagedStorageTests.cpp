#include "TarvoVuvoApp/Managed/TarvoManagedStorage.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/InMemoryKeychain.hpp"
#include "Platform/JSON.hpp"
#include "TarvoVuvoApp/Managed/TarvoCredentialStore.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedError.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedSession.hpp"

namespace {

using namespace TarvoVuvoApp;
namespace Status = Platform::KeychainStatus;
using Case = TarvoManagedError::Case;

constexpr const char* service = "sh.tarvo.vuvo.vazozer.credentials.managed";

class ManagedStorage : public ::testing::Test {
protected:
    std::shared_ptr<Platform::InMemoryKeychain> keychain = std::make_shared<Platform::InMemoryKeychain>();
    std::shared_ptr<TarvoManagedKeychainStorage> storage = std::make_shared<TarvoManagedKeychainStorage>(service, keychain);
    TarvoManagedSessionStore sessions{storage};

    TarvoManagedSession session() const {
        return TarvoManagedSession{"header.c3ViamVjdA.signature-ACCESS-SECRET", "REFRESH-SECRET", 1767225600, std::nullopt,
                                   std::nullopt, std::nullopt};
    }
};

TEST_F(ManagedStorage, RecordsAreReadWrittenReplacedAndRemoved) {
    EXPECT_EQ(storage->read("never-written"), std::nullopt);
    EXPECT_NO_THROW(storage->remove("never-written"));

    storage->write("first", "record");
    storage->write("second", "record");
    EXPECT_EQ(storage->read("record"), "second");
    EXPECT_EQ(keychain->itemCount(), 1u);
    EXPECT_EQ(keychain->accessibility(service, "record"), Platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);

    storage->remove("record");
    EXPECT_EQ(storage->read("record"), std::nullopt);
}

TEST_F(ManagedStorage, EveryKeychainFailureIsCredentialUnavailableAndChangesNothing) {
    storage->write("kept", "record");
    for (const auto status : {Status::notAvailable, Status::interactionNotAllowed, Status::internalError}) {
        keychain->failWith(status);
        for (const auto& attempt : std::vector<std::function<void()>>{
                 [&] { storage->read("record"); },
                 [&] { storage->write("new", "record"); },
                 [&] { storage->remove("record"); },
             }) {
            try {
                attempt();
                ADD_FAILURE() << "no error for status " << status;
            } catch (const TarvoManagedError& error) {
                EXPECT_EQ(error.kind(), Case::credentialUnavailable);
            }
        }
    }
    keychain->failWith(std::nullopt);
    EXPECT_EQ(storage->read("record"), "kept");
}

TEST_F(ManagedStorage, SessionsRoundTripAndWriteOnlyTheKeysTheyHave) {
    sessions.save(session());
    const auto stored = Platform::JSON::parse(*storage->read("managed-account-session-v1"));
    EXPECT_EQ(stored.size(), 3u);
    EXPECT_TRUE(stored["expiresAt"].is_number_integer());
    EXPECT_EQ(sessions.readSession(), session());

    auto full = session();
    full.email = "jane@example.com";
    full.pendingAnalysisInput = "input";
    full.pendingAnalysisEventID = "5d0f2c9e-8a7b-4c3d-9e1f-0a1b2c3d4e5f";
    sessions.save(full);
    EXPECT_EQ(sessions.readSession(), full);
    EXPECT_EQ(keychain->itemCount(), 1u);
}

TEST_F(ManagedStorage, AnUndecodableSessionIsInvalidResponseAndStaysStored) {
    const char* records[] = {
        R"({"accessToken":"ACCESS-SECRET","refreshToken":"REFRESH-SECRET"})",
        R"({"accessToken":"ACCESS-SECRET","refreshToken":"REFRESH-SECRET","expiresAt":"1767225600"})",
        R"({"accessToken":7,"refreshToken":"REFRESH-SECRET","expiresAt":1})",
        R"(not json ACCESS-SECRET)",
    };
    for (const char* record : records) {
        storage->write(record, "managed-account-session-v1");
        try {
            sessions.readSession();
            ADD_FAILURE() << record;
        } catch (const TarvoManagedError& error) {
            EXPECT_EQ(error.kind(), Case::invalidResponse);
            EXPECT_EQ(error.message().find("SECRET"), std::string::npos);
        }
        EXPECT_EQ(storage->read("managed-account-session-v1"), record);
    }
    // Unknown keys and null optional keys are accepted.
    storage->write(R"({"accessToken":"a","refreshToken":"r","expiresAt":5,"email":null,"future":true})",
                   "managed-account-session-v1");
    EXPECT_EQ(sessions.readSession(), (TarvoManagedSession{"a", "r", 5, std::nullopt, std::nullopt, std::nullopt}));
}

// A backend over the in-memory keychain that records which operations ran.
struct RecordingBackend {
    std::shared_ptr<Platform::InMemoryKeychain> keychain = std::make_shared<Platform::InMemoryKeychain>();
    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::vector<TarvoCredentialStore::Item>> items = std::make_shared<std::vector<TarvoCredentialStore::Item>>();

    TarvoCredentialStore::Backend backend() const {
        auto inner = TarvoCredentialStore::Backend::keychain(keychain);
        TarvoCredentialStore::Backend result;
        result.copyMatching = [inner, calls = calls, items = items](const TarvoCredentialStore::Item& item) {
            calls->push_back("copy");
            items->push_back(item);
            return inner.copyMatching(item);
        };
        result.update = [inner, calls = calls](const TarvoCredentialStore::Item& item, std::string_view data) {
            calls->push_back("update");
            return inner.update(item, data);
        };
        result.add = [inner, calls = calls](const TarvoCredentialStore::Item& item, std::string_view data) {
            calls->push_back("add");
            return inner.add(item, data);
        };
        result.remove = [inner, calls = calls](const TarvoCredentialStore::Item& item) {
            calls->push_back("remove");
            return inner.remove(item);
        };
        return result;
    }
};

TEST(CredentialStore, SavesByUpdateThenAddAndLoadsTheTextUnchanged) {
    RecordingBackend recording;
    const TarvoCredentialStore store(recording.backend(), "sh.tarvo.vuvo.vazozer.credentials");

    EXPECT_EQ(store.load(TarvoCredentialKind::openAI), std::nullopt);
    store.save(" sk-key-1 ", TarvoCredentialKind::openAI);
    store.save("sk-key-2", TarvoCredentialKind::openAI);
    EXPECT_EQ(*recording.calls, (std::vector<std::string>{"copy", "update", "add", "update"}));
    EXPECT_EQ(store.load(TarvoCredentialKind::openAI), "sk-key-2");
    EXPECT_EQ(store.load(TarvoCredentialKind::airscale), std::nullopt);
    EXPECT_EQ(recording.items->back(), (TarvoCredentialStore::Item{"sh.tarvo.vuvo.vazozer.credentials", "airscale", false, true}));
    EXPECT_EQ(recording.keychain->accessibility("sh.tarvo.vuvo.vazozer.credentials", "openAI"),
              Platform::KeychainAccessibility::whenUnlockedThisDeviceOnly);

    store.remove(TarvoCredentialKind::openAI);
    EXPECT_NO_THROW(store.remove(TarvoCredentialKind::openAI));
    EXPECT_EQ(store.load(TarvoCredentialKind::openAI), std::nullopt);
}

TEST(CredentialStore, FailuresKeepTheStatusAndNeverTheKey) {
    RecordingBackend recording;
    const TarvoCredentialStore store(recording.backend(), "svc");
    store.save("sk-previous", TarvoCredentialKind::airscale);

    recording.keychain->failWith(Status::interactionNotAllowed);
    for (const auto& attempt : std::vector<std::function<void()>>{
             [&] { store.save("sk-NEW-SECRET", TarvoCredentialKind::airscale); },
             [&] { store.load(TarvoCredentialKind::airscale); },
             [&] { store.remove(TarvoCredentialKind::airscale); },
         }) {
        try {
            attempt();
            ADD_FAILURE() << "no error";
        } catch (const TarvoCredentialStoreError& error) {
            EXPECT_EQ(error, TarvoCredentialStoreError::keychainStatus(Status::interactionNotAllowed));
            EXPECT_EQ(error.message().find("SECRET"), std::string::npos);
        }
    }
    recording.keychain->failWith(std::nullopt);
    EXPECT_EQ(store.load(TarvoCredentialKind::airscale), "sk-previous");

    recording.keychain->update("svc", "airscale", std::string("\xff\xfe", 2), std::nullopt);
    EXPECT_THROW(
        {
            try {
                store.load(TarvoCredentialKind::airscale);
            } catch (const TarvoCredentialStoreError& error) {
                EXPECT_EQ(error, TarvoCredentialStoreError::invalidCredentialData());
                throw;
            }
        },
        TarvoCredentialStoreError);
}

} // namespace
