#pragma once

// The identities and records of the claim memory: references to reports, claims, sources and
// evidence, what a stored claim rests on, human corrections, revisions, snapshots and the store's
// errors. Plain immutable values that pass freely between the store and its callers.
//
// Texts compare as Unicode strings (canonically equivalent texts are equal) except the evidence id
// of an EvidenceRef, which compares byte for byte. Enumerations with payloads are written in JSON
// as {"case": {"_0": payload}}; reading refuses anything but exactly one known case name.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/Error.hpp"
#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/MemoryLinkProposal.hpp"
#include "UnderstandingEngine/UnderstandingReport.hpp"

namespace UnderstandingEngine {

// Unicode text equality (canonical equivalence) and a hash consistent with it.
bool memoryTextEqual(std::string_view a, std::string_view b);
std::size_t memoryTextHash(std::string_view text);

struct EvidenceRef {
    Platform::UUID contextID;
    std::string evidenceID; // compared byte for byte

    bool operator==(const EvidenceRef&) const = default;
};

struct ObservationRef {
    Platform::UUID contextID;
    Platform::UUID observationID;

    bool operator==(const ObservationRef&) const = default;
};

struct QualifiedSourceCitation {
    Platform::UUID contextID;
    SourceCitation citation;
};

struct MemoryReportRef {
    Platform::UUID analysisID;
    Platform::UUID contextID;
    std::string version;

    bool operator==(const MemoryReportRef& other) const;
};

struct MemoryClaimRef {
    MemoryReportRef report;
    std::string claimID;

    bool operator==(const MemoryClaimRef& other) const;
};

class MemorySourceID {
public:
    enum class Case { context, observation, evidence, vazozer };

    static MemorySourceID context(Platform::UUID contextID);
    static MemorySourceID observation(Platform::UUID contextID, Platform::UUID observationID);
    static MemorySourceID evidence(EvidenceRef reference);
    static MemorySourceID vazozer(Platform::UUID recordID);

    Case kind() const noexcept { return kind_; }
    // context: the context; observation: its context; vazozer: the record.
    const Platform::UUID& id() const noexcept { return id_; }
    const Platform::UUID& observationID() const noexcept { return observationID_; }
    const EvidenceRef& evidenceRef() const noexcept { return evidence_; }

    bool operator==(const MemorySourceID& other) const;

private:
    Case kind_ = Case::context;
    Platform::UUID id_;
    Platform::UUID observationID_;
    EvidenceRef evidence_;
};

class MemoryDependency {
public:
    static MemoryDependency source(MemorySourceID source);
    static MemoryDependency claim(MemoryClaimRef claim);

    bool isSource() const noexcept { return value_.index() == 0; }
    const MemorySourceID& sourceID() const { return std::get<0>(value_); }
    const MemoryClaimRef& claimRef() const { return std::get<1>(value_); }

    bool operator==(const MemoryDependency& other) const { return value_ == other.value_; }

private:
    explicit MemoryDependency(std::variant<MemorySourceID, MemoryClaimRef> value) : value_(std::move(value)) {}
    std::variant<MemorySourceID, MemoryClaimRef> value_;
};

} // namespace UnderstandingEngine

template <> struct std::hash<UnderstandingEngine::EvidenceRef> {
    std::size_t operator()(const UnderstandingEngine::EvidenceRef& value) const noexcept;
};
template <> struct std::hash<UnderstandingEngine::ObservationRef> {
    std::size_t operator()(const UnderstandingEngine::ObservationRef& value) const noexcept;
};
template <> struct std::hash<UnderstandingEngine::MemoryReportRef> {
    std::size_t operator()(const UnderstandingEngine::MemoryReportRef& value) const noexcept;
};
template <> struct std::hash<UnderstandingEngine::MemoryClaimRef> {
    std::size_t operator()(const UnderstandingEngine::MemoryClaimRef& value) const noexcept;
};
template <> struct std::hash<UnderstandingEngine::MemorySourceID> {
    std::size_t operator()(const UnderstandingEngine::MemorySourceID& value) const noexcept;
};
template <> struct std::hash<UnderstandingEngine::MemoryDependency> {
    std::size_t operator()(const UnderstandingEngine::MemoryDependency& value) const noexcept;
};

namespace UnderstandingEngine {

using MemoryDependencySet = std::unordered_set<MemoryDependency>;
using MemorySourceSet = std::unordered_set<MemorySourceID>;

struct MemoryClaimRecord {
    MemoryClaimRef reference;
    UnderstandingClaim claim;
    MemoryDependencySet dependencies;

    bool operator==(const MemoryClaimRecord&) const = default;
};

enum class MemoryClaimDisposition { active, historical, corrected, pendingHumanReview };
std::string_view toString(MemoryClaimDisposition disposition) noexcept;
std::optional<MemoryClaimDisposition> parseMemoryClaimDisposition(std::string_view text) noexcept;

struct MemoryClaimView {
    MemoryClaimRecord record;
    MemoryClaimDisposition disposition = MemoryClaimDisposition::active;

