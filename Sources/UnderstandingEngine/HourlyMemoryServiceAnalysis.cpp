// The analysis of one closed hour: locally when the hour holds nothing a model could describe,
// else one request with at most one repair, or the batch analysis when the hour does not fit one
// request. Every request is priced against the caller's ceilings before it is sent; the attempts
// go through the same call session as the batch analysis, so both report them the same way.

#include "UnderstandingEngine/HourlyMemoryService.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/Clock.hpp"
#include "Platform/Error.hpp"
#include "UnderstandingEngine/HourlyMemoryBatches.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/HourlyMemoryInputError.hpp"
#include "UnderstandingEngine/UnderstandingModelClient.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

namespace UnderstandingEngine {

namespace {

// Largest rendered input of a single-request hour, and of its repair request.
constexpr std::int64_t renderingCap = 280'000;
constexpr std::int64_t repairInputCap = 300'000;
constexpr std::size_t localCitationCap = 8;
constexpr std::string_view emptyReply = R"({"chronicle":[],"entityUpdates":[]})";

bool isBoundaryWithoutContent(const HourlyMemoryEvent& event) {
    using VazozerCore::VazozerStatus;
    const bool notCaptured = event.status == VazozerStatus::excluded || event.status == VazozerStatus::unavailable ||
                             event.status == VazozerStatus::error;
    return notCaptured && !event.snapshotID;
}

bool holdsOnlyBoundaries(const HourlyMemoryInput& input) {
    return !input.carryIn && !input.correctionContext && HourlyMemoryCoverage(input).observedSeconds == 0 &&
           input.texts.empty() && input.snapshots.empty() &&
           std::all_of(input.events.begin(), input.events.end(), isBoundaryWithoutContent);
}

HourlyMemoryVersionedModelInput render(const HourlyMemoryInput& input, std::int64_t maximumBytes) {
    const auto prepared = input.prepare(HourlyMemoryVersionedModelInput::maximumArchiveBytes);
    return HourlyMemoryVersionedModelInput({.input = input, .fingerprint = prepared.fingerprint}, maximumBytes);
}

HourlyMemoryRun localRun(HourlyMemoryReport report, std::string model, const HourlyMemoryAuditCallback& onAuditChange,
                         const Platform::Clock& clock) {
    const auto finishedAt = clock.now();
    if (onAuditChange) onAuditChange({});
    return HourlyMemoryRun{.report = std::move(report), .model = std::move(model), .startedAt = finishedAt,
                           .finishedAt = finishedAt, .attempts = {}};
}

HourlyMemoryReport boundariesOnlyReport(const HourlyMemoryInput& input) {
    const auto prepared = input.prepare(HourlyMemoryVersionedModelInput::maximumArchiveBytes);
    HourlyMemoryClaim claim{
        .id = "unobserved-boundaries",
        .kind = HourlyMemoryClaimKind::unobserved,
        .text = "No screen content was observed in this hour; the recorded boundaries do not establish activity "
                "during the gap.",
    };
    for (std::size_t i = 0; i < std::min(input.events.size(), localCitationCap); ++i) {
        claim.citations.push_back(HourlyMemoryCitation{.eventID = input.events[i].id});
    }
    HourlyMemoryReport report{
        .schemaVersion = 2,
        .intervalStart = input.hourStart,
        .intervalEnd = input.hourEnd,
        .inputDigest = prepared.fingerprint,
        .coverage = HourlyMemoryCoverage(input),
        .chronicle = {std::move(claim)},
        .entityUpdates = {},
    };
    const auto again = input.prepare(HourlyMemoryVersionedModelInput::maximumArchiveBytes);
    HourlyMemoryReportValidator::validate(report, input, again.fingerprint);
    return report;
}

} // namespace

HourlyMemoryRun HourlyMemoryService::analyze(const HourlyMemoryInput& input, UnderstandingModelClient& client,
                                             double maximumCostUSD, bool allowRepair, double maximumRepairCostUSD,
                                             std::int64_t maximumInputBytes, std::int64_t maximumClientOutputTokens,
                                             const HourlyMemoryAuditCallback& onAuditChange,
                                             const Platform::Clock& clock, std::stop_token stop) {
    Platform::throwIfCancelled(stop);
    const auto model = client.model();
    const auto outputTokens = client.maximumOutputTokens();
    const auto pricing = parseUnderstandingModel(model);
    if (!pricing) throw UnderstandingBudgetError::unsupportedModel();
    const bool limitsHold = maximumInputBytes >= 1 && maximumClientOutputTokens >= 1 &&
                            maximumClientOutputTokens <= hardMaximumOutputTokens && std::isfinite(maximumCostUSD) &&
                            maximumCostUSD > 0 && outputTokens >= 1 && maximumClientOutputTokens >= outputTokens &&
                            (!allowRepair || (std::isfinite(maximumRepairCostUSD) && maximumRepairCostUSD > 0));
    if (!limitsHold) throw UnderstandingModelError(UnderstandingModelError::Case::invalidConfiguration);

    if (input.events.empty() && !input.carryIn) {
        auto report = render(input, maximumInputBytes).decodeResponse(emptyReply);
        return localRun(std::move(report), "local-no-events", onAuditChange, clock);
    }
    if (holdsOnlyBoundaries(input)) {
        return localRun(boundariesOnlyReport(input), "local-boundaries-only", onAuditChange, clock);
    }

    std::optional<HourlyMemoryVersionedModelInput> rendering;
    try {
        rendering.emplace(render(input, std::min(maximumInputBytes, renderingCap)));
    } catch (const HourlyMemoryInputError& error) {
        const bool tooLarge = error.kind() == HourlyMemoryInputError::Case::limitExceeded &&
                              error.resource() == HourlyMemoryInputError::Resource::preparedBytes;
        if (!tooLarge || maximumInputBytes <= renderingCap) throw;
        return HourlyMemoryBatches::analyze(input, client, maximumCostUSD, allowRepair, maximumRepairCostUSD,
                                            onAuditChange, clock, stop);
    }

    const auto request = prompt(*rendering, maximumInputBytes, std::nullopt, std::nullopt);
    const double total = costEstimate(*pricing, request, outputTokens) + (allowRepair ? maximumRepairCostUSD : 0);
    if (total > maximumCostUSD) throw UnderstandingBudgetError::exceeded(total, maximumCostUSD);

    const auto startedAt = clock.now();
    // The session re-reads the client before each send and allows the repair only with a ceiling.
    HourlyMemoryBatches::Session session(client, *pricing, maximumCostUSD, allowRepair ? maximumRepairCostUSD : 0,
                                         onAuditChange);
    if (session.model() != model || session.outputLimit() != outputTokens) {
        throw UnderstandingModelError(UnderstandingModelError::Case::invalidConfiguration);
    }
    const std::function<HourlyMemoryReport(std::string_view)> decode = [&](std::string_view reply) {
        return rendering->decodeResponse(reply);
    };
    const HourlyMemoryBatches::Session::Repair repair = [&](std::string_view rejected, const std::string& code) {
        return prompt(*rendering, std::min(maximumInputBytes, repairInputCap), HourlyMemoryBatches::replyText(rejected),
                      code);
    };
    auto report = session.call(request, decode, repair, stop);
    return HourlyMemoryRun{.report = std::move(report), .model = model, .startedAt = startedAt,
                           .finishedAt = clock.now(), .attempts = session.audit()};
}

} // namespace UnderstandingEngine
