#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/Error.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/GroundedUnderstandingFacts.hpp"
#include "UnderstandingEngine/Memory/LocalMemoryTypes.hpp"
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

    bool operator==(const ExtractionReuseEntry&) const = default;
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

struct ExtractionReuseRecordResult {
    std::int64_t recorded = 0;
    std::int64_t alreadyRecorded = 0;
    std::int64_t refused = 0;
    std::int64_t skippedEmpty = 0;

    bool operator==(const ExtractionReuseRecordResult&) const = default;
};

// The case is the whole report: the message is the platform's generic one.
class ExtractionReuseError : public Platform::Error {
public:
    enum class Case {
        storeUnavailable,
        invalidArchive,
        unsupportedArchiveVersion,
        rejectedRun,
        invalidatedAnalysis,
        changedContext,
        changedAnalysisContext,
    };
    static constexpr std::string_view domain = "UnderstandingEngine.ExtractionReuseError";

    explicit ExtractionReuseError(Case kind);
    Case kind() const noexcept { return kind_; }
    std::string typeName() const override;
    bool operator==(const ExtractionReuseError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

class MemoryArchiveFile;

// The extractions of accepted analyses, filed by segment key so that a later plan can skip the
// extraction of segments already seen, with the analyses and sources withdrawn since, which are
// never recorded again.
//
// An actor: every operation runs alone under the registry's mutex and replaces the whole state at
// once. A registry opened on a folder rewrites the folder's "memory.json" after every change and
// holds the folder's writer lock for its life, so a second registry cannot open the same folder.
// A failed write leaves the last committed state in memory and makes every change, and
// classification, fail with storeUnavailable for the rest of the registry's life.
class ExtractionReuseRegistry {
public:
    // In memory: a new empty store that never writes.
    ExtractionReuseRegistry();
    // The registry of `directory`: empty when it holds no "memory.json" (nothing is written before
    // the first change). Throws the archive file's errors unchanged, invalidArchive for a damaged
    // file and unsupportedArchiveVersion for a file of another version.
    explicit ExtractionReuseRegistry(const std::filesystem::path& directory);
    ~ExtractionReuseRegistry();
    ExtractionReuseRegistry(const ExtractionReuseRegistry&) = delete;
    ExtractionReuseRegistry& operator=(const ExtractionReuseRegistry&) = delete;

    std::int64_t entryCount();
    std::int64_t tombstoneCount();

    // Files every segment of an accepted analysis under its key, with the audit's facts and
    // assessment of that segment. Segments without cards, resting on a withdrawn source or already
    // filed are counted, not filed. Commits (and writes) even when nothing is filed.
    ExtractionReuseRecordResult record(const SegmentedUnderstandingPlan& plan,
                                       const UnderstandingCore::SessionContext& context,
                                       const SegmentedAnalysisAudit& audit, const Platform::UUID& analysisID,
                                       std::string_view contractVersion, Platform::Date recordedAt);
    // The plan's segments against the current entries and card index; writes nothing.
    ExtractionReuseClassification classify(const SegmentedUnderstandingPlan& plan,
                                           const UnderstandingCore::SessionContext& context,
                                           std::string_view contractVersion);
    // Withdraws an analysis: its entries go, and it can never be recorded again.
    void invalidate(const Platform::UUID& analysisID);
    // Withdraws sources: the entries resting on one of them go, and segments resting on one are
    // refused from now on. Returns the number of entries removed.
    std::int64_t deleteSources(const MemorySourceSet& sources);
    // The non-empty text digests of the entries' cards; answers even when unavailable.
    std::set<std::string> knownTextDigests();
    // Forgets every extraction; withdrawn analyses and sources stay withdrawn.
    void clear();

    struct State;

private:
    void requireAvailable() const;
    void commit(State next);

    std::mutex mutex_;
    std::unique_ptr<State> state_;
    std::unique_ptr<MemoryArchiveFile> archive_;
    bool unavailable_ = false;
};

} // namespace UnderstandingEngine

