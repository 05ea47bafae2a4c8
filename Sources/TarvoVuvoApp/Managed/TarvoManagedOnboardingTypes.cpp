#include "TarvoVuvoApp/Managed/TarvoManagedOnboardingTypes.hpp"

#include <array>
#include <algorithm>
#include <utility>

#include "Platform/JSON.hpp"

namespace TarvoVuvoApp {

TarvoLinkedInError::TarvoLinkedInError(Case kind)
    : Platform::Error("The post or connected account changed. Review it again before publishing."), kind_(kind) {}

std::string TarvoLinkedInError::typeName() const { return "TarvoLinkedInError"; }

TarvoManagedLinkedInCommand TarvoManagedLinkedInCommand::connectNative(std::string verifierChallenge,
                                                                       std::string nativeNonce) {
    TarvoManagedLinkedInCommand command{Case::connectNative};
    command.verifierChallenge = std::move(verifierChallenge);
    command.nativeNonce = std::move(nativeNonce);
    return command;
}

TarvoManagedLinkedInCommand TarvoManagedLinkedInCommand::completeNative(std::string ticket, std::string grant,
                                                                        std::string verifier) {
    TarvoManagedLinkedInCommand command{Case::completeNative};
    command.ticket = std::move(ticket);
    command.grant = std::move(grant);
    command.verifier = std::move(verifier);
    return command;
}

std::map<std::string, std::string> TarvoManagedLinkedInCommand::fields() const {
    switch (kind) {
    case Case::connectNative:
        return {{"operation", "connect_native"}, {"verifierChallenge", verifierChallenge}, {"nativeNonce", nativeNonce}};
    case Case::completeNative:
        return {{"operation", "complete_native"}, {"ticket", ticket}, {"grant", grant}, {"verifier", verifier}};
    case Case::syncProvider: return {{"operation", "sync_provider"}};
    case Case::disconnect: return {{"operation", "disconnect"}};
    case Case::erase: return {{"operation", "erase"}};
    }
    return {};
}

TarvoManagedLinkedInEnvelope TarvoManagedLinkedInEnvelope::decode(std::string_view bytes) {
    const auto value = Platform::JSON::parse(bytes);
    const Platform::JSON::Decoder decoder;
    const Platform::JSON::Node node(value, decoder);
    TarvoManagedLinkedInEnvelope envelope;
    envelope.schemaVersion = node.required<std::string>("schemaVersion");
    const auto connection = node.member("connection");
    connection.requireObject();
    envelope.connection = Platform::JSON::write(connection.value());
    envelope.authorizationUrl = node.optional<std::string>("authorizationUrl");
    envelope.erased = node.optional<bool>("erased");
    return envelope;
}

TarvoOnboardingGrowProgress TarvoOnboardingGrowProgress::decode(const Platform::JSON::Value& value) {
    static constexpr std::array<std::string_view, 5> states = {"not_started", "running", "completed", "stale",
                                                               "blocked"};
    const Platform::JSON::Decoder decoder;
    const Platform::JSON::Node node(value, decoder);
    TarvoOnboardingGrowProgress progress;
    progress.state = node.required<std::string>("state");
    if (std::find(states.begin(), states.end(), progress.state) == states.end()) {
        node.member("state").fail(Platform::JSON::DecodingError::Case::dataCorrupted, "unknown state");
    }
    progress.proposalVersion = node.optional<std::int64_t>("proposalVersion");
    progress.proposalFingerprint = node.optional<std::string>("proposalFingerprint");
    progress.provenance = node.optional<std::string>("provenance");
    progress.companyCount = node.required<std::int64_t>("companyCount");
    progress.peopleCount = node.required<std::int64_t>("peopleCount");
    progress.reservedCredits = node.required<std::int64_t>("reservedCredits");
    progress.maxCredits = node.required<std::int64_t>("maxCredits");
    progress.errorCode = node.optional<std::string>("errorCode");
    progress.awaitingTargetReview = node.optional<bool>("awaitingTargetReview");
    progress.suggestedTargetCountries = node.optional<std::vector<std::string>>("suggestedTargetCountries");
    progress.targetCountriesBasis = node.optional<std::string>("targetCountriesBasis");
    return progress;
}

bool TarvoProfileDocument::isValid() const {
    return schemaVersion == "tarvo-profile-v1" && onboarding.status == "active" &&
           onboarding.cloudConsentConfirmed == true && onboarding.version.has_value() &&
           onboarding.confirmedReview().has_value();
}

} // namespace TarvoVuvoApp
