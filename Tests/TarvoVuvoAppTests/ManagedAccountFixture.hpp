#pragma once

// The account session over the local fake service, an in-memory keychain and a manual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "ManagedFakeService.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedAccountAPI.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedError.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedSession.hpp"

namespace ManagedFake {

inline constexpr const char* email = "jane@acme.example";

// A review that passes the confirmation checks.
inline TarvoVuvoApp::TarvoManagedReview validReview() {
    TarvoVuvoApp::TarvoManagedReview review;
    review.audience = "Operations leaders in mid-sized logistics firms";
    review.targetRoles = {"COO", "Head of Operations"};
    review.companyTraits = {"logistics", "200-2000 employees"};
    review.problems = {"manual dispatch planning"};
    review.offer = "Dispatch planning audits and tooling";
    review.expertise = {"dispatch", "routing", "warehouse flow"};
    return review;
}

// The account members of a confirmed positioning, for snapshot replies.
inline Platform::JSON::Value confirmedMembers(const TarvoVuvoApp::TarvoManagedReview& review = validReview()) {
    Platform::JSON::Value members{
        {"positioningValidated", true},
        {"exactOfferConfirmed", true},
        {"icpDescription", review.audience},
        {"targetRoles", review.targetRoles},
        {"targetCompanyKeywords", review.companyTraits},
        {"targetPains", review.problems},
        {"commercialOffer", review.offer},
        {"authorityTopics", review.expertise},
        {"differentiators", review.differentiators},
        {"editorialHypotheses", review.editorialHypotheses},
        {"confidentialityBoundaries", review.confidentialityBoundaries},
    };
    if (review.targetCountries) members["targetCountries"] = *review.targetCountries;
    return members;
}

inline std::string snapshotReply(Platform::JSON::Value onboarding) {
    return Platform::JSON::write(Platform::JSON::Value{{"onboarding", std::move(onboarding)}});
}

class AccountTest : public ::testing::Test {
protected:
    using API = TarvoVuvoApp::TarvoManagedAccountAPI;
    using Case = TarvoVuvoApp::TarvoManagedError::Case;

    std::unique_ptr<API> makeAPI() {
        API::Options options;
        options.clock = clock;
        options.sleep = [this](std::stop_token stop) {
            Platform::throwIfCancelled(stop);
            ++pauses;
        };
        options.appVersion = "1.4.2";
        options.osVersion = "Debian GNU/Linux 12 (bookworm)";
        client = std::make_shared<LocalClient>(service);
        return std::make_unique<API>(base, client,
                                     TarvoVuvoApp::TarvoManagedSessionStore(storage), options);
    }

    // A saved session for the account, `lifetime` seconds from now.
    void saveSession(const std::string& access = token("a1"), const std::string& refresh = "r1",
                     std::int64_t lifetime = 3600, const std::string& account = email) {
        TarvoVuvoApp::TarvoManagedSession session{access, refresh, start + lifetime, account, {}, {}};
        storage->set("managed-account-session-v1", session.jsonBytes());
    }
    std::optional<TarvoVuvoApp::TarvoManagedSession> savedSession() const {
        const auto bytes = storage->read("managed-account-session-v1");
        if (!bytes) return std::nullopt;
        return TarvoVuvoApp::TarvoManagedSession::decode(*bytes);
    }

    template <class F>
    static TarvoVuvoApp::TarvoManagedError::Case managedError(F&& call) {
        try {
            call();
        } catch (const TarvoVuvoApp::TarvoManagedError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "no managed error";
        return Case::server;
    }

    Service service;
    std::shared_ptr<LocalClient> client;
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    std::shared_ptr<CountingClock> clock = std::make_shared<CountingClock>();
    std::atomic<int> pauses = 0;
    std::unique_ptr<API> api = makeAPI();
};

} // namespace ManagedFake
