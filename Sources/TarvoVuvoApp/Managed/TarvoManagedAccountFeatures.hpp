#pragma once

#include <functional>
#include <string>

#include "Platform/HTTPClient.hpp"
#include "Platform/Task.hpp"

namespace TarvoVuvoApp {

class TarvoManagedTransport;
struct TarvoManagedAccountSnapshot;
struct TarvoProfileDocument;

// The account-level coordinators that managed access connects and tears down: preferences,
// onboarding LinkedIn and Grow progress, LinkedIn publishing, Grow research, Leads and the
// business profile. Called on the main queue only.
class TarvoManagedAccountFeatures {
public:
    // Request body in, reply body out; throws on failure.
    using PreferencesSender = std::function<std::string(const std::string& body)>;
    // Request body in, reply body and response out, unchecked.
    using LeadsRequest = std::function<Platform::HTTPReply(const std::string& body)>;
    // Accepts a validated profile document for the connected account.
    using ProfileAcceptance = std::function<Platform::Task<void>(TarvoProfileDocument document)>;

    virtual ~TarvoManagedAccountFeatures();

    virtual void resetPreferences() = 0;
    // Throws when the preferences cannot be bound to this owner.
    virtual void configurePreferences(const std::string& owner, PreferencesSender sender) = 0;
    virtual void resetOnboardingLinkedIn() = 0;
    virtual void resetOnboardingGrow() = 0;
    virtual void disconnectLinkedIn() = 0;
    virtual void connectLinkedIn(const TarvoManagedTransport& transport) = 0;
    // `transport` is privacy-only: LinkedIn disconnection and erasure stay possible.
    virtual void connectLinkedInPrivacy(const TarvoManagedTransport& transport) = 0;
    virtual void disconnectGrow() = 0;
    virtual void connectGrow(const TarvoManagedTransport& transport, const TarvoManagedAccountSnapshot& snapshot,
                             const std::string& connectionID) = 0;
    virtual void beginGrowPreparationIfNeeded() = 0;
    virtual void disconnectLeads() = 0;
    virtual void connectLeads(const std::string& identity, LeadsRequest request) = 0;
    virtual void disconnectProfile() = 0;
    virtual void connectProfile(const TarvoManagedTransport& transport, ProfileAcceptance accept) = 0;
};

} // namespace TarvoVuvoApp
