#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/CitationCorrectionAudit.hpp"
#include "UnderstandingEngine/MemoryLinkProposal.hpp"
#include "UnderstandingEngine/UnderstandingReport.hpp"

namespace UnderstandingEngine {

// An accepted report with the facts of its production; what every analysis road returns.
struct UnderstandingRun {
    UnderstandingReport report;
    std::string model;
    Platform::Date startedAt;
    Platform::Date finishedAt;
    std::int64_t inputBytes = 0;
    std::string promptVersion;
    std::optional<std::int64_t> inputTokens;
    std::optional<std::int64_t> outputTokens;
    std::optional<double> estimatedCostUSD;
    std::optional<double> reservedCostUSD;
    std::optional<std::string> processingVersion;
    std::optional<CitationCorrectionAudit> citationCorrection;
    std::optional<std::vector<MemoryLinkProposal>> memoryLinks;
};

// The cost decision taken before the analysis call, and how a remote token count ended.
struct UnderstandingInputBudgetAudit {
    enum class CountStatus { notNeeded, requested, completed, failed, cancelled };

    Platform::UUID contextID;
    std::string model;
    std::string promptVersion;
    std::int64_t maximumOutputTokens = 0;
    double maximumCostUSD = 0;
    double correctionReserveUSD = 0;
    double localEstimateUSD = 0;
    CountStatus countStatus = CountStatus::notNeeded;
    std::optional<std::int64_t> countedInputTokens;
    std::optional<double> countedEstimateUSD;
    bool generationStarted = false;
};

std::string_view toString(UnderstandingInputBudgetAudit::CountStatus status) noexcept;
std::optional<UnderstandingInputBudgetAudit::CountStatus> parseCountStatus(std::string_view text) noexcept;

// The trace of one single-pass analysis as it runs; byte arrays are the replies as received.
struct UnderstandingAnalysisAudit {
    std::optional<UnderstandingInputBudgetAudit> inputBudget;
    std::optional<std::string> initialResponse;
    std::optional<UnderstandingReport> initialReport;
    std::vector<std::string> initialRejection;
    std::optional<std::string> correctionResponse;
    std::optional<CitationCorrectionAudit> correction;
};

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::UnderstandingRun> {
    static Value encode(const UnderstandingEngine::UnderstandingRun& value, const Encoder& encoder);
    static UnderstandingEngine::UnderstandingRun decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::UnderstandingInputBudgetAudit> {
    static Value encode(const UnderstandingEngine::UnderstandingInputBudgetAudit& value, const Encoder& encoder);
    static UnderstandingEngine::UnderstandingInputBudgetAudit decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::UnderstandingAnalysisAudit> {
    static Value encode(const UnderstandingEngine::UnderstandingAnalysisAudit& value, const Encoder& encoder);
    static UnderstandingEngine::UnderstandingAnalysisAudit decode(const Node& node);
};
} // namespace Platform::JSON
