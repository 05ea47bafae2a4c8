#include "UnderstandingEngine/UnderstandingRun.hpp"

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"

namespace UnderstandingEngine {

std::string_view toString(UnderstandingInputBudgetAudit::CountStatus status) noexcept {
    using CountStatus = UnderstandingInputBudgetAudit::CountStatus;
    switch (status) {
    case CountStatus::notNeeded: return "notNeeded";
    case CountStatus::requested: return "requested";
    case CountStatus::completed: return "completed";
    case CountStatus::failed: return "failed";
    case CountStatus::cancelled: return "cancelled";
    }
    return "notNeeded";
}

std::optional<UnderstandingInputBudgetAudit::CountStatus> parseCountStatus(std::string_view text) noexcept {
    using CountStatus = UnderstandingInputBudgetAudit::CountStatus;
    for (const auto status : {CountStatus::notNeeded, CountStatus::requested, CountStatus::completed,
                              CountStatus::failed, CountStatus::cancelled}) {
        if (toString(status) == text) return status;
    }
    return std::nullopt;
}

} // namespace UnderstandingEngine

namespace Platform::JSON {

using namespace UnderstandingEngine;

namespace {

// Byte arrays are written as Base64 text, the form of an encoder without a rule of its own.
std::optional<std::string> optionalBytes(const Node& node, std::string_view key) {
    const auto text = node.optional<std::string>(key);
    if (!text) return std::nullopt;
    auto bytes = Platform::base64Decode(*text);
    if (!bytes) node.member(key).fail(DecodingError::Case::dataCorrupted, "not Base64");
    return bytes;
}

std::optional<std::string> base64(const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    return Platform::base64Encode(*bytes);
}

} // namespace

Value Coding<UnderstandingRun>::encode(const UnderstandingRun& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("report", value.report)
        .set("model", value.model)
        .set("startedAt", value.startedAt)
        .set("finishedAt", value.finishedAt)
        .set("inputBytes", value.inputBytes)
        .set("promptVersion", value.promptVersion)
        .setIfPresent("inputTokens", value.inputTokens)
        .setIfPresent("outputTokens", value.outputTokens)
        .setIfPresent("estimatedCostUSD", value.estimatedCostUSD)
        .setIfPresent("reservedCostUSD", value.reservedCostUSD)
        .setIfPresent("processingVersion", value.processingVersion)
        .setIfPresent("citationCorrection", value.citationCorrection)
        .setIfPresent("memoryLinks", value.memoryLinks)
        .take();
}

UnderstandingRun Coding<UnderstandingRun>::decode(const Node& node) {
    return UnderstandingRun{
        .report = node.required<UnderstandingReport>("report"),
        .model = node.required<std::string>("model"),
        .startedAt = node.required<Date>("startedAt"),
        .finishedAt = node.required<Date>("finishedAt"),
        .inputBytes = node.required<std::int64_t>("inputBytes"),
        .promptVersion = node.required<std::string>("promptVersion"),
        .inputTokens = node.optional<std::int64_t>("inputTokens"),
        .outputTokens = node.optional<std::int64_t>("outputTokens"),
        .estimatedCostUSD = node.optional<double>("estimatedCostUSD"),
        .reservedCostUSD = node.optional<double>("reservedCostUSD"),
        .processingVersion = node.optional<std::string>("processingVersion"),
        .citationCorrection = node.optional<CitationCorrectionAudit>("citationCorrection"),
        .memoryLinks = node.optional<std::vector<MemoryLinkProposal>>("memoryLinks"),
    };
}

Value Coding<UnderstandingInputBudgetAudit>::encode(const UnderstandingInputBudgetAudit& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("contextID", value.contextID)
        .set("model", value.model)
        .set("promptVersion", value.promptVersion)
        .set("maximumOutputTokens", value.maximumOutputTokens)
        .set("maximumCostUSD", value.maximumCostUSD)
        .set("correctionReserveUSD", value.correctionReserveUSD)
        .set("localEstimateUSD", value.localEstimateUSD)
        .setValue("countStatus", Value(std::string(toString(value.countStatus))))
        .setIfPresent("countedInputTokens", value.countedInputTokens)
        .setIfPresent("countedEstimateUSD", value.countedEstimateUSD)
        .set("generationStarted", value.generationStarted)
        .take();
}

UnderstandingInputBudgetAudit Coding<UnderstandingInputBudgetAudit>::decode(const Node& node) {
    const auto statusText = node.required<std::string>("countStatus");
    const auto status = parseCountStatus(statusText);
    if (!status) node.member("countStatus").fail(DecodingError::Case::dataCorrupted, "unknown count status \"" + statusText + "\"");
    return UnderstandingInputBudgetAudit{
        .contextID = node.required<UUID>("contextID"),
        .model = node.required<std::string>("model"),
        .promptVersion = node.required<std::string>("promptVersion"),
        .maximumOutputTokens = node.required<std::int64_t>("maximumOutputTokens"),
        .maximumCostUSD = node.required<double>("maximumCostUSD"),
        .correctionReserveUSD = node.required<double>("correctionReserveUSD"),
        .localEstimateUSD = node.required<double>("localEstimateUSD"),
        .countStatus = *status,
        .countedInputTokens = node.optional<std::int64_t>("countedInputTokens"),
        .countedEstimateUSD = node.optional<double>("countedEstimateUSD"),
        .generationStarted = node.required<bool>("generationStarted"),
    };
}

Value Coding<UnderstandingAnalysisAudit>::encode(const UnderstandingAnalysisAudit& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .setIfPresent("inputBudget", value.inputBudget)
        .setIfPresent("initialResponse", base64(value.initialResponse))
        .setIfPresent("initialReport", value.initialReport)
        .set("initialRejection", value.initialRejection)
        .setIfPresent("correctionResponse", base64(value.correctionResponse))
        .setIfPresent("correction", value.correction)
        .take();
}

UnderstandingAnalysisAudit Coding<UnderstandingAnalysisAudit>::decode(const Node& node) {
    return UnderstandingAnalysisAudit{
        .inputBudget = node.optional<UnderstandingInputBudgetAudit>("inputBudget"),
        .initialResponse = optionalBytes(node, "initialResponse"),
        .initialReport = node.optional<UnderstandingReport>("initialReport"),
        .initialRejection = node.required<std::vector<std::string>>("initialRejection"),
        .correctionResponse = optionalBytes(node, "correctionResponse"),
        .correction = node.optional<CitationCorrectionAudit>("correction"),
    };
}

} // namespace Platform::JSON
