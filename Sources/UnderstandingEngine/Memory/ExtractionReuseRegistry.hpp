#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/GroundedUnderstandingFacts.hpp"
#include "UnderstandingEngine/SegmentedUnderstandingService.hpp"

namespace UnderstandingEngine {


// Stable digests of the segments and cards of a plan, by which the extractions of an accepted
// analysis are recognised in a later plan. Maps are keyed by the normalised segment's own id.
struct ExtractionReuseSignatures {
    std::string contractVersion;
    std::map<std::string, std::string> segmentKeys;
    std::map<std::string, std::vector<std::string>> cardDigests;
    std::map<std::string, std::vector<std::int64_t>> cardBytes;
    std::map<std::string, std::int64_t> presentedBytes;
    std::map<std::string, std::vector<std::string>> textDigests;

    // Throws the sensitive-evidence filter's errors. Pure.
    static ExtractionReuseSignatures compute(const SegmentedUnderstandingPlan& plan,
                                             const UnderstandingCore::SessionContext& context,
                                             std::string_view contractVersion);
    // SHA-256 as 64 lower-case hexadecimal characters.
    static std::string digest(std::string_view bytes);
    // The empty text for the empty text, otherwise `digest` of its UTF-8 bytes.
    static std::string textDigest(std::string_view text);
};

struct ExtractionReuseOrigin {
    Platform::UUID contextID;
    Platform::UUID analysisID;
    std::string segmentID; // s1, s2, … in the recorded analysis

    bool operator==(const ExtractionReuseOrigin&) const = default;
};

// One reusable extraction of one segment, filed under the segment key.
struct ExtractionReuseEntry {
    std::string key;
    std::string contractVersion;
    ExtractionReuseOrigin origin;
    std::vector<Platform::UUID> observationIDs;
    std::vector<std::string> cardDigests;
    std::int64_t presentedBytes = 0;
    std::vector<GroundedFact> facts;
    std::optional<SegmentAssessment> assessment;
    Platform::Date recordedAt;
    std::set<std::string> sourceKeys;
    std::optional<std::vector<std::string>> textDigests;
};

enum class ExtractionReuseDecision { reusable, newContent, reevaluate, empty };
std::string_view toString(ExtractionReuseDecision decision) noexcept;

struct ExtractionReuseSegmentDecision {
    std::string segmentID; // "s" + 1-based position in the plan's normalized segments
    ExtractionReuseDecision decision = ExtractionReuseDecision::empty;
    std::optional<ExtractionReuseEntry> entry; // reusable segments only
    std::int64_t cards = 0;
    std::int64_t knownCards = 0;
    std::int64_t presentedBytes = 0;
    std::int64_t knownBytes = 0;
};

// How a plan's segments stand against the extractions already recorded. A snapshot value.
struct ExtractionReuseClassification {
    std::string contractVersion;
    std::vector<ExtractionReuseSegmentDecision> segments;
    std::int64_t batchesTotal = 0;
    std::int64_t batchesAvoided = 0;

    // The classification of `plan` against recorded entries (by key) and the card index (card
    // digest → keys of the entries listing it). Throws what computing the signatures throws.
    static ExtractionReuseClassification classify(const SegmentedUnderstandingPlan& plan,
                                                  const UnderstandingCore::SessionContext& context,
                                                  std::string_view contractVersion,
                                                  const std::map<std::string, ExtractionReuseEntry>& entries,
                                                  const std::map<std::string, std::set<std::string>>& cardIndex);

    // Positions of the batches whose segments are all reusable or empty, at least one reusable.
    std::set<std::int64_t> avoidableBatchIndexes(const SegmentedUnderstandingPlan& plan) const;
    std::vector<SegmentAssessment> reusedAssessments() const;
    std::vector<GroundedFact> reusedFacts() const;

    std::int64_t count(ExtractionReuseDecision decision) const;
    std::int64_t presentedBytes() const;
    std::int64_t reusableBytes() const;
    std::int64_t reusableCards() const;
    std::int64_t knownCards() const;
    std::int64_t knownBytes() const;
    std::int64_t newCards() const;
};

} // namespace UnderstandingEngine
