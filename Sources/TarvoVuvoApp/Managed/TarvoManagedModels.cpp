#include "TarvoVuvoApp/Managed/TarvoManagedModels.hpp"

#include <set>

#include "Platform/JSON.hpp"
#include "Platform/Locale.hpp"
#include "Platform/Text.hpp"

namespace TarvoVuvoApp {

namespace {

// Inclusive bounds of a review field.
struct Bounds {
    std::size_t minimum;
    std::size_t maximum;
};

constexpr Bounds entryLength{2, 100};
constexpr std::size_t maximumCountries = 5;

bool lengthWithin(std::string_view text, Bounds bounds) {
    const std::size_t length = Platform::Text::graphemeCount(normalizedManagedText(text));
    return length >= bounds.minimum && length <= bounds.maximum;
}

// Counts are taken on the list as stored; entries must each fit and be distinct once normalised
// (letter case counts; canonically equivalent texts are equal).
bool listValid(const std::vector<std::string>& entries, Bounds count) {
    if (entries.size() < count.minimum || entries.size() > count.maximum) return false;
    std::set<std::string> seen;
    for (const auto& entry : entries) {
        if (!lengthWithin(entry, entryLength)) return false;
        if (!seen.insert(Platform::Text::nfc(normalizedManagedText(entry))).second) return false;
    }
    return true;
}

template <class Value>
Platform::JSON::Value encodeField(const TarvoManagedField<Value>& field, const Platform::JSON::Encoder& encoder) {
    return Platform::JSON::ObjectBuilder(encoder)
        .set("value", field.value)
        .set("evidenceRefs", field.evidenceRefs)
        .setIfPresent("confidence", field.confidence)
        .setIfPresent("truthStatus", field.truthStatus)
        .setIfPresent("rationale", field.rationale)
        .take();
}

template <class Value>
TarvoManagedField<Value> decodeField(const Platform::JSON::Node& node) {
    return TarvoManagedField<Value>{
        .value = node.required<Value>("value"),
        .evidenceRefs = node.required<std::vector<std::string>>("evidenceRefs"),
        .confidence = node.optional<std::string>("confidence"),
        .truthStatus = node.optional<std::string>("truthStatus"),
        .rationale = node.optional<std::string>("rationale"),
    };
}

} // namespace

std::string normalizedManagedText(std::string_view text) {
    std::string result;
    bool pendingSpace = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = std::max<std::size_t>(1, Platform::Text::utf8SequenceLength(text, i));
        const std::string_view scalar = text.substr(i, length);
        i += length;
        if (Platform::Text::isBlank(scalar)) {
            pendingSpace = !result.empty();
            continue;
        }
        if (pendingSpace) result.push_back(' ');
        pendingSpace = false;
        result.append(scalar);
    }
    return result;
}

std::size_t TarvoManagedProposal::evidenceCount() const {
    std::set<std::string> references;
    auto add = [&references](const std::vector<std::string>& refs) { references.insert(refs.begin(), refs.end()); };
    add(target.evidenceRefs);
    add(targetRoles.evidenceRefs);
    add(targetCompanyTraits.evidenceRefs);
    add(offer.evidenceRefs);
    add(problemsSolved.evidenceRefs);
    add(expertiseTopics.evidenceRefs);
    add(differentiators.evidenceRefs);
    add(editorialHypotheses.evidenceRefs);
    add(confidentialityBoundaries.evidenceRefs);
    return references.size();
}

TarvoManagedReview TarvoManagedReview::fromProposal(const TarvoManagedProposal& proposal) {
    return TarvoManagedReview{
        .audience = proposal.target.value,
        .targetRoles = proposal.targetRoles.value,
        .companyTraits = proposal.targetCompanyTraits.value,
        .problems = proposal.problemsSolved.value,
        .offer = proposal.offer.value,
        .expertise = proposal.expertiseTopics.value,
        .differentiators = proposal.differentiators.value,
        .editorialHypotheses = proposal.editorialHypotheses.value,
        .confidentialityBoundaries = proposal.confidentialityBoundaries.value,
        .targetCountries = std::nullopt,
    };
}

bool TarvoManagedReview::isValid() const {
    return lengthWithin(audience, {20, 2000}) && lengthWithin(offer, {10, 2000}) && listValid(targetRoles, {1, 10}) &&
           listValid(companyTraits, {1, 15}) && listValid(problems, {1, 10}) && listValid(expertise, {3, 4}) &&
           listValid(differentiators, {0, 6}) && listValid(editorialHypotheses, {0, 8}) &&
           listValid(confidentialityBoundaries, {0, 8});
}

