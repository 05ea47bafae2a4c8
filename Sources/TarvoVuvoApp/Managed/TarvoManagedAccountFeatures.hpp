#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Platform/HTTPClient.hpp"
#include "Platform/Task.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedOnboardingTypes.hpp"

namespace TarvoVuvoApp {

class TarvoManagedTransport;

// The account-level coordinators that managed access connects and tears down: preferences,
// onboarding LinkedIn and Grow progress, LinkedIn publishing, Grow research, Leads and the
// business profile. Called on the main queue only.
class TarvoManagedAccountFeatures {
public:
    // Request body in, reply body out; throws on failure. Awaited on the main queue.
    using PreferencesSender = std::function<Platform::Task<std::string>(std::string body)>;
    // Called when the signed-in session is gone.
    using SessionLost = std::function<void()>;
    // Request body in, reply body and response out, unchecked.
    using LeadsRequest = std::function<Platform::Task<Platform::HTTPReply>(std::string body)>;
    // Onboarding LinkedIn step: a command (or none, to read) in, the reply out.
    using LinkedInOperation = std::function<Platform::Task<TarvoManagedLinkedInEnvelope>(
        std::optional<TarvoManagedLinkedInCommand> command)>;
    // Conversation access during onboarding: a flat JSON object in, the reply out.
    using ConversationAccess = std::function<Platform::Task<Platform::HTTPReply>(std::string body)>;
    // Onboarding Grow: read (false) or advance (true) the preparation.
    using GrowSender = std::function<Platform::Task<TarvoOnboardingGrowProgress>(bool advance)>;
    // Accepts a validated profile document for the connected account.
    using ProfileAcceptance = std::function<Platform::Task<void>(TarvoProfileDocument document)>;

    virtual ~TarvoManagedAccountFeatures();

    virtual void resetPreferences() = 0;
    // Throws when the preferences cannot be bound to this owner. An empty `sessionLost` keeps the
    // preferences' own handler.
    virtual void configurePreferences(const std::string& owner, PreferencesSender sender,
                                      SessionLost sessionLost = nullptr) = 0;
    // Reloads the preferences confirmed at the service.
    virtual void reloadPreferences() = 0;
    virtual void configureOnboardingLinkedIn(const std::string& owner, SessionLost sessionLost,
                                             ConversationAccess access, LinkedInOperation operation) = 0;
    virtual void configureOnboardingGrow(const std::string& owner, const TarvoManagedProposal& proposal,
                                         GrowSender sender) = 0;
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
