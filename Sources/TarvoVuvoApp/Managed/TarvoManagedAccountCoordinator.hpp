#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "Platform/ObservableObject.hpp"
#include "Platform/Task.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedModels.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedReceipt.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedTransport.hpp"

namespace Platform {
class Background;
class MainQueue;
}

namespace TarvoVuvoApp {

class TarvoManagedAccountAPI;
class TarvoManagedAccountFeatures;
class TarvoManagedDeviceSigner;
struct TarvoProfileDocument;

// Holds managed access for the application: the account phase and snapshot, the device-signed
// transport of an accepted pairing, and the account-level coordinators connected over it.
//
// Lives on the main queue: every member is read and written there, and the account session's
// blocking calls run on the background pool. Late results are dropped by one counter,
// `accountGeneration`: it moves on every acceptance of a pairing receipt and every loss of access
// or of cloud consent, and each callback or closure handed out remembers the generation it was made
// for and does nothing once the coordinator has moved past it. Create it with std::make_shared:
// the transport's loss callbacks hold it weakly.
class TarvoManagedAccountCoordinator : public Platform::ObservableObject,
                                       public std::enable_shared_from_this<TarvoManagedAccountCoordinator> {
public:
    TarvoManagedAccountCoordinator(Platform::MainQueue& queue, Platform::Background& background,
                                   std::shared_ptr<TarvoManagedAccountAPI> api,
                                   std::shared_ptr<TarvoManagedAccountFeatures> features);
    ~TarvoManagedAccountCoordinator() override;

    const TarvoManagedPhase& phase() const noexcept { return phase_; }
    const std::optional<TarvoManagedAccountSnapshot>& snapshot() const noexcept { return snapshot_; }
    const std::optional<TarvoManagedReview>& review() const noexcept { return review_; }
    bool cloudConsentAccepted() const noexcept { return cloudConsentAccepted_; }
    const std::optional<std::string>& message() const noexcept { return message_; }
    bool analysisPending() const noexcept { return analysisPending_; }
    bool isRevoking() const noexcept { return isRevoking_; }
    const std::optional<std::string>& connectionNamespace() const noexcept { return connectionNamespace_; }
    const std::optional<TarvoManagedTransport>& transport() const noexcept { return transport_; }
    std::uint64_t accountGeneration() const noexcept { return accountGeneration_; }

    bool publicResearchAccepted() const noexcept { return publicResearchAccepted_; }
    bool hasSavedSetup() const noexcept { return hasSavedSetup_; }

    void setCloudConsentAccepted(bool accepted);
    void setPublicResearchAccepted(bool accepted);
    void setHasSavedSetup(bool saved);

    // Managed features may run: phase ready with a transport.
    bool isReady() const;
    // The confirmed positioning of a ready account.
    std::optional<TarvoManagedReview> confirmedReview() const;

    // Accepts a completed pairing for generation `generation` (the current one): installs the
    // transport and connects the account-level coordinators, or, for a cloud-restricted receipt,
    // keeps only LinkedIn erasure. Throws Platform::CancellationError when the generation moved.
    Platform::Task<void> accept(TarvoManagedReceipt receipt, std::shared_ptr<const TarvoManagedDeviceSigner> signer,
                                std::uint64_t generation, std::stop_token stop = {});
    // The device was refused: tears access down and forgets the receipt. Only for the current
    // generation; never fails.
    Platform::Task<void> accessLost(std::uint64_t ifCurrent, TarvoManagedReceipt receipt);
    // Cloud-processing consent was withdrawn: tears access down, keeps a privacy-only transport
    // for LinkedIn erasure and marks the receipt restricted. Only for the current generation.
    Platform::Task<void> cloudConsentLost(std::uint64_t ifCurrent, TarvoManagedReceipt receipt,
                                          std::shared_ptr<const TarvoManagedDeviceSigner> signer);
    void restrictToPrivacy(const TarvoManagedTransport& transport);

    // Onboarding hand-offs, bound to the signed-in account's draft owner; their session-lost
    // handlers act only while `generation` is current. Throw missingSession without an account.
    Platform::Task<void> preparePreferences(std::uint64_t generation);
    Platform::Task<void> prepareOnboardingLinkedIn(std::uint64_t generation);
    // Only before the account is ready, for a ready proposal.
    Platform::Task<void> prepareOnboardingGrow();

    // "<base>|<device id>|<completion seconds>", the owner of a connection's preferences.
    static std::string ownerText(const std::string& apiBase, const TarvoManagedReceipt& receipt);
    // Seconds since 1970 in the shortest decimal text that reads back the same; a whole number
    // keeps ".0".
    static std::string secondsText(double seconds);

private:
    TarvoManagedTransport transportFor(std::uint64_t generation, const TarvoManagedReceipt& receipt,
                                       const std::shared_ptr<const TarvoManagedDeviceSigner>& signer) const;
    Platform::Task<std::string> draftOwner();
    // `self` keeps the coordinator alive while the acceptance waits.
    Platform::Task<void> acceptProfile(std::shared_ptr<TarvoManagedAccountCoordinator> self, std::uint64_t generation, TarvoManagedReceipt receipt,
                                       std::uint64_t operationGeneration, TarvoManagedTransport transport,
                                       TarvoProfileDocument document);

    Platform::MainQueue& queue_;
    Platform::Background& background_;
    std::shared_ptr<TarvoManagedAccountAPI> api_;
    std::shared_ptr<TarvoManagedAccountFeatures> features_;

    TarvoManagedPhase phase_;
    std::optional<TarvoManagedAccountSnapshot> snapshot_;
    std::optional<TarvoManagedReview> review_;
    bool cloudConsentAccepted_ = false;
    bool publicResearchAccepted_ = false;
    bool hasSavedSetup_ = false;
    std::optional<std::string> message_;
    bool analysisPending_ = false;
    std::optional<std::string> connectionNamespace_;
    std::optional<TarvoManagedTransport> transport_;
    std::uint64_t accountGeneration_ = 0;
    bool isRevoking_ = false;
};

} // namespace TarvoVuvoApp
