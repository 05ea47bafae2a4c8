#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Error.hpp"
#include "Platform/JSONValue.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedModels.hpp"

// The records that the onboarding calls of the account session carry for the LinkedIn onboarding
// step, the onboarding Grow preparation and the business profile, as far as the session reads them.
namespace TarvoVuvoApp {

// A LinkedIn publishing error; the session raises only `changed`.
class TarvoLinkedInError : public Platform::Error {
public:
    enum class Case { changed };
    explicit TarvoLinkedInError(Case kind);
    Case kind() const noexcept { return kind_; }
    std::string typeName() const override;
    bool operator==(const TarvoLinkedInError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

// A command of the LinkedIn onboarding step.
struct TarvoManagedLinkedInCommand {
    enum class Case { connectNative, completeNative, syncProvider, disconnect, erase };
    Case kind = Case::syncProvider;
    std::string verifierChallenge; // connectNative
    std::string nativeNonce;       // connectNative
    std::string ticket;            // completeNative
    std::string grant;             // completeNative
    std::string verifier;          // completeNative

    static TarvoManagedLinkedInCommand connectNative(std::string verifierChallenge, std::string nativeNonce);
    static TarvoManagedLinkedInCommand completeNative(std::string ticket, std::string grant, std::string verifier);
    static TarvoManagedLinkedInCommand simple(Case kind) { return {kind}; }

    // The request fields; "operation" always.
    std::map<std::string, std::string> fields() const;
};

// The reply of the LinkedIn onboarding step. `connection` is the LinkedIn connection record,
// kept as the JSON text of the object received, for its own decoder.
struct TarvoManagedLinkedInEnvelope {
    std::string schemaVersion;
    std::string connection;
    std::optional<std::string> authorizationUrl;
    std::optional<bool> erased;

    // Throws Platform::JSON::DecodingError.
    static TarvoManagedLinkedInEnvelope decode(std::string_view bytes);
};

// The progress of the onboarding Grow preparation, as the service reports it (not validated here).
struct TarvoOnboardingGrowProgress {
    std::string state; // "not_started", "running", "completed", "stale", "blocked"
    std::optional<std::int64_t> proposalVersion;
    std::optional<std::string> proposalFingerprint;
    std::optional<std::string> provenance;
    std::int64_t companyCount = 0;
    std::int64_t peopleCount = 0;
    std::int64_t reservedCredits = 0;
    std::int64_t maxCredits = 0;
    std::optional<std::string> errorCode;
    std::optional<bool> awaitingTargetReview;
    std::optional<std::vector<std::string>> suggestedTargetCountries;
    std::optional<std::string> targetCountriesBasis;

    // Throws Platform::JSON::DecodingError, also for an unknown state.
    static TarvoOnboardingGrowProgress decode(const Platform::JSON::Value& value);

    bool operator==(const TarvoOnboardingGrowProgress&) const = default;
};

// The confirmed business profile document, as far as pairing receipts read it.
struct TarvoProfileDocument {
    std::string schemaVersion;
    TarvoManagedAccountSnapshot onboarding;

    bool isValid() const;
};

} // namespace TarvoVuvoApp
