#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Error.hpp"
#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/FactSource.hpp"
#include "UnderstandingEngine/UnderstandingReport.hpp"

namespace UnderstandingEngine {

// A citation as an extraction reply proposes it: the cited source id and, for a text source, the
// passage quoted from it.
struct ProposedFactCitation {
    std::string sourceID;
    std::optional<std::string> quote;

    bool operator==(const ProposedFactCitation&) const = default;
};

// A fact as an extraction reply proposes it, before any check.
struct ProposedFact {
    std::string id;
    std::string segmentID;
    ClaimKind kind = ClaimKind::subject;
    ClaimStatus status = ClaimStatus::observed;
    std::string text;
    std::optional<std::string> uncertainty;
    std::vector<ProposedFactCitation> citations;
    std::vector<std::string> supersedes;

    // Texts compare byte for byte.
    bool operator==(const ProposedFact&) const = default;
};

// A fact whose every citation was checked against its card text and the session context. Only
// GroundedUnderstandingFacts::resolve produces them; `id` equals `claim.id` byte for byte.
struct GroundedFact {
    std::string id;
    std::string segmentID;
    UnderstandingClaim claim;

    bool operator==(const GroundedFact& other) const {
        return id == other.id && segmentID == other.segmentID && claim == other.claim;
    }
};

// A refused set of facts: one snake_case code and, where useful, the offending id. The message
// carries the code only.
class GroundedUnderstandingFactsError : public Platform::Error {
public:
    GroundedUnderstandingFactsError(std::string code, std::optional<std::string> identifier = std::nullopt);
    const std::string& code() const noexcept { return code_; }
    const std::optional<std::string>& identifier() const noexcept { return identifier_; }
    std::string typeName() const override;

    bool operator==(const GroundedUnderstandingFactsError& other) const {
        return code_ == other.code_ && identifier_ == other.identifier_;
    }

private:
    std::string code_;
    std::optional<std::string> identifier_;
};

// Decides which proposed facts survive: every quote must occur byte for byte in its card text and
// every card text in the evidence text of the context. Nothing is normalised; the first refused
// source, fact or citation refuses the whole call. Pure; callable from any thread.
namespace GroundedUnderstandingFacts {

inline constexpr std::string_view version = "grounded-facts-v1";

// Observations by id and evidence by its UTF-8 bytes, for one context.
class ContextIndex {
public:
    // Throws "ambiguous_context_ids" for repeated observation ids or evidence ids equal as
    // Unicode texts, "empty_evidence_id" for a blank evidence id.
    explicit ContextIndex(const UnderstandingCore::SessionContext& context);

    // One citation against the context.
    void verify(const SourceCitation& citation) const;
    // One card: its shape, and its text against the context.
    void authenticate(const FactSource& source) const;

private:
    std::unordered_map<Platform::UUID, const UnderstandingCore::ContextObservation*> observations_;
    std::unordered_map<std::string, const UnderstandingCore::ContextEvidence*> evidence_;
};

// The exact identity of a citation: all four fields, texts as bytes.
struct ExactCitation {
    Platform::UUID observationID;
    std::optional<std::string> evidenceID;
    std::optional<std::string> quote;
    std::optional<std::string> diagnosticCode;

