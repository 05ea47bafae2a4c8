#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/JSONValue.hpp"

// The records in which the managed service describes an account and its business positioning,
// and in which the user's reviewed positioning travels back. Plain values; JSON keys are the field
// names; absent optionals are omitted when encoding and read from absent or null keys; a missing
// required key or a value of the wrong type fails the whole decode; unknown keys are ignored.
namespace TarvoVuvoApp {

// One proposed value with the evidence it rests on.
template <class Value>
struct TarvoManagedField {
    Value value{};
    std::vector<std::string> evidenceRefs;
    std::optional<std::string> confidence;
    std::optional<std::string> truthStatus;
    std::optional<std::string> rationale;

    bool operator==(const TarvoManagedField&) const = default;
};

using TarvoManagedTextField = TarvoManagedField<std::string>;
using TarvoManagedListField = TarvoManagedField<std::vector<std::string>>;

struct TarvoManagedProposal {
    std::int64_t version = 0;
    std::string sourceFingerprint;
    std::optional<std::string> generatedAt; // never parsed
    TarvoManagedTextField target;
    TarvoManagedListField targetRoles;
    TarvoManagedListField targetCompanyTraits;
    TarvoManagedTextField offer;
    TarvoManagedListField problemsSolved;
    TarvoManagedListField expertiseTopics;
    TarvoManagedListField differentiators;
    TarvoManagedListField editorialHypotheses;
    TarvoManagedListField confidentialityBoundaries;

    // Distinct evidence references over the nine fields.
    std::size_t evidenceCount() const;

    bool operator==(const TarvoManagedProposal&) const = default;
};

// The positioning as the user reviews and confirms it.
struct TarvoManagedReview {
    std::string audience;
    std::vector<std::string> targetRoles;
    std::vector<std::string> companyTraits;
    std::vector<std::string> problems;
    std::string offer;
    std::vector<std::string> expertise;
    std::vector<std::string> differentiators;
    std::vector<std::string> editorialHypotheses;
    std::vector<std::string> confidentialityBoundaries;
    std::optional<std::vector<std::string>> targetCountries;

    // Prefilled from a proposal's values; no target countries.
    static TarvoManagedReview fromProposal(const TarvoManagedProposal& proposal);

    // The review may be sent for confirmation (lengths counted in user-perceived characters of the
    // normalised text; entries of a list distinct after normalisation). Countries are not part of it.
    bool isValid() const;
    // Present, at most 5, no repeats, each exactly an ISO region code (an empty list passes).
    bool hasValidCountries() const;

    bool operator==(const TarvoManagedReview&) const = default;
};

struct TarvoManagedAccountSnapshot {
    std::string status;
    std::optional<std::int64_t> version;
    std::optional<std::string> linkedinProfileUrl;
    std::optional<std::string> websiteUrl;
    std::optional<std::string> analysisState;
    std::optional<TarvoManagedProposal> positioningProposal;
    std::optional<bool> positioningValidated;
    std::optional<std::string> acceptedCloudConsentVersion;
    std::optional<std::string> icpDescription;
    std::optional<std::vector<std::string>> targetRoles;
    std::optional<std::vector<std::string>> targetCompanyKeywords;
    std::optional<std::vector<std::string>> targetPains;
    std::optional<std::string> commercialOffer;
    std::optional<std::vector<std::string>> authorityTopics;
    std::optional<std::vector<std::string>> differentiators;
    std::optional<std::vector<std::string>> editorialHypotheses;
    std::optional<std::vector<std::string>> confidentialityBoundaries;
    std::optional<bool> exactOfferConfirmed;
    std::optional<bool> cloudConsentConfirmed;
    std::optional<std::string> accountId;
    std::optional<std::vector<std::string>> targetCountries;
    std::optional<std::vector<std::string>> suggestedTargetCountries;
    std::optional<std::string> targetCountriesBasis;

    // The positioning the account has confirmed, when it forms a valid review.
    std::optional<TarvoManagedReview> confirmedReview() const;

    bool operator==(const TarvoManagedAccountSnapshot&) const = default;
};

// The onboarding phase on this computer; held in memory only.
struct TarvoManagedPhase {
    enum class Case { codeRequested, disconnected, verified, reviewing, pairing, ready };
    Case kind = Case::disconnected;
    std::string email; // codeRequested only

    static TarvoManagedPhase codeRequested(std::string email) { return {Case::codeRequested, std::move(email)}; }

    bool operator==(const TarvoManagedPhase&) const = default;
};

// Whitespace trimmed at both ends and every inner run of white space made one space.
std::string normalizedManagedText(std::string_view text);

} // namespace TarvoVuvoApp

namespace Platform::JSON {
template <>
struct Coding<TarvoVuvoApp::TarvoManagedTextField> {
    static Value encode(const TarvoVuvoApp::TarvoManagedTextField& value, const Encoder& encoder);
    static TarvoVuvoApp::TarvoManagedTextField decode(const Node& node);
};
template <>
struct Coding<TarvoVuvoApp::TarvoManagedListField> {
    static Value encode(const TarvoVuvoApp::TarvoManagedListField& value, const Encoder& encoder);
    static TarvoVuvoApp::TarvoManagedListField decode(const Node& node);
};
template <>
struct Coding<TarvoVuvoApp::TarvoManagedProposal> {
    static Value encode(const TarvoVuvoApp::TarvoManagedProposal& value, const Encoder& encoder);
    static TarvoVuvoApp::TarvoManagedProposal decode(const Node& node);
};
template <>
struct Coding<TarvoVuvoApp::TarvoManagedReview> {
    static Value encode(const TarvoVuvoApp::TarvoManagedReview& value, const Encoder& encoder);
    static TarvoVuvoApp::TarvoManagedReview decode(const Node& node);
};
template <>
struct Coding<TarvoVuvoApp::TarvoManagedAccountSnapshot> {
    static Value encode(const TarvoVuvoApp::TarvoManagedAccountSnapshot& value, const Encoder& encoder);
    static TarvoVuvoApp::TarvoManagedAccountSnapshot decode(const Node& node);
};
} // namespace Platform::JSON
