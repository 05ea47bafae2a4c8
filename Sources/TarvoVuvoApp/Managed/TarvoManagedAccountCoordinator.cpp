// Managed access on the main queue. One rule decides staleness: `accountGeneration_`, advanced by
// every acceptance and every loss. A handler first checks that it was made for the current
// generation, advances it, and re-checks after each wait on the account session, so a stale
// handler never undoes newer state. While a loss is handled `isRevoking_` is set.

#include "TarvoVuvoApp/Managed/TarvoManagedAccountCoordinator.hpp"

#include <charconv>
#include <utility>

#include "Platform/Background.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedAccountAPI.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedAccountFeatures.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedDeviceSigner.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedError.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedOnboardingTypes.hpp"

namespace TarvoVuvoApp {

namespace {

constexpr std::string_view preferencesPath = "/api/v1/app/preferences";
constexpr std::string_view leadsPath = "/api/v1/app/leads/workspace";
constexpr std::int64_t preferencesReplyCap = 32'768;
constexpr std::int64_t leadsReplyCap = 2'097'152;
constexpr double featureTimeoutSeconds = 180;

constexpr const char* accessLostMessage = "This computer needs to reconnect to Tarvo.";
constexpr const char* privacyOnlyMessage =
    "Cloud processing consent needs review. LinkedIn data deletion remains available in Settings.";
constexpr const char* restrictionUnsavedMessage =
    "Cloud processing is paused. LinkedIn deletion remains available now, but Tarvo could not save this "
    "restricted connection. Reconnect if needed after restarting.";

// The senders handed to the account-level coordinators are plain lambdas that call these
// coroutines: a coroutine takes its values into its own frame, so it stays valid even if the
// sender that started it is replaced while it waits.
Platform::Task<std::string> signedPreferences(TarvoManagedTransport transport, Platform::Background* background,
                                              std::string body) {
    auto reply = co_await background->run([&transport, &body] {
        return transport.post(preferencesPath, body, preferencesReplyCap, featureTimeoutSeconds);
    });
    TarvoManagedAccountAPI::check(reply.response, reply.body);
    co_return std::move(reply.body);
}

Platform::Task<Platform::HTTPReply> signedLeads(TarvoManagedTransport transport, Platform::Background* background,
                                                std::string body) {
    co_return co_await background->run(
        [&transport, &body] { return transport.post(leadsPath, body, leadsReplyCap, featureTimeoutSeconds); });
}

Platform::Task<std::string> onboardingPreferences(std::shared_ptr<TarvoManagedAccountAPI> api,
                                                  Platform::Background* background, std::string owner,
                                                  std::string body) {
    co_return co_await background->run([&api, &owner, &body] { return api->preferences(owner, body); });
}

Platform::Task<Platform::HTTPReply> onboardingAccess(std::shared_ptr<TarvoManagedAccountAPI> api,
                                                     Platform::Background* background, std::string owner,
                                                     std::string body) {
    co_return co_await background->run(
        [&api, &owner, &body] { return api->onboardingConversationAccess(owner, body); });
}

Platform::Task<TarvoManagedLinkedInEnvelope> onboardingLinkedInStep(std::shared_ptr<TarvoManagedAccountAPI> api,
                                                                    Platform::Background* background,
                                                                    std::string owner,
                                                                    std::optional<TarvoManagedLinkedInCommand> command) {
    co_return co_await background->run([&api, &owner, &command] { return api->onboardingLinkedIn(owner, command); });
}

Platform::Task<TarvoOnboardingGrowProgress> onboardingGrowStep(std::shared_ptr<TarvoManagedAccountAPI> api,
                                                               Platform::Background* background, std::string owner,
                                                               bool advance) {
    co_return co_await background->run([&api, &owner, advance] { return api->onboardingGrow(owner, advance); });
}

} // namespace

TarvoManagedAccountFeatures::~TarvoManagedAccountFeatures() = default;

TarvoManagedAccountCoordinator::TarvoManagedAccountCoordinator(Platform::MainQueue& queue,
                                                               Platform::Background& background,
                                                               std::shared_ptr<TarvoManagedAccountAPI> api,
                                                               std::shared_ptr<TarvoManagedAccountFeatures> features)
    : queue_(queue), background_(background), api_(std::move(api)), features_(std::move(features)) {}

TarvoManagedAccountCoordinator::~TarvoManagedAccountCoordinator() = default;

void TarvoManagedAccountCoordinator::setCloudConsentAccepted(bool accepted) {
    cloudConsentAccepted_ = accepted;
    notifyChanged();
}

void TarvoManagedAccountCoordinator::setPublicResearchAccepted(bool accepted) {
    publicResearchAccepted_ = accepted;
    notifyChanged();
}

void TarvoManagedAccountCoordinator::setHasSavedSetup(bool saved) {
    hasSavedSetup_ = saved;
    notifyChanged();
}

bool TarvoManagedAccountCoordinator::isReady() const {
    return phase_.kind == TarvoManagedPhase::Case::ready && transport_.has_value();
}

std::optional<TarvoManagedReview> TarvoManagedAccountCoordinator::confirmedReview() const {
    if (!isReady() || !snapshot_) return std::nullopt;
    return snapshot_->confirmedReview();
}

std::string TarvoManagedAccountCoordinator::secondsText(double seconds) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

std::string TarvoManagedAccountCoordinator::ownerText(const std::string& apiBase, const TarvoManagedReceipt& receipt) {
    return apiBase + "|" + receipt.deviceID + "|" + secondsText(receipt.completedAt.secondsSince1970);
}

TarvoManagedTransport TarvoManagedAccountCoordinator::transportFor(
    std::uint64_t generation, const TarvoManagedReceipt& receipt,
    const std::shared_ptr<const TarvoManagedDeviceSigner>& signer) const {
    // The transport reports losses on whatever thread made the request; the handling hops to the
    // main queue and runs only if the coordinator still exists there.
    std::weak_ptr<TarvoManagedAccountCoordinator> weak = std::const_pointer_cast<TarvoManagedAccountCoordinator>(
        shared_from_this());
    Platform::MainQueue* queue = &queue_;
    auto onAccessLost = [weak, queue, generation, receipt] {
        Platform::spawn(*queue, [weak, generation, receipt](std::stop_token) -> Platform::Task<void> {
            if (auto self = weak.lock()) co_await self->accessLost(generation, receipt);
        });
    };
    auto onCloudConsentLost = [weak, queue, generation, receipt, signer] {
        Platform::spawn(*queue, [weak, generation, receipt, signer](std::stop_token) -> Platform::Task<void> {
            if (auto self = weak.lock()) co_await self->cloudConsentLost(generation, receipt, signer);
        });
    };
    return api_->makeTransport(signer, std::move(onAccessLost), std::move(onCloudConsentLost));
}

Platform::Task<void> TarvoManagedAccountCoordinator::accept(TarvoManagedReceipt receipt,
                                                            std::shared_ptr<const TarvoManagedDeviceSigner> signer,
                                                            std::uint64_t generation, std::stop_token stop) {
    const auto requireCurrent = [&] {
        Platform::throwIfCancelled(stop);
        if (generation != accountGeneration_) throw Platform::CancellationError();
    };
    requireCurrent();
    auto api = api_;
    const std::uint64_t operationGeneration =
        co_await background_.run([api] { return api->invalidateInFlightOperations(); });
    requireCurrent();
    const std::uint64_t next = generation + 1;
    const auto transport = transportFor(next, receipt, signer);
    const bool restricted = receipt.cloudAccessRestricted == true;
    const auto owner = ownerText(api_->apiBase(), receipt);
    if (!restricted) {
        Platform::Background* background = &background_;
        features_->configurePreferences(owner, [transport, background](std::string body) {
            return signedPreferences(transport, background, std::move(body));
        });
    }
    accountGeneration_ = next;
    features_->resetOnboardingLinkedIn();
    features_->resetOnboardingGrow();
    snapshot_ = receipt.snapshot;
    review_ = snapshot_->confirmedReview();
    if (restricted) {
        restrictToPrivacy(transport);
        co_return;
    }
    connectionNamespace_ = Platform::sha256Hex(owner);
    transport_ = transport;
    phase_ = {TarvoManagedPhase::Case::ready, {}};
    notifyChanged();

    features_->connectGrow(transport, *snapshot_, secondsText(receipt.completedAt.secondsSince1970));
    Platform::Background* background = &background_;
    features_->connectLeads(signer->deviceID(), [transport, background](std::string body) {
        return signedLeads(transport, background, std::move(body));
    });
    features_->connectLinkedIn(transport);
    std::weak_ptr<TarvoManagedAccountCoordinator> weak = shared_from_this();
    features_->connectProfile(transport, [weak, next, receipt, operationGeneration,
                                          transport](TarvoProfileDocument document) -> Platform::Task<void> {
        auto self = weak.lock();
        if (!self) throw TarvoManagedError(TarvoManagedError::Case::missingSession);
        return self->acceptProfile(self, next, receipt, operationGeneration, transport, std::move(document));
    });
    features_->beginGrowPreparationIfNeeded();
}

Platform::Task<void> TarvoManagedAccountCoordinator::acceptProfile(std::shared_ptr<TarvoManagedAccountCoordinator>,
                                                                   std::uint64_t generation,
                                                                   TarvoManagedReceipt receipt,
                                                                   std::uint64_t operationGeneration,
                                                                   TarvoManagedTransport transport,
                                                                   TarvoProfileDocument document) {
    if (!isReady() || accountGeneration_ != generation) throw TarvoManagedError(TarvoManagedError::Case::missingSession);
    auto api = api_;
    co_await background_.run([api, document, receipt, operationGeneration] {
        api->persistProfile(document, receipt, operationGeneration);
    });
    if (accountGeneration_ != generation || !isReady()) throw Platform::CancellationError();
    snapshot_ = document.onboarding;
    review_ = document.onboarding.confirmedReview();
    notifyChanged();
    features_->connectGrow(transport, *snapshot_, secondsText(receipt.completedAt.secondsSince1970));
}

Platform::Task<void> TarvoManagedAccountCoordinator::accessLost(std::uint64_t ifCurrent, TarvoManagedReceipt receipt) {
    if (ifCurrent != accountGeneration_) co_return;
    ++accountGeneration_;
    isRevoking_ = true;
    features_->resetPreferences();
    features_->resetOnboardingLinkedIn();
    features_->resetOnboardingGrow();
    features_->disconnectLinkedIn();
    features_->disconnectGrow();
    features_->disconnectLeads();
    features_->disconnectProfile();
    transport_.reset();
    connectionNamespace_.reset();
    phase_ = {TarvoManagedPhase::Case::disconnected, {}};
    message_ = accessLostMessage;
    analysisPending_ = false;
    notifyChanged();
    auto api = api_;
    try {
        co_await background_.run([api, receipt] { api->revokeReceipt(receipt); });
    } catch (const std::exception&) {
        // The receipt stays; the next launch meets the same refusal and comes back here.
    }
    isRevoking_ = false;
    notifyChanged();
}

void TarvoManagedAccountCoordinator::restrictToPrivacy(const TarvoManagedTransport& transport) {
    features_->resetPreferences();
    features_->resetOnboardingGrow();
    features_->disconnectGrow();
    features_->disconnectLeads();
    features_->disconnectProfile();
    transport_.reset();
    connectionNamespace_.reset();
    phase_ = {TarvoManagedPhase::Case::disconnected, {}};
    cloudConsentAccepted_ = false;
    if (snapshot_) snapshot_->cloudConsentConfirmed = false;
    analysisPending_ = false;
    auto privacy = transport;
    privacy.privacyOnly = true;
    features_->connectLinkedInPrivacy(privacy);
    message_ = privacyOnlyMessage;
    notifyChanged();
}

Platform::Task<void> TarvoManagedAccountCoordinator::cloudConsentLost(
    std::uint64_t ifCurrent, TarvoManagedReceipt receipt, std::shared_ptr<const TarvoManagedDeviceSigner> signer) {
    if (ifCurrent != accountGeneration_) co_return;
    const std::uint64_t next = ifCurrent + 1;
    accountGeneration_ = next;
    isRevoking_ = true;
    features_->resetPreferences();
    features_->resetOnboardingLinkedIn();
    features_->disconnectGrow();
    features_->disconnectLeads();
    features_->disconnectProfile();
    features_->disconnectLinkedIn();
    transport_.reset();
    connectionNamespace_.reset();
    phase_ = {TarvoManagedPhase::Case::disconnected, {}};
    cloudConsentAccepted_ = false;
    analysisPending_ = false;
    if (snapshot_) snapshot_->cloudConsentConfirmed = false;
    notifyChanged();

    auto api = api_;
    const auto finish = [this] {
        isRevoking_ = false;
        notifyChanged();
    };
    std::uint64_t operationGeneration = 0;
    try {
        operationGeneration = co_await background_.run([api] { return api->invalidateInFlightOperations(); });
    } catch (const std::exception&) {
        finish();
        co_return;
    }
    if (accountGeneration_ != next) {
        finish();
        co_return;
    }
    const auto transport = transportFor(next, receipt, signer);
    if (accountGeneration_ != next) {
        finish();
        co_return;
    }
    restrictToPrivacy(transport);

    bool restricted = true;
    try {
        co_await background_.run(
            [api, receipt, operationGeneration] { api->restrictCloudReceipt(receipt, operationGeneration); });
    } catch (const std::exception&) {
        restricted = false;
    }
    if (!restricted) {
        try {
            co_await background_.run([api, receipt] { api->revokeReceipt(receipt); });
        } catch (const std::exception&) {
        }
        if (accountGeneration_ == next) message_ = restrictionUnsavedMessage;
    }
    finish();
}

Platform::Task<std::string> TarvoManagedAccountCoordinator::draftOwner() {
    auto api = api_;
    auto owner = co_await background_.run([api] { return api->onboardingDraftOwner(); });
    if (!owner) throw TarvoManagedError(TarvoManagedError::Case::missingSession);
    co_return std::move(*owner);
}

Platform::Task<void> TarvoManagedAccountCoordinator::preparePreferences(std::uint64_t generation) {
    const auto owner = co_await draftOwner();
    if (generation != accountGeneration_) throw Platform::CancellationError();
    std::weak_ptr<TarvoManagedAccountCoordinator> weak = shared_from_this();
    auto api = api_;
    Platform::Background* background = &background_;
    features_->configurePreferences(
        owner,
        [api, background, owner](std::string body) {
            return onboardingPreferences(api, background, owner, std::move(body));
        },
        [weak, generation] {
            auto self = weak.lock();
            if (!self || self->accountGeneration_ != generation) return;
            self->phase_ = {TarvoManagedPhase::Case::disconnected, {}};
            self->hasSavedSetup_ = false;
            self->notifyChanged();
        });
    features_->reloadPreferences();
}

Platform::Task<void> TarvoManagedAccountCoordinator::prepareOnboardingLinkedIn(std::uint64_t generation) {
    const auto owner = co_await draftOwner();
    if (generation != accountGeneration_) throw Platform::CancellationError();
    std::weak_ptr<TarvoManagedAccountCoordinator> weak = shared_from_this();
    auto api = api_;
    Platform::Background* background = &background_;
    features_->configureOnboardingLinkedIn(
        owner,
        [weak, generation] {
            auto self = weak.lock();
            if (!self || self->accountGeneration_ != generation) return;
            self->phase_ = {TarvoManagedPhase::Case::disconnected, {}};
            self->hasSavedSetup_ = false;
            self->publicResearchAccepted_ = false;
            self->cloudConsentAccepted_ = false;
            self->message_ = TarvoManagedError(TarvoManagedError::Case::missingSession).message();
            self->notifyChanged();
        },
        [api, background, owner](std::string body) {
            return onboardingAccess(api, background, owner, std::move(body));
        },
        [api, background, owner](std::optional<TarvoManagedLinkedInCommand> command) {
            return onboardingLinkedInStep(api, background, owner, std::move(command));
        });
}

Platform::Task<void> TarvoManagedAccountCoordinator::prepareOnboardingGrow() {
    if (isReady() || !snapshot_ || snapshot_->analysisState != "proposal_ready" || !snapshot_->positioningProposal) {
        co_return;
    }
    const auto owner = co_await draftOwner();
    if (isReady() || !snapshot_ || !snapshot_->positioningProposal) co_return;
    auto api = api_;
    Platform::Background* background = &background_;
    features_->configureOnboardingGrow(
        owner, *snapshot_->positioningProposal,
        [api, background, owner](bool advance) { return onboardingGrowStep(api, background, owner, advance); });
}

} // namespace TarvoVuvoApp