    bool operator==(const MemoryClaimView&) const = default;
};

struct HumanAssertion {
    struct Provenance {
        enum class Kind { humanAssertion };
        Kind kind = Kind::humanAssertion;
        Platform::UUID interventionID;

        bool operator==(const Provenance& other) const { return interventionID == other.interventionID; }
    };

    Platform::UUID id;
    std::string text;
    Platform::Date createdAt;
    Provenance provenance;

    bool operator==(const HumanAssertion& other) const;
};

struct HumanCorrection {
    enum class State { active, replaced, orphaned };

    HumanAssertion assertion;
    std::optional<MemoryClaimRef> target;
    MemorySourceSet sourceScope;
    State state = State::active;
    std::optional<Platform::UUID> replaces;

    const Platform::UUID& id() const noexcept { return assertion.id; }
    bool operator==(const HumanCorrection&) const = default;
};
std::string_view toString(HumanCorrection::State state) noexcept;

struct MemoryRevision {
    Platform::UUID storeID;
    std::uint64_t generation = 0;

    bool operator==(const MemoryRevision&) const = default;
};

struct MemorySnapshot {
    MemoryRevision revision;
    std::vector<MemoryClaimView> claims;
    std::vector<HumanCorrection> corrections;
    std::int64_t deletedSourceCount = 0;

    // The assertions of the active corrections, in the order of `corrections`.
    std::vector<HumanAssertion> activeHumanAssertions() const;
};

struct MemoryIngestionResult {
    MemoryReportRef report;
    std::int64_t insertedClaims = 0;
    std::int64_t pendingClaims = 0;
    bool wasAlreadyIngested = false;
};

struct MemoryDeletionResult {
    std::unordered_set<MemoryClaimRef> removedClaims;
    std::int64_t orphanedCorrections = 0;
};

// A recorded link from a claim of a liaison report (`justification`) to an earlier claim.
struct MemoryRelation {
    MemoryLinkKind kind = MemoryLinkKind::identity;
    MemoryClaimRef target;
    MemoryClaimRef justification;

    bool operator==(const MemoryRelation&) const = default;
};

// The store's errors. They carry no text of their own: callers put their own words in front of
// the generic description, which names the domain and the code.
class LocalMemoryError : public Platform::Error {
public:
    enum class Case {
        staleRevision,
        storeUnavailable,
        invalidArchive,
        unsupportedArchiveVersion,
        changedContext,
        changedAnalysisContext,
        deletedSource,
        deletedClaim,
        unknownTarget,
        emptyHumanAssertion,
        correctionConflict,
        invalidDependency,
        correctionIsNotOrphaned,
    };
    static constexpr std::string_view domain = "UnderstandingEngine.LocalMemoryError";

    explicit LocalMemoryError(Case kind);
    Case kind() const noexcept { return kind_; }
    int code() const noexcept { return static_cast<int>(kind_); }
    std::string typeName() const override;
    bool operator==(const LocalMemoryError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

} // namespace UnderstandingEngine

template <> struct std::hash<UnderstandingEngine::MemoryRelation> {
    std::size_t operator()(const UnderstandingEngine::MemoryRelation& value) const noexcept;
};

namespace Platform::JSON {
#define TARVO_MEMORY_CODING(T)                                                                                         \
    template <> struct Coding<T> {                                                                                     \
        static Value encode(const T& value, const Encoder& encoder);                                                  \
        static T decode(const Node& node);                                                                             \
    };
TARVO_MEMORY_CODING(UnderstandingEngine::EvidenceRef)
TARVO_MEMORY_CODING(UnderstandingEngine::ObservationRef)
TARVO_MEMORY_CODING(UnderstandingEngine::QualifiedSourceCitation)
TARVO_MEMORY_CODING(UnderstandingEngine::MemoryReportRef)
TARVO_MEMORY_CODING(UnderstandingEngine::MemoryClaimRef)
TARVO_MEMORY_CODING(UnderstandingEngine::MemorySourceID)
TARVO_MEMORY_CODING(UnderstandingEngine::MemoryDependency)
TARVO_MEMORY_CODING(UnderstandingEngine::MemoryClaimRecord)
TARVO_MEMORY_CODING(UnderstandingEngine::MemoryClaimDisposition)
TARVO_MEMORY_CODING(UnderstandingEngine::HumanAssertion)
TARVO_MEMORY_CODING(UnderstandingEngine::HumanCorrection)
TARVO_MEMORY_CODING(UnderstandingEngine::MemoryRevision)
TARVO_MEMORY_CODING(UnderstandingEngine::MemoryRelation)
TARVO_MEMORY_CODING(UnderstandingEngine::MemoryLinkKind)
#undef TARVO_MEMORY_CODING
} // namespace Platform::JSON
