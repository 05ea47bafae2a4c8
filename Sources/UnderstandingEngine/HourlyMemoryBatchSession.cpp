#include "UnderstandingEngine/HourlyMemoryBatches.hpp"

#include "Platform/Error.hpp"
#include "Platform/Text.hpp"
#include "UnderstandingEngine/UnderstandingModelClient.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

namespace UnderstandingEngine {

namespace {

using State = HourlyMemoryAttemptAudit::State;

// Length of the maximal prefix of a well-formed sequence at `position` (at least 1).
std::size_t illFormedLength(std::string_view bytes, std::size_t position) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const auto lead = byte(position);
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    std::size_t continuations = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 1;
    }
    std::size_t length = 1;
    for (std::size_t k = 0; k < continuations && position + length < bytes.size(); ++k) {
        const auto next = byte(position + length);
        if (next < low || next > high) break;
        ++length;
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

} // namespace

std::string HourlyMemoryBatches::replyText(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (const auto length = Platform::Text::utf8SequenceLength(bytes, i); length > 0) {
            text.append(bytes.substr(i, length));
            i += length;
            continue;
        }
        text += "\xEF\xBF\xBD";
        i += illFormedLength(bytes, i);
    }
    return text;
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
