#include "UnderstandingEngine/UnderstandingService.hpp"

#include <cmath>

#include "Platform/Clock.hpp"
#include "Platform/Error.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/LocalEvidenceAssessment.hpp"
#include "UnderstandingEngine/ReportCitationCorrection.hpp"
#include "UnderstandingEngine/ReportProvenanceResolver.hpp"
#include "UnderstandingEngine/ReportValidator.hpp"
#include "UnderstandingEngine/SensitiveEvidenceFilter.hpp"
#include "UnderstandingEngine/UnderstandingCost.hpp"
#include "UnderstandingEngine/UnderstandingModelClient.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"
#include "UnderstandingEngine/UnderstandingPrompt.hpp"

namespace UnderstandingEngine {

namespace {

using CountStatus = UnderstandingInputBudgetAudit::CountStatus;

constexpr std::string_view correctedProcessingVersion = "+citation-correction-v3";

std::optional<std::int64_t> sum(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    if (!a || !b || *a < 0 || *b < 0) return std::nullopt;
    std::int64_t total = 0;
    if (__builtin_add_overflow(*a, *b, &total)) return std::nullopt;
    return total;
}

std::optional<double> costOf(UnderstandingModel model, const UnderstandingModelResponse& response) {
    if (!response.inputTokens || !response.outputTokens) return std::nullopt;
    return costEstimate(model, *response.inputTokens, *response.outputTokens);
}

} // namespace

UnderstandingService::UnderstandingService(const Platform::Clock& clock) : clock_(clock) {}

std::optional<UnderstandingRun> UnderstandingService::localAssessment(const UnderstandingCore::SessionContext& context) const {
    auto report = LocalEvidenceAssessment::reportIfInsufficient(context);
    if (!report) return std::nullopt;
    const Platform::Date now = clock_.now();
    return UnderstandingRun{
        .report = std::move(*report),
        .model = std::string(LocalEvidenceAssessment::modelLabel),
        .startedAt = now,
        .finishedAt = now,
        .inputBytes = 0,
        .promptVersion = std::string(localAssessmentPromptVersion),
        .inputTokens = std::nullopt,
        .outputTokens = std::nullopt,
        .estimatedCostUSD = 0.0,
        .reservedCostUSD = 0.0,
        .processingVersion = std::string(LocalEvidenceAssessment::processingVersion),
        .citationCorrection = std::nullopt,
        .memoryLinks = std::nullopt,
    };
}

UnderstandingRun UnderstandingService::analyze(const UnderstandingCore::SessionContext& givenContext,
                                               UnderstandingModelClient& client, double maximumCostUSD,
                                               bool allowRemoteTokenCount,
                                               UnderstandingModelClient* correctionClient,
                                               double correctionMaximumCostUSD,
                                               const std::function<void(UnderstandingAnalysisPhase)>& onPhaseChange,
                                               const std::function<void(const UnderstandingAnalysisAudit&)>& onAudit,
                                               std::stop_token stop) const {
    const auto checkCancellation = [&] { Platform::throwIfCancelled(stop); };
    UnderstandingAnalysisAudit audit;
    const auto reportAudit = [&] {
        if (onAudit) onAudit(audit);
    };
    const auto reportPhase = [&](UnderstandingAnalysisPhase phase) {
        if (onPhaseChange) onPhaseChange(phase);
    };

    checkCancellation();
    // Everything below, the local assessment included, sees only the filtered context.
    const UnderstandingCore::SessionContext context = SensitiveEvidenceFilter::apply(givenContext).context;
    if (auto local = localAssessment(context)) return std::move(*local);

    const PreparedUnderstandingPrompt prompt =
        UnderstandingPrompt::prepare(context, UnderstandingPrompt::defaultMaximumInputBytes, std::nullopt);

    const std::string modelText = client.model();
    const std::int64_t maximumOutputTokens = client.maximumOutputTokens();
    const auto model = parseUnderstandingModel(modelText);
    if (!model || maximumOutputTokens < 1) throw UnderstandingBudgetError::unsupportedModel();
    if (correctionClient) {
        if (correctionClient->model() != modelText || correctionClient->maximumOutputTokens() < 1 ||
            !std::isfinite(correctionMaximumCostUSD) || correctionMaximumCostUSD <= 0) {
            throw UnderstandingModelError(UnderstandingModelError::Case::invalidConfiguration);
        }
    }
    const double estimate = costEstimate(*model, prompt, maximumOutputTokens);
    const double reserve = correctionClient ? correctionMaximumCostUSD : 0.0;
    const double maximum = maximumCostUSD;
    if (!std::isfinite(maximum) || !(maximum - reserve > 0)) {
        throw UnderstandingBudgetError::exceeded(reserve + estimate, maximum);
    }

    const Platform::Date startedAt = clock_.now();
    audit.inputBudget = UnderstandingInputBudgetAudit{
        .contextID = context.id,
        .model = modelText,
        .promptVersion = prompt.promptVersion,
        .maximumOutputTokens = maximumOutputTokens,
        .maximumCostUSD = maximum,
        .correctionReserveUSD = reserve,
        .localEstimateUSD = reserve + estimate,
    };
    reportAudit();
    auto& budget = *audit.inputBudget;

    double admitted = estimate;
    if (estimate <= maximum - reserve) {
        checkCancellation();
    } else {
        const double outputOnly = costEstimate(*model, 0, maximumOutputTokens);
        if (!allowRemoteTokenCount || !(outputOnly < maximum - reserve)) {
            throw UnderstandingBudgetError::exceeded(reserve + estimate, maximum);
        }
        checkCancellation();
        budget.countStatus = CountStatus::requested;
        reportAudit();
        reportPhase(UnderstandingAnalysisPhase::countingTokens);
        std::int64_t counted = 0;
        try {
            counted = client.countInputTokens(prompt, stop);
        } catch (const Platform::CancellationError&) {
            budget.countStatus = CountStatus::cancelled;
            reportAudit();
            throw;
        } catch (...) {
            budget.countStatus = stop.stop_requested() ? CountStatus::cancelled : CountStatus::failed;
            reportAudit();
            throw;
        }
        if (counted < 1) {
            budget.countStatus = stop.stop_requested() ? CountStatus::cancelled : CountStatus::failed;
            reportAudit();
            throw UnderstandingModelError(UnderstandingModelError::Case::invalidInputTokenCount);
        }
        const double countedCost = costEstimate(*model, counted, maximumOutputTokens);
        budget.countedInputTokens = counted;
        budget.countedEstimateUSD = countedCost + reserve;
        budget.countStatus = CountStatus::completed;
        reportAudit();
        if (stop.stop_requested()) {
            budget.countStatus = CountStatus::cancelled;
            reportAudit();
            throw Platform::CancellationError();
        }
        if (!std::isfinite(countedCost) || countedCost > maximum - reserve) {
            throw UnderstandingBudgetError::exceeded(countedCost + reserve, maximum);
        }
        admitted = countedCost;
        checkCancellation();
    }
    budget.generationStarted = true;
    reportAudit();
    reportPhase(UnderstandingAnalysisPhase::analyzing);

    const UnderstandingModelResponse response = client.generate(prompt, stop);
    audit.initialResponse = response.data;
    reportAudit();
    checkCancellation();

    UnderstandingReport decoded;
    try {
        decoded = Platform::JSON::decodeBytes<UnderstandingReport>(response.data);
    } catch (const std::exception&) {
        audit.initialRejection = {"invalid_json_report"};
        reportAudit();
        throw InvalidUnderstandingReport({ReportValidationIssue("invalid_json_report")});
    }
    audit.initialReport = decoded;
    reportAudit();

    const ReportProvenanceResolver resolver;
    std::optional<UnderstandingReport> resolved;
    std::optional<CitationCorrectionAudit> correctionAudit;
    std::optional<UnderstandingModelResponse> correctionResponse;
    double correctionBound = 0;
    try {
        resolved = resolver.resolve(decoded, context);
    } catch (const InvalidUnderstandingReport& rejection) {
        for (const auto& issue : rejection.issues()) audit.initialRejection.push_back(issue.code);
        reportAudit();
        if (!correctionClient) throw;
        const auto correction = ReportCitationCorrection::prepare(decoded, context);
        if (!correction) throw;
        correctionBound = costEstimate(*model, correction->prompt, correctionClient->maximumOutputTokens());
        if (!std::isfinite(correctionBound) || correctionBound > reserve) {
            throw UnderstandingBudgetError::correctionExceeded(correctionBound, reserve);
        }
        checkCancellation();
        reportPhase(UnderstandingAnalysisPhase::correctingCitations);
        correctionResponse = correctionClient->generate(correction->prompt, stop);
        audit.correctionResponse = correctionResponse->data;
        reportAudit();
        checkCancellation();
        auto corrected = correction->apply(correctionResponse->data, context);
        resolved = resolver.resolve(corrected.report, context);
        correctionAudit = std::move(corrected.audit);
        audit.correction = correctionAudit;
        reportAudit();
    }

    UnderstandingRun run{
        .report = std::move(*resolved),
        .model = response.model,
        .startedAt = startedAt,
        .finishedAt = clock_.now(),
        .inputBytes = inputBytes(prompt),
        .promptVersion = prompt.promptVersion,
        .inputTokens = response.inputTokens,
        .outputTokens = response.outputTokens,
        .estimatedCostUSD = costOf(*model, response),
        .reservedCostUSD = admitted,
        .processingVersion = std::string(LocalEvidenceAssessment::processingVersion),
        .citationCorrection = correctionAudit,
        .memoryLinks = std::nullopt,
    };
    if (correctionResponse) {
        run.inputTokens = sum(response.inputTokens, correctionResponse->inputTokens);
        run.outputTokens = sum(response.outputTokens, correctionResponse->outputTokens);
        const auto second = costOf(*model, *correctionResponse);
        run.estimatedCostUSD = run.estimatedCostUSD && second ? std::optional<double>(*run.estimatedCostUSD + *second) : std::nullopt;
        run.reservedCostUSD = admitted + correctionBound;
        *run.processingVersion += correctedProcessingVersion;
    }
    return run;
}

} // namespace UnderstandingEngine
