#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stop_token>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Error.hpp"
#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/CardMerging.hpp"
#include "UnderstandingEngine/GroundedUnderstandingFacts.hpp"
#include "UnderstandingEngine/Memory/MemoryPacket.hpp"
#include "UnderstandingEngine/NormalizedUnderstandingInput.hpp"
#include "UnderstandingEngine/PreparedUnderstandingPrompt.hpp"
#include "UnderstandingEngine/SensitiveEvidenceFilter.hpp"
#include "UnderstandingEngine/UnderstandingCost.hpp"
#include "UnderstandingEngine/UnderstandingModelClient.hpp"
#include "UnderstandingEngine/UnderstandingRun.hpp"

namespace Platform {
class Clock;
}

namespace UnderstandingEngine {

// An extraction call's verdict on one segment ("s<position in the normalized session>").
struct SegmentAssessment {
    std::string segmentID;
    bool hasRelevantContent = false;
    std::string summary;

    bool operator==(const SegmentAssessment&) const = default;
};

// What one extraction call needs, and what grounding needs to check its reply. A batch is known by
// its 0-based position in its plan.
struct PreparedExtractionBatch {
    std::set<std::string> segmentIDs;
    std::map<std::string, std::string> sourceSegmentIDs; // source id → segment id
    std::vector<FactSource> sources;                     // in presentation order
    std::vector<std::string> presentedSourceIDs;         // the ids the model may cite
    std::map<std::string, std::vector<std::string>> expansions; // presented id → source ids behind it
    PreparedUnderstandingPrompt prompt;

    bool operator==(const PreparedExtractionBatch&) const = default;
};

struct SegmentedUnderstandingPlan {
    Platform::UUID contextID;
    NormalizedSession normalized;
    std::vector<PreparedExtractionBatch> batches;
    std::int64_t synthesisInputReserveBytes = 0;
    std::optional<CardMergingStatistics> cardMerging;
    SensitiveEvidenceFilteringStatistics sensitiveEvidenceFiltering;
    std::int64_t knownTextCards = 0;
    std::int64_t knownTextBytes = 0;

    // UTF-8 bytes of every batch's input; instructions and schemas are not counted.
    std::int64_t inputBytes() const noexcept;

    // An upper bound of the cost of the whole plan: every batch at its prompt and
    // `extractionOutputTokens`, and a synthesis of the reserved size plus the packet's size.
    double plannedCostReserve(UnderstandingModel extractionModel, UnderstandingModel synthesisModel,
                              std::int64_t extractionOutputTokens, std::int64_t synthesisOutputTokens,
                              std::int64_t memoryPacketBytes) const;
};

class SegmentedUnderstandingError : public Platform::Error {
public:
    enum class Case { invalidPlan, invalidExtraction, missingSegment, noFacts, presentationTooLarge };

    explicit SegmentedUnderstandingError(Case kind);
    Case kind() const noexcept { return kind_; }
    const std::string& errorDescription() const noexcept { return message(); }
    std::string typeName() const override;
    bool operator==(const SegmentedUnderstandingError& other) const { return kind_ == other.kind_; }

    static std::string_view messageFor(Case kind) noexcept;

private:
    Case kind_;
};

// The running record of one segmented analysis; the run hands copies of it to its caller, whose
// checkpoint stores it as JSON.
struct SegmentedAnalysisAudit {
    std::string phase = "prepared";
    std::optional<SensitiveEvidenceFilteringStatistics> sensitiveEvidenceFiltering;
    std::int64_t plannedExtractionCalls = 0;
    std::int64_t completedExtractionCalls = 0;
    double reservedCostUSD = 0;
    double estimatedUsageUSD = 0;
    double unresolvedCostUSD = 0;
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
    std::int64_t proposedFacts = 0;
    std::vector<GroundedFact> groundedFacts;
    std::vector<SegmentAssessment> assessments;
    std::vector<std::string> responses; // reply bytes
    std::optional<std::map<std::int64_t, std::string>> extractionResponses; // 0-based batch index → reply bytes
    std::vector<std::int64_t> reusedExtractionBatches;                      // 1-based
    std::optional<std::vector<std::int64_t>> skippedExtractionBatches;      // 1-based
    // The packet of earlier claims given to the synthesis.
    std::optional<MemoryPacket> memoryPacket;
    std::vector<std::string> warnings;
    std::vector<std::string> unusedFactIDs;
    std::optional<std::int64_t> synthesisInputTokens;
    std::optional<std::string> synthesisCountStatus;
    std::optional<std::string> synthesisPromptVersion;
    std::optional<std::int64_t> synthesisInputBytes;
    std::optional<std::string> rejection;

    bool operator==(const SegmentedAnalysisAudit& other) const;
};

// A synthesis made again over saved grounded facts, with what the call cost.
struct Resynthesis {
    UnderstandingRun run;
    std::string response;
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
    double estimatedCostUSD = 0;
    double reservedCostUSD = 0;
    std::int64_t synthesisInputBytes = 0;
    std::vector<std::string> demoted;
};

// The segmented understanding pipeline: bounded extraction batches whose replies are grounded byte
// for byte in the presented card texts, then one synthesis over the grounded facts.
class SegmentedUnderstandingService {
public:
    static constexpr std::string_view version = "segmented-understanding-v15";
    static constexpr std::string_view synthesisVersion = "grounded-synthesis-v10-chronology";
    static constexpr std::string_view memorySynthesisVersion = "grounded-synthesis-v11-memory-chronology";
    static constexpr std::string_view extractionPromptVersion = "segmented-understanding-v15-extract";
    static constexpr std::string_view extractionInputFormat = "direct-segments-v1";
    static constexpr std::int64_t maximumExtractionOutputTokens = 8000;

