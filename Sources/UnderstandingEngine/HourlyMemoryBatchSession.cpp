#include "UnderstandingEngine/HourlyMemoryBatches.hpp"

#include "Platform/Error.hpp"
#include "Platform/Text.hpp"
#include "UnderstandingEngine/UnderstandingModelClient.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

namespace UnderstandingEngine {

namespace {

using State = HourlyMemoryAttemptAudit::State;

} // namespace

std::string HourlyMemoryBatches::replyText(std::string_view bytes) {
    return Platform::Text::fromUTF16(Platform::Text::toUTF16(bytes));
}

HourlyMemoryBatches::Session::Session(UnderstandingModelClient& client, UnderstandingModel pricing, double maximum,
                                      double repairMaximum, HourlyMemoryAuditCallback onAudit)
    : client_(client),
      pricing_(pricing),
      model_(client.model()),
      outputLimit_(client.maximumOutputTokens()),
      maximum_(maximum),
      repairMaximum_(repairMaximum),
      onAudit_(std::move(onAudit)) {}

std::vector<HourlyMemoryAttemptAudit> HourlyMemoryBatches::Session::audit() const {
    const std::lock_guard lock(mutex_);
    return audit_;
}

double HourlyMemoryBatches::Session::spent(bool repairsOnly) const {
    double total = 0;
    for (std::size_t position = 0; position < audit_.size(); ++position) {
        if (repairsOnly && !repairIndices_.contains(position)) continue;
        total += audit_[position].spentCostUSD();
    }
    return total;
}

void HourlyMemoryBatches::Session::report(std::size_t position, State state, std::optional<std::string> code) {
    audit_[position].state = state;
    if (code) audit_[position].rejectionCode = std::move(code);
    if (onAudit_) onAudit_(audit_);
}

void HourlyMemoryBatches::Session::callDecoding(const PreparedUnderstandingPrompt& prompt, const Decode& decode,
                                                const Repair& repair, std::stop_token stop) {
    PreparedUnderstandingPrompt request = prompt;
    bool isRepair = false;
    for (;;) {
        Platform::throwIfCancelled(stop);
        if (client_.model() != model_ || client_.maximumOutputTokens() != outputLimit_) {
            throw UnderstandingModelError(UnderstandingModelError::Case::invalidConfiguration);
        }
        const double estimate = costEstimate(pricing_, request, outputLimit_);

        std::size_t position = 0;
        {
            const std::lock_guard lock(mutex_);
            if (isRepair) {
                const double repairs = estimate + spent(true);
                if (repairs > repairMaximum_) throw UnderstandingBudgetError::correctionExceeded(repairs, repairMaximum_);
            }
            const double total = estimate + spent(false);
            if (total > maximum_) throw UnderstandingBudgetError::exceeded(total, maximum_);
            position = audit_.size();
            if (isRepair) repairIndices_.insert(position);
            audit_.push_back(HourlyMemoryAttemptAudit{
                .number = static_cast<std::int64_t>(position) + 1,
                .model = model_,
                .inputBytes = static_cast<std::int64_t>(request.input.size()),
                .reservedCostUSD = estimate,
                .state = State::started,
            });
            if (onAudit_) onAudit_(audit_);
        }

        UnderstandingModelResponse response;
        try {
            response = client_.generate(request, stop);
        } catch (...) {
            bool cancelled = stop.stop_requested();
            try {
                throw;
            } catch (const Platform::CancellationError&) {
                cancelled = true;
            } catch (...) {
            }
            const std::lock_guard lock(mutex_);
            report(position, cancelled ? State::cancelled : State::failed);
            throw;
        }

        {
            const std::lock_guard lock(mutex_);
            auto& entry = audit_[position];
            entry.inputTokens = response.inputTokens;
            entry.outputTokens = response.outputTokens;
            if (response.reusedResponse) entry.reusedResponse = true;
            if (response.inputTokens && response.outputTokens && *response.inputTokens >= 0 &&
                *response.outputTokens >= 0 && *response.inputTokens + *response.outputTokens > 0) {
                entry.estimatedCostUSD = costEstimate(pricing_, *response.inputTokens, *response.outputTokens);
            }
            report(position, State::received);
            if (stop.stop_requested()) {
                report(position, State::cancelled);
                throw Platform::CancellationError();
            }
            if (const double total = spent(false); total > maximum_) {
                report(position, State::rejected, "usage_budget");
                throw UnderstandingBudgetError::exceeded(total, maximum_);
            }
            if (response.model != model_) {
                report(position, State::rejected, "response_model");
                throw UnderstandingModelError(UnderstandingModelError::Case::unexpectedOutput);
            }
        }

        std::string code;
        try {
            decode(response.data);
            const std::lock_guard lock(mutex_);
            report(position, State::accepted);
            return;
        } catch (const InvalidHourlyMemoryReport& refusal) {
            code = refusal.code();
        }
        {
            const std::lock_guard lock(mutex_);
            report(position, State::rejected, code);
        }
        if (isRepair || !(repairMaximum_ > 0) ||
            static_cast<std::int64_t>(response.data.size()) > maximumRepairableReplyBytes) {
            throw InvalidHourlyMemoryReport(code);
        }
        request = repair(response.data, code);
        isRepair = true;
    }
}

} // namespace UnderstandingEngine