    explicit ExactCitation(const SourceCitation& citation);
    bool operator==(const ExactCitation&) const = default;
};

struct ExactCitationHash {
    std::size_t operator()(const ExactCitation& citation) const noexcept;
};

// Throws "empty_<domain>_id" when `value` is blank.
void identifier(const std::string& value, std::string_view domain);

// Items by the bytes of their id; "empty_<domain>_id" for a blank id, "duplicate_<domain>_id" for
// a repeated one.
template <class T>
std::unordered_map<std::string, T> unique(const std::vector<T>& items, const std::function<std::string(const T&)>& id,
                                          std::string_view domain) {
    std::unordered_map<std::string, T> result;
    for (const auto& item : items) {
        std::string key = id(item);
        identifier(key, domain);
        if (result.contains(key)) {
            throw GroundedUnderstandingFactsError("duplicate_" + std::string(domain) + "_id", key);
        }
        result.emplace(std::move(key), item);
    }
    return result;
}

// Grounded facts in the order of `facts`; throws GroundedUnderstandingFactsError or the report
// validator's InvalidUnderstandingReport.
std::vector<GroundedFact> resolve(const std::vector<ProposedFact>& facts, const std::vector<FactSource>& sources,
                                  const UnderstandingCore::SessionContext& context);

// Ids, citations, and the claims as one report through the report validator.
void validateFacts(const std::vector<GroundedFact>& facts, const UnderstandingCore::SessionContext& context,
                   const ContextIndex& index);

// Removes from superseded facts the links to a non-superseded fact that links back ("A<->B").
std::pair<std::vector<ProposedFact>, std::vector<std::string>>
normalizeSymmetricSupersession(const std::vector<ProposedFact>& facts);

// Keeps only links to another fact marked superseded; each dropped link is reported as "F->s".
std::pair<std::vector<ProposedFact>, std::vector<std::string>>
normalizeUnmarkedSupersession(const std::vector<ProposedFact>& facts);

} // namespace GroundedUnderstandingFacts

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::ProposedFactCitation> {
    static Value encode(const UnderstandingEngine::ProposedFactCitation& value, const Encoder& encoder);
    static UnderstandingEngine::ProposedFactCitation decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::ProposedFact> {
    static Value encode(const UnderstandingEngine::ProposedFact& value, const Encoder& encoder);
    static UnderstandingEngine::ProposedFact decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::GroundedFact> {
    static Value encode(const UnderstandingEngine::GroundedFact& value, const Encoder& encoder);
    static UnderstandingEngine::GroundedFact decode(const Node& node);
};
} // namespace Platform::JSON

namespace UnderstandingEngine {

// The synthesis reply: claims name grounded facts by id instead of citing evidence. Values hold
// exactly what the model sent; materialisation enforces every rule.
struct UnderstandingSynthesisClaim {
    std::string id;
    ClaimKind kind = ClaimKind::subject;
    ClaimStatus status = ClaimStatus::observed;
    std::string text;
    std::optional<std::string> uncertainty;
    std::vector<std::string> factIDs;
    std::vector<std::string> supersedes;

    bool operator==(const UnderstandingSynthesisClaim&) const = default;
};

struct SynthesisContradictionExplanation {
    enum class Status { notEstablished, reported, inferred, established };
    Status status = Status::notEstablished;
    std::optional<std::string> text;
    std::vector<std::string> factIDs;

    bool operator==(const SynthesisContradictionExplanation&) const = default;
};

struct SynthesisContradiction {
    std::vector<std::string> leftFactIDs;
    std::vector<std::string> rightFactIDs;
    std::string description;
    SynthesisContradictionExplanation explanation;

    bool operator==(const SynthesisContradiction&) const = default;
};

struct SynthesisContradictionAssessment {
    enum class Status { noContradictionIdentified, contradictionsIdentified };
    Status status = Status::noContradictionIdentified;
    std::vector<SynthesisContradiction> contradictions;

    bool operator==(const SynthesisContradictionAssessment&) const = default;
};

struct UnderstandingSynthesisEpisode {
    std::string id;
    UnderstandingSynthesisClaim subject;
    std::vector<UnderstandingSynthesisClaim> claims;
    std::optional<SynthesisContradictionAssessment> contradictionAssessment;

    bool operator==(const UnderstandingSynthesisEpisode&) const = default;
};

struct UnderstandingSynthesis {
    std::int64_t schemaVersion = 1;
    Platform::UUID contextID;
    std::vector<UnderstandingSynthesisEpisode> episodes;
    std::vector<UnderstandingSynthesisClaim> limitations;

    // Every cited fact id: limitations first, then per episode the subject, the claims and the
    // contradictions (left, right, explanation). Duplicates kept.
    std::vector<std::string> referencedFactIDs() const;

    bool operator==(const UnderstandingSynthesis&) const = default;
};

namespace GroundedUnderstandingFacts {

// The report of a synthesis: each claim gets the exact citations of its facts, each declared
// contradiction becomes explicit claims, and the report validator has the last word.
UnderstandingReport materialize(const UnderstandingSynthesis& synthesis, const std::vector<GroundedFact>& facts,
                                const UnderstandingCore::SessionContext& context,
                                bool requireContradictionAssessments);

struct Demotion {
    UnderstandingSynthesis synthesis;
    std::vector<std::string> demoted;
};

// Claims presented as observed although none of their facts is observed take the status of their
// facts, each with a limitation saying so.
Demotion demoteUnsupportedObservedClaims(const UnderstandingSynthesis& synthesis,
                                         const std::vector<GroundedFact>& facts);

} // namespace GroundedUnderstandingFacts

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::UnderstandingSynthesisClaim> {
    static Value encode(const UnderstandingEngine::UnderstandingSynthesisClaim& value, const Encoder& encoder);
    static UnderstandingEngine::UnderstandingSynthesisClaim decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::SynthesisContradictionExplanation> {
    static Value encode(const UnderstandingEngine::SynthesisContradictionExplanation& value, const Encoder& encoder);
    static UnderstandingEngine::SynthesisContradictionExplanation decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::SynthesisContradiction> {
    static Value encode(const UnderstandingEngine::SynthesisContradiction& value, const Encoder& encoder);
    static UnderstandingEngine::SynthesisContradiction decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::SynthesisContradictionAssessment> {
    static Value encode(const UnderstandingEngine::SynthesisContradictionAssessment& value, const Encoder& encoder);
    static UnderstandingEngine::SynthesisContradictionAssessment decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::UnderstandingSynthesisEpisode> {
    static Value encode(const UnderstandingEngine::UnderstandingSynthesisEpisode& value, const Encoder& encoder);
    static UnderstandingEngine::UnderstandingSynthesisEpisode decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::UnderstandingSynthesis> {
    static Value encode(const UnderstandingEngine::UnderstandingSynthesis& value, const Encoder& encoder);
    static UnderstandingEngine::UnderstandingSynthesis decode(const Node& node);
};
} // namespace Platform::JSON
