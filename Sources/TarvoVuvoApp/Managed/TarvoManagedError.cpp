#include "TarvoVuvoApp/Managed/TarvoManagedError.hpp"

#include <utility>

#include "Platform/TarvoLocalization.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedContract.hpp"

namespace TarvoVuvoApp {

namespace {

std::string fixedMessage(TarvoManagedError::Case kind) {
    using Case = TarvoManagedError::Case;
    switch (kind) {
    case Case::server: return {};
    case Case::invalidAPIBase: return "Tarvo can only connect to its approved service.";
    case Case::invalidEmail: return "Enter a valid work email.";
    case Case::invalidCode: return "Enter the verification code from your email.";
    case Case::invalidLinkedIn:
        return "Enter a LinkedIn profile URL such as " + std::string(TarvoManagedContract::linkedInDomain) +
               "/in/your-name.";
    case Case::invalidWebsite: return "Enter a public website, or leave it empty.";
    case Case::missingSession: return "Your verification expired. Request a new code.";
    case Case::invalidResponse: return "Tarvo received an incomplete service response.";
    case Case::responseTooLarge: return "Tarvo stopped an unexpectedly large service response.";
    case Case::credentialUnavailable:
        return "Tarvo could not access its saved connection. Unlock Keychain and try again.";
    case Case::analysisUnavailable:
        return "The analysis could not finish. Your sources are saved; you can retry without entering them again.";
    case Case::analysisTrackingPaused:
        return "This is taking longer than expected. Your sources are saved. Check the existing analysis to continue.";
    case Case::pairingPending: return "This computer is still connecting. Continue setup to check the same connection.";
    case Case::pairingExpired: return "The connection attempt expired. Continue setup to create a new one.";
    case Case::identityUnavailable:
        return "Tarvo could not use this computer\u2019s secure identity. It has not replaced your saved identity.";
    case Case::consentRequired: return "Review and accept the processing description before continuing.";
    case Case::timedOut:
        return "Tarvo did not receive a response in time. Check your existing setup before trying again.";
    case Case::backendUnavailable: return "The Tarvo service is unavailable right now. Your saved progress is unchanged.";
    case Case::serviceNotConfigured:
        return "Tarvo could not reach its account service. Your progress is saved. Please try again later.";
    case Case::versionMismatch:
        return "This Tarvo version is not compatible with the service yet. Update Tarvo and try again.";
    case Case::existingConsentInvalid: return "Your existing consent needs review before this computer can connect.";
    }
    return {};
}

} // namespace

TarvoManagedError::TarvoManagedError(Case kind) : TarvoManagedError(kind, 0, {}, fixedMessage(kind)) {}

TarvoManagedError::TarvoManagedError(Case kind, int status, std::string code, std::string message)
    : Platform::Error(std::move(message)), kind_(kind), status_(status), code_(std::move(code)) {}

TarvoManagedError TarvoManagedError::server(int status, std::string code, const Platform::UserDefaults* defaults) {
    std::string text = messageFor(code, status, defaults);
    return TarvoManagedError(Case::server, status, std::move(code), std::move(text));
}

std::string TarvoManagedError::typeName() const { return "TarvoManagedError"; }

std::string TarvoManagedError::messageFor(std::string_view code, std::optional<int> status,
                                          const Platform::UserDefaults* defaults) {
    if (code == "linkedin_connection_required") {
        return Platform::TarvoLocalization::language(defaults) == "fr"
                   ? "Connectez LinkedIn pour poursuivre l\u2019onboarding."
                   : "Connect LinkedIn to continue setup.";
    }
    if (code == "ai_spend_budget_exceeded") {
        return "Tarvo\u2019s spending safety limit refused this request. No automatic retry.";
    }
    if (code == "analysis_quota_exhausted") {
        return "This account\u2019s public-source analysis quota is exhausted. You can review the sources already saved.";
    }
    if (code == "code_rejected") return "That code is invalid or expired. Request a new one.";
    if (code == "analysis_provider_degraded" || code == "onboarding_synthesis_provider_unavailable") {
        return "Public-source analysis is temporarily unavailable. Your addresses are saved; try again when you choose.";
    }
    if (code == "onboarding_evidence_insufficient") {
        return "Tarvo could not find enough public evidence. Check the profile address or add a website.";
    }
    if (code == "existing_consent_invalid") return fixedMessage(Case::existingConsentInvalid);
    if (code == "client_version_unsupported" || code == "contract_version_mismatch") {
        return fixedMessage(Case::versionMismatch);
    }
    if (status == 429) return "The service rate limit or quota was reached (429). Try again later.";
    return "Tarvo could not continue. Try again when you choose.";
}

} // namespace TarvoVuvoApp