bool TarvoManagedReview::hasValidCountries() const {
    if (!targetCountries || targetCountries->size() > maximumCountries) return false;
    std::set<std::string> seen;
    for (const auto& country : *targetCountries) {
        if (!seen.insert(country).second) return false;
    }
    for (const auto& country : *targetCountries) {
        if (!Platform::Locale::isISORegionCode(country)) return false;
    }
    return true;
}

std::optional<TarvoManagedReview> TarvoManagedAccountSnapshot::confirmedReview() const {
    if (positioningValidated != true || exactOfferConfirmed != true) return std::nullopt;
    if (!icpDescription || !commercialOffer || !targetRoles || !targetCompanyKeywords || !targetPains ||
        !authorityTopics || !differentiators || !editorialHypotheses || !confidentialityBoundaries) {
        return std::nullopt;
    }
    TarvoManagedReview review{
        .audience = *icpDescription,
        .targetRoles = *targetRoles,
        .companyTraits = *targetCompanyKeywords,
        .problems = *targetPains,
        .offer = *commercialOffer,
        .expertise = *authorityTopics,
        .differentiators = *differentiators,
        .editorialHypotheses = *editorialHypotheses,
        .confidentialityBoundaries = *confidentialityBoundaries,
        .targetCountries = targetCountries,
    };
    if (!review.isValid()) return std::nullopt;
    return review;
}

} // namespace TarvoVuvoApp