    SegmentedUnderstandingService() = default;

    // The plan of extraction batches of `context`: pure and deterministic, equal arguments give equal
    // batches in equal order with byte-identical inputs. `maximumBatchBytes` 12000 to 200000 bounds
    // each batch input; `synthesisInputReserveBytes` 1 to 150000 is only kept for pricing; absent
    // `cardMerging` presents every normalized card alone; cards whose part texts all have a digest
    // in `knownTextDigests` are shown by an anchor.
    static SegmentedUnderstandingPlan prepare(const UnderstandingCore::SessionContext& context,
                                              std::int64_t maximumBatchBytes, std::int64_t synthesisInputReserveBytes,
                                              const std::optional<CardMergingPolicy>& cardMerging,
                                              const std::set<std::string>& knownTextDigests);

    // Consecutive pieces of whole user-perceived characters, each at most `maximumBytes` bytes unless
    // one character alone is longer; a text within the bound (also the empty text) is one piece.
    static std::vector<std::string> literalPieces(const std::string& text, std::int64_t maximumBytes);

    // The synthesis input document: grounded facts with compact references to their exact excerpts
    // and citation provenance, the segment summaries and, when it holds claims, the memory packet.
    static std::string synthesisInput(const UnderstandingCore::SessionContext& context,
                                      const std::vector<GroundedFact>& facts,
                                      const std::vector<SegmentAssessment>& assessments,
                                      const std::optional<MemoryPacket>& memory);
    static PreparedUnderstandingPrompt synthesisPrompt(const std::string& input,
                                                       const std::vector<std::string>& memoryAliases,
                                                       const std::vector<std::string>& enumeratedFactIDs);

    struct AnalysisOptions {
        std::map<std::int64_t, std::string> savedExtractionResponses; // 0-based batch index → reply
        bool allowRemoteTokenCount = false;
        std::optional<MemoryPacket> memoryPacket;
        // Given the grounded facts, a packet or absent (then `memoryPacket` is used); may throw, which
        // rejects the run.
        std::function<std::optional<MemoryPacket>(const std::vector<GroundedFact>&, std::stop_token)>
            memoryPacketProvider;
        bool demoteUnsupportedObserved = false;
        std::set<std::int64_t> skippedBatches;
        std::vector<SegmentAssessment> reusedAssessments;
        std::function<void(const SegmentedAnalysisAudit&)> onAuditChange;
        std::function<void(const SegmentedAnalysisAudit&)> onCheckpoint; // may throw: stops the run
    };

    // One extraction call per batch not skipped, at most four at once, every reply grounded before
    // the next wave; one synthesis over the grounded facts; the report materialised from it. The
    // audit is handed to the callbacks after every step; a failure after the first hand-over
    // rejects the audit and is thrown unchanged.
    UnderstandingRun analyze(const UnderstandingCore::SessionContext& context, const SegmentedUnderstandingPlan& plan,
                             UnderstandingModelClient& extractionClient, UnderstandingModelClient& synthesisClient,
                             double maximumCostUSD, const AnalysisOptions& options, const Platform::Clock& clock,
                             std::stop_token stop) const;

    // One new synthesis call over facts an earlier analysis grounded, under `maximumCostUSD`.
    Resynthesis resynthesize(const UnderstandingCore::SessionContext& context, const std::vector<GroundedFact>& facts,
                             const std::vector<SegmentAssessment>& assessments,
                             const std::optional<MemoryPacket>& memoryPacket,
                             UnderstandingModelClient& synthesisClient, double maximumCostUSD,
                             bool demoteUnsupportedObserved, UnderstandingModel extractionModel, bool enumerateFactIDs,
                             const Platform::Clock& clock, std::stop_token stop) const;

    // The run of a saved audit whose replies already end with the synthesis reply, without any model
    // call; absent when the audit shows no finished synthesis.
    std::optional<UnderstandingRun> recoverCompletedSynthesis(const UnderstandingCore::SessionContext& context,
                                                              const SegmentedUnderstandingPlan& plan,
                                                              const SegmentedAnalysisAudit& audit,
                                                              Platform::Date recoveredAt,
                                                              UnderstandingModel extractionModel,
                                                              UnderstandingModel synthesisModel,
                                                              bool demoteUnsupportedObserved) const;

    // Grounds one extraction reply of the batch at `index` (0-based) and records it in `audit`.
    // Refuses the whole reply on the first failure; warnings written before it stay in the audit.
    static void groundExtraction(std::string_view reply, std::int64_t index, const PreparedExtractionBatch& batch,
                                 const UnderstandingCore::SessionContext& context, SegmentedAnalysisAudit& audit);
};

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::SegmentAssessment> {
    static Value encode(const UnderstandingEngine::SegmentAssessment& value, const Encoder& encoder);
    static UnderstandingEngine::SegmentAssessment decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::SegmentedAnalysisAudit> {
    static Value encode(const UnderstandingEngine::SegmentedAnalysisAudit& value, const Encoder& encoder);
    static UnderstandingEngine::SegmentedAnalysisAudit decode(const Node& node);
};
} // namespace Platform::JSON
