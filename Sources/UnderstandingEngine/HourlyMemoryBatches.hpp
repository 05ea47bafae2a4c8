#pragma once

// The analysis of an hour too large for one request: the hour is cut into parts that each fit a
// request, every part is analysed on its own, and the validated part reports are joined by
// selection calls in which the model only picks claim ids. Nothing is stored; every attempt goes
// into one audit list reported through the caller's callback.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/UUID.hpp"
#include "UnderstandingEngine/HourlyMemoryAttemptAudit.hpp"
#include "UnderstandingEngine/HourlyMemoryReport.hpp"
#include "UnderstandingEngine/HourlyMemoryVersionedModelInput.hpp"
#include "UnderstandingEngine/PreparedUnderstandingPrompt.hpp"
#include "UnderstandingEngine/UnderstandingCost.hpp"

namespace Platform {
class Clock;
}

namespace UnderstandingEngine {

class UnderstandingModelClient;
struct HourlyMemoryInput;

class HourlyMemoryBatches {
public:
    static constexpr std::int64_t partInputBytes = 280'000;
    static constexpr std::int64_t partRepairInputBytes = 300'000;
    static constexpr std::int64_t maximumParts = 32;
    // A rejected reply longer than this is never sent back for repair.
    static constexpr std::int64_t maximumRepairableReplyBytes = 65'536;

    // Event id → position: the carry-in event first, then the hour's events in input order.
    using Chronology = std::unordered_map<Platform::UUID, std::int64_t>;

    struct Part {
        HourlyMemoryVersionedModelInput::EventSet eventIDs;
        HourlyMemoryVersionedModelInput projection;
        PreparedUnderstandingPrompt prompt;
    };

    class Session;
    struct Pool;

    // Cuts the hour into at most `maximumParts` parts whose request input fits `maximumBytes`,
    // halving every range that does not fit. Events of one window are kept next to each other.
    // Throws HourlyMemoryInputError (invalidInput, limitExceeded for preparedBytes) or the errors of
    // preparation and rendering; CancellationError when `stop` is requested.
    static std::vector<Part> plan(const HourlyMemoryInput& input, std::int64_t maximumBytes, std::stop_token stop = {});

    // Analyses every part in plan order and joins the accepted reports. The whole analysis is
    // priced before the first call, with one selection bound per join still to come.
    static HourlyMemoryRun analyze(const HourlyMemoryInput& input, UnderstandingModelClient& client,
                                   double maximumCostUSD, bool allowRepair, double maximumRepairCostUSD,
                                   const HourlyMemoryAuditCallback& onAuditChange, const Platform::Clock& clock,
                                   std::stop_token stop = {});

    // Reply bytes as UTF-8 text, each maximal ill-formed subsequence read as U+FFFD.
    static std::string replyText(std::string_view bytes);

    // A request that is never sent: the largest selection call, priced in advance.
    static const PreparedUnderstandingPrompt& selectionCostBound();

    static Chronology chronology(const HourlyMemoryInput& input);
    // The smallest chronology position among a claim's cited events; INT64_MAX when none is known.
    static std::int64_t earliestPosition(const HourlyMemoryClaim& claim, const Chronology& chronology);

    // Joins two or more validated part reports (plan order) into one, in passes of selection calls.
    static HourlyMemoryReport merge(const std::vector<HourlyMemoryReport>& reports, const Chronology& chronology,
                                    Session& session, const HourlyMemoryInput& input, std::string_view fingerprint,
                                    std::stop_token stop = {});
};

// The model calls of one analysis and their audit. Calls run one at a time; the audit list only
// grows, and the entry of the attempt in progress is the only one that changes. The lock guards
// the audit and is never held across `generate`; callbacks run under it, so they see the changes
// in order and must not call back into the session.
class HourlyMemoryBatches::Session {
public:
    using Decode = std::function<void(std::string_view reply)>;
    using Repair = std::function<PreparedUnderstandingPrompt(std::string_view rejectedReply, const std::string& code)>;

    // Reads the client's `model` and `maximumOutputTokens` now; `pricing` prices every request.
    Session(UnderstandingModelClient& client, UnderstandingModel pricing, double maximum, double repairMaximum,
            HourlyMemoryAuditCallback onAudit);

    const std::string& model() const noexcept { return model_; }
    std::int64_t outputLimit() const noexcept { return outputLimit_; }
    double maximum() const noexcept { return maximum_; }
    double repairMaximum() const noexcept { return repairMaximum_; }

    // One model call with at most one repair; returns what `decode` made of the accepted reply.
    // `decode` refuses a reply by throwing InvalidHourlyMemoryReport.
    template <class T>
    T call(const PreparedUnderstandingPrompt& prompt, const std::function<T(std::string_view)>& decode,
           const Repair& repair, std::stop_token stop) {
        std::optional<T> result;
        callDecoding(prompt, [&](std::string_view reply) { result.emplace(decode(reply)); }, repair, stop);
        return std::move(*result);
    }

    std::vector<HourlyMemoryAttemptAudit> audit() const;

private:
    void callDecoding(const PreparedUnderstandingPrompt& prompt, const Decode& decode, const Repair& repair,
                      std::stop_token stop);
    // Both run under `mutex_`.
    void report(std::vector<HourlyMemoryAttemptAudit>::size_type position, HourlyMemoryAttemptAudit::State state,
                std::optional<std::string> code = std::nullopt);
    double spent(bool repairsOnly) const;

    UnderstandingModelClient& client_;
    UnderstandingModel pricing_;
    std::string model_;
    std::int64_t outputLimit_;
    double maximum_;
    double repairMaximum_;
    HourlyMemoryAuditCallback onAudit_;

    mutable std::mutex mutex_;
    std::vector<HourlyMemoryAttemptAudit> audit_;
    std::unordered_set<std::size_t> repairIndices_;
};

// One group of part reports offered to a selection call. Claims are offered under pool ids
// ("c0", "e2c1"); the merged report keeps those ids and the claims' texts and citations unchanged.
struct HourlyMemoryBatches::Pool {
    static constexpr std::string_view promptVersion = "hourly-memory-batch-selection-v1";
    static constexpr std::string_view inputFormat = "hourly-memory-validated-claims-v1";
    static constexpr std::int64_t maximumInputBytes = 200'000;
    static constexpr std::int64_t maximumRepairInputBytes = 300'000;
    static constexpr std::int64_t maximumReplyBytes = 65'536;
    static constexpr std::size_t maximumChronicle = 8;
    static constexpr std::size_t maximumEntities = 12;

    HourlyMemoryReport base;
    std::vector<HourlyMemoryClaim> claims;
    std::vector<HourlyMemoryEntityUpdate> entities;

    Pool(const std::vector<HourlyMemoryReport>& reports, const Chronology& chronology);

    // The selection request; with a rejected reply, its repair. Throws HourlyMemoryInputError
    // (limitExceeded, preparedBytes) when the input passes its limit.
    PreparedUnderstandingPrompt prompt(const std::optional<std::string_view>& rejected = std::nullopt,
                                       const std::optional<std::string>& rejection = std::nullopt) const;
    // The merged report the reply selects; every refusal is an InvalidHourlyMemoryReport.
    HourlyMemoryReport decode(std::string_view reply) const;

    static const std::string& instructions();
    static const std::string& schema();
};

} // namespace UnderstandingEngine