namespace Platform::JSON {

using namespace TarvoVuvoApp;
using Strings = std::vector<std::string>;

Value Coding<TarvoManagedTextField>::encode(const TarvoManagedTextField& value, const Encoder& encoder) {
    return encodeField(value, encoder);
}
TarvoManagedTextField Coding<TarvoManagedTextField>::decode(const Node& node) { return decodeField<std::string>(node); }

Value Coding<TarvoManagedListField>::encode(const TarvoManagedListField& value, const Encoder& encoder) {
    return encodeField(value, encoder);
}
TarvoManagedListField Coding<TarvoManagedListField>::decode(const Node& node) { return decodeField<Strings>(node); }

Value Coding<TarvoManagedProposal>::encode(const TarvoManagedProposal& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("version", value.version)
        .set("sourceFingerprint", value.sourceFingerprint)
        .setIfPresent("generatedAt", value.generatedAt)
        .set("target", value.target)
        .set("targetRoles", value.targetRoles)
        .set("targetCompanyTraits", value.targetCompanyTraits)
        .set("offer", value.offer)
        .set("problemsSolved", value.problemsSolved)
        .set("expertiseTopics", value.expertiseTopics)
        .set("differentiators", value.differentiators)
        .set("editorialHypotheses", value.editorialHypotheses)
        .set("confidentialityBoundaries", value.confidentialityBoundaries)
        .take();
}

TarvoManagedProposal Coding<TarvoManagedProposal>::decode(const Node& node) {
    return TarvoManagedProposal{
        .version = node.required<std::int64_t>("version"),
        .sourceFingerprint = node.required<std::string>("sourceFingerprint"),
        .generatedAt = node.optional<std::string>("generatedAt"),
        .target = node.required<TarvoManagedTextField>("target"),
        .targetRoles = node.required<TarvoManagedListField>("targetRoles"),
        .targetCompanyTraits = node.required<TarvoManagedListField>("targetCompanyTraits"),
        .offer = node.required<TarvoManagedTextField>("offer"),
        .problemsSolved = node.required<TarvoManagedListField>("problemsSolved"),
        .expertiseTopics = node.required<TarvoManagedListField>("expertiseTopics"),
        .differentiators = node.required<TarvoManagedListField>("differentiators"),
        .editorialHypotheses = node.required<TarvoManagedListField>("editorialHypotheses"),
        .confidentialityBoundaries = node.required<TarvoManagedListField>("confidentialityBoundaries"),
    };
}

Value Coding<TarvoManagedReview>::encode(const TarvoManagedReview& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("audience", value.audience)
        .set("targetRoles", value.targetRoles)
        .set("companyTraits", value.companyTraits)
        .set("problems", value.problems)
        .set("offer", value.offer)
        .set("expertise", value.expertise)
        .set("differentiators", value.differentiators)
        .set("editorialHypotheses", value.editorialHypotheses)
        .set("confidentialityBoundaries", value.confidentialityBoundaries)
        .setIfPresent("targetCountries", value.targetCountries)
        .take();
}

TarvoManagedReview Coding<TarvoManagedReview>::decode(const Node& node) {
    return TarvoManagedReview{
        .audience = node.required<std::string>("audience"),
        .targetRoles = node.required<Strings>("targetRoles"),
        .companyTraits = node.required<Strings>("companyTraits"),
        .problems = node.required<Strings>("problems"),
        .offer = node.required<std::string>("offer"),
        .expertise = node.required<Strings>("expertise"),
        .differentiators = node.required<Strings>("differentiators"),
        .editorialHypotheses = node.required<Strings>("editorialHypotheses"),
        .confidentialityBoundaries = node.required<Strings>("confidentialityBoundaries"),
        .targetCountries = node.optional<Strings>("targetCountries"),
    };
}

Value Coding<TarvoManagedAccountSnapshot>::encode(const TarvoManagedAccountSnapshot& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("status", value.status)
        .setIfPresent("version", value.version)
        .setIfPresent("linkedinProfileUrl", value.linkedinProfileUrl)
        .setIfPresent("websiteUrl", value.websiteUrl)
        .setIfPresent("analysisState", value.analysisState)
        .setIfPresent("positioningProposal", value.positioningProposal)
        .setIfPresent("positioningValidated", value.positioningValidated)
        .setIfPresent("acceptedCloudConsentVersion", value.acceptedCloudConsentVersion)
        .setIfPresent("icpDescription", value.icpDescription)
        .setIfPresent("targetRoles", value.targetRoles)
        .setIfPresent("targetCompanyKeywords", value.targetCompanyKeywords)
        .setIfPresent("targetPains", value.targetPains)
        .setIfPresent("commercialOffer", value.commercialOffer)
        .setIfPresent("authorityTopics", value.authorityTopics)
        .setIfPresent("differentiators", value.differentiators)
        .setIfPresent("editorialHypotheses", value.editorialHypotheses)
        .setIfPresent("confidentialityBoundaries", value.confidentialityBoundaries)
        .setIfPresent("exactOfferConfirmed", value.exactOfferConfirmed)
        .setIfPresent("cloudConsentConfirmed", value.cloudConsentConfirmed)
        .setIfPresent("accountId", value.accountId)
        .setIfPresent("targetCountries", value.targetCountries)
        .setIfPresent("suggestedTargetCountries", value.suggestedTargetCountries)
        .setIfPresent("targetCountriesBasis", value.targetCountriesBasis)
        .take();
}

TarvoManagedAccountSnapshot Coding<TarvoManagedAccountSnapshot>::decode(const Node& node) {
    return TarvoManagedAccountSnapshot{
        .status = node.required<std::string>("status"),
        .version = node.optional<std::int64_t>("version"),
        .linkedinProfileUrl = node.optional<std::string>("linkedinProfileUrl"),
        .websiteUrl = node.optional<std::string>("websiteUrl"),
        .analysisState = node.optional<std::string>("analysisState"),
        .positioningProposal = node.optional<TarvoManagedProposal>("positioningProposal"),
        .positioningValidated = node.optional<bool>("positioningValidated"),
        .acceptedCloudConsentVersion = node.optional<std::string>("acceptedCloudConsentVersion"),
        .icpDescription = node.optional<std::string>("icpDescription"),
        .targetRoles = node.optional<Strings>("targetRoles"),
        .targetCompanyKeywords = node.optional<Strings>("targetCompanyKeywords"),
        .targetPains = node.optional<Strings>("targetPains"),
        .commercialOffer = node.optional<std::string>("commercialOffer"),
        .authorityTopics = node.optional<Strings>("authorityTopics"),
        .differentiators = node.optional<Strings>("differentiators"),
        .editorialHypotheses = node.optional<Strings>("editorialHypotheses"),
        .confidentialityBoundaries = node.optional<Strings>("confidentialityBoundaries"),
        .exactOfferConfirmed = node.optional<bool>("exactOfferConfirmed"),
        .cloudConsentConfirmed = node.optional<bool>("cloudConsentConfirmed"),
        .accountId = node.optional<std::string>("accountId"),
        .targetCountries = node.optional<Strings>("targetCountries"),
        .suggestedTargetCountries = node.optional<Strings>("suggestedTargetCountries"),
        .targetCountriesBasis = node.optional<std::string>("targetCountriesBasis"),
    };
}

} // namespace Platform::JSON
