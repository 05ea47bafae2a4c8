// The positioning analysis and its confirmation. A start is bound to its sources by the analysis
// key and carries a clientEventId saved in the session record before the request leaves; a
// confirmation carries one saved in "pending-confirmation-v1" beside the fingerprint of its
// content. A retry of the same content therefore sends the same identifier.

#include "TarvoVuvoApp/Managed/TarvoManagedAccountAPI.hpp"

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedContract.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedError.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedStorage.hpp"

namespace TarvoVuvoApp {

namespace {

using Case = TarvoManagedError::Case;

constexpr std::string_view onboardingPath = "/api/auth/onboarding";
constexpr std::string_view disclosureVersion = "onboarding-public-research-grow-v2";
constexpr std::string_view confirmationRecordName = "pending-confirmation-v1";
constexpr double startTimeoutSeconds = 300;
constexpr double confirmTimeoutSeconds = 60;

struct ManagedConfirmation {
    std::string fingerprint;
    std::string eventID;

    static ManagedConfirmation decode(std::string_view bytes) {
        const auto value = Platform::JSON::parse(bytes);
        const Platform::JSON::Decoder decoder;
        const Platform::JSON::Node node(value, decoder);
        return {node.required<std::string>("fingerprint"), node.required<std::string>("eventID")};
    }
    std::string jsonBytes() const {
        return Platform::JSON::write(Platform::JSON::Value{{"fingerprint", fingerprint}, {"eventID", eventID}});
    }
};

std::string analysisKey(const std::optional<std::string>& linkedIn, const std::optional<std::string>& website) {
    std::string key(disclosureVersion);
    key.push_back('\0');
    key += linkedIn.value_or("");
    key.push_back('\0');
    key += website.value_or("");
    return key;
}

std::optional<std::string> normalizedSource(std::string_view text, std::optional<std::string> (*normalize)(std::string_view),
                                            Case refused) {
    const auto trimmed = Platform::Text::trimmed(text);
    if (trimmed.empty()) return std::nullopt;
    auto normalized = normalize(trimmed);
    if (!normalized) throw TarvoManagedError(refused);
    return normalized;
}

Platform::JSON::Value nullable(const std::optional<std::string>& value) {
    return value ? Platform::JSON::Value(*value) : Platform::JSON::Value(nullptr);
}

} // namespace

TarvoManagedAccountSnapshot TarvoManagedAccountAPI::analyze(std::string_view linkedIn, std::string_view website,
                                                            bool authorized, std::stop_token stop) {
    if (!authorized) throw TarvoManagedError(Case::consentRequired);
    const auto profile = normalizedSource(linkedIn, &TarvoManagedContract::linkedIn, Case::invalidLinkedIn);
    const auto site = normalizedSource(website, &TarvoManagedContract::website, Case::invalidWebsite);
    if (!profile && !site) throw TarvoManagedError(Case::invalidWebsite);

    const auto generation = operationGeneration();
    const auto usable = usableSession(stop);
    std::string eventID;
    {
        std::lock_guard lock(mutex_);
        Platform::throwIfCancelled(stop);
        requireGenerationLocked(generation);
        auto session = currentSessionLocked();
        if (session.accessToken != usable.accessToken || session.refreshToken != usable.refreshToken) {
            throw Platform::CancellationError();
        }
        const auto key = analysisKey(profile, site);
        if (session.pendingAnalysisInput == key && session.pendingAnalysisEventID) {
            eventID = *session.pendingAnalysisEventID;
        } else {
            eventID = Platform::UUID::random().lowercased();
            session.pendingAnalysisInput = key;
            session.pendingAnalysisEventID = eventID;
            store_.save(session);
            session_ = session;
        }
    }

    const Platform::JSON::Value body{
        {"operation", "start_analysis"},
        {"clientEventId", eventID},
        {"linkedinProfileUrl", nullable(profile)},
        {"websiteUrl", nullable(site)},
        {"publicResearchAuthorized", true},
        {"publicResearchDisclosureVersion", disclosureVersion},
    };
    const auto bytes = post(onboardingPath, body, true, startTimeoutSeconds, stop);
    const auto value = Platform::JSON::parse(bytes);
    const Platform::JSON::Decoder decoder;
    const Platform::JSON::Node node(value, decoder);
    const auto snapshot = node.required<TarvoManagedAccountSnapshot>("onboarding");
    if (node.has("analysis")) node.member("analysis").optional<std::string>("reservationState");
    Platform::throwIfCancelled(stop);
    {
        std::lock_guard lock(mutex_);
        requireGenerationLocked(generation);
    }
    return finishAnalysis(snapshot);
}

TarvoManagedAccountSnapshot TarvoManagedAccountAPI::observeAnalysis(std::stop_token stop) {
    const auto generation = operationGeneration();
    sleep_(stop);
    const auto requireCurrent = [&] {
        Platform::throwIfCancelled(stop);
        std::lock_guard lock(mutex_);
        requireGenerationLocked(generation);
    };
    requireCurrent();
    const auto snapshot = loadSnapshot(stop);
    requireCurrent();
    return finishAnalysis(snapshot);
}

TarvoManagedAccountSnapshot TarvoManagedAccountAPI::finishAnalysis(const TarvoManagedAccountSnapshot& snapshot) {
    const auto& state = snapshot.analysisState;
    if (!state || (*state != "running" && *state != "proposal_ready" && *state != "provider_degraded")) {
        throw TarvoManagedError(Case::invalidResponse);
    }
    if (*state == "proposal_ready") {
        if (!snapshot.positioningProposal) throw TarvoManagedError(Case::invalidResponse);
        std::lock_guard lock(mutex_);
        auto session = currentSessionLocked();
        session.pendingAnalysisInput.reset();
        session.pendingAnalysisEventID.reset();
        store_.save(session);
        session_ = session;
    }
    return snapshot;
}

TarvoManagedAccountSnapshot TarvoManagedAccountAPI::confirm(const TarvoManagedProposal& proposal,
                                                            const TarvoManagedReview& review, std::stop_token stop) {
    if (!review.isValid()) throw TarvoManagedError(Case::invalidResponse);
    Platform::JSON::Value body{
        {"operation", "validate_proposal"},
        {"proposalVersion", proposal.version},
        {"proposalFingerprint", proposal.sourceFingerprint},
        {"icpDescription", review.audience},
        {"targetRoles", review.targetRoles},
        {"targetCompanyKeywords", review.companyTraits},
        {"targetPains", review.problems},
        {"commercialOffer", review.offer},
        {"authorityTopics", review.expertise},
        {"differentiators", review.differentiators},
        {"editorialHypotheses", review.editorialHypotheses},
        {"confidentialityBoundaries", review.confidentialityBoundaries},
        {"proposalValidated", true},
        {"exactOfferConfirmed", true},
    };
    if (review.targetCountries) body["targetCountries"] = *review.targetCountries;
    const auto fingerprint = Platform::sha256Hex(Platform::JSON::write(body, {Platform::JSON::KeyOrder::sorted}));

    const auto& storage = *store_.storage();
    const auto pending = store_.read(confirmationRecordName, &ManagedConfirmation::decode);
    ManagedConfirmation record{fingerprint, pending && pending->fingerprint == fingerprint
                                                ? pending->eventID
                                                : Platform::UUID::random().lowercased()};
    storage.write(record.jsonBytes(), confirmationRecordName);

    body["clientEventId"] = record.eventID;
    const auto snapshot = [&] {
        const auto bytes = post(onboardingPath, body, true, confirmTimeoutSeconds, stop);
        const auto value = Platform::JSON::parse(bytes);
        const Platform::JSON::Decoder decoder;
        return Platform::JSON::Node(value, decoder).required<TarvoManagedAccountSnapshot>("onboarding");
    }();
    if (!snapshot.confirmedReview()) throw TarvoManagedError(Case::invalidResponse);
    if (review.targetCountries && snapshot.targetCountries != review.targetCountries) {
        throw TarvoManagedError(Case::invalidResponse);
    }
    return snapshot;
}

} // namespace TarvoVuvoApp
