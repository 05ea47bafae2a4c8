#include "UnderstandingEngine/HourlyMemoryBatches.hpp"

#include <algorithm>
#include <map>

#include "Platform/Clock.hpp"
#include "Platform/Error.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/HourlyMemoryInputError.hpp"
#include "UnderstandingEngine/HourlyMemoryService.hpp"
#include "UnderstandingEngine/UnderstandingModelClient.hpp"

namespace UnderstandingEngine {

namespace {

using EventSet = HourlyMemoryVersionedModelInput::EventSet;

bool isPreparedBytesLimit(const HourlyMemoryInputError& error) {
    return error.kind() == HourlyMemoryInputError::Case::limitExceeded &&
           error.resource() == HourlyMemoryInputError::Resource::preparedBytes;
}

// The carry-in event and the hour's events, regrouped by observed window: windows in order of
// first appearance, events in list order within a window. Events without a known snapshot share
// the empty key.
std::vector<Platform::UUID> groupedEvents(const HourlyMemoryInput& input) {
    std::vector<const HourlyMemoryEvent*> events;
    if (input.carryIn) events.push_back(&*input.carryIn);
    for (const auto& event : input.events) events.push_back(&event);
    if (events.empty()) throw HourlyMemoryInputError(HourlyMemoryInputError::Case::invalidInput);

    constexpr Platform::JSON::WriteOptions keyOptions{.keys = Platform::JSON::KeyOrder::sorted,
                                                      .slashes = Platform::JSON::Slashes::raw};
    std::map<std::int64_t, std::string> sourceKeys;
    for (const auto& snapshot : input.snapshots) {
        sourceKeys.emplace(snapshot.id, Platform::JSON::encodeBytes(snapshot.source, {}, keyOptions));
    }
    std::vector<std::string> keyOrder;
    std::map<std::string, std::vector<Platform::UUID>> groups;
    for (const auto* event : events) {
        std::string key;
        if (event->snapshotID) {
            if (const auto found = sourceKeys.find(*event->snapshotID); found != sourceKeys.end()) key = found->second;
        }
        auto [group, isNew] = groups.try_emplace(key);
        if (isNew) keyOrder.push_back(key);
        group->second.push_back(event->id);
    }
    std::vector<Platform::UUID> grouped;
    grouped.reserve(events.size());
    for (const auto& key : keyOrder) {
        const auto& members = groups.at(key);
        grouped.insert(grouped.end(), members.begin(), members.end());
    }
    return grouped;
}

} // namespace

std::vector<HourlyMemoryBatches::Part> HourlyMemoryBatches::plan(const HourlyMemoryInput& input,
                                                                 std::int64_t maximumBytes, std::stop_token stop) {
    const auto grouped = groupedEvents(input);
    const auto prepared = input.prepare(HourlyMemoryVersionedModelInput::maximumArchiveBytes);
    const HourlyMemoryVersionedModelInput::Archive archive{.input = input, .fingerprint = prepared.fingerprint};

    std::vector<Part> parts;
    // Depth-first halving: the first half of a range is planned completely before the second.
    const auto visit = [&](auto& self, std::size_t begin, std::size_t end) -> void {
        Platform::throwIfCancelled(stop);
        if (static_cast<std::int64_t>(parts.size()) >= maximumParts) {
            throw HourlyMemoryInputError::limitExceeded(HourlyMemoryInputError::Resource::preparedBytes,
                                                        maximumBytes * maximumParts,
                                                        maximumBytes * maximumParts + 1);
        }
        EventSet ids(grouped.begin() + static_cast<std::ptrdiff_t>(begin),
                     grouped.begin() + static_cast<std::ptrdiff_t>(end));
        try {
            HourlyMemoryVersionedModelInput projection(archive, maximumBytes, ids);
            auto request = HourlyMemoryService::prompt(projection, maximumBytes, std::nullopt, std::nullopt);
            parts.push_back(Part{.eventIDs = std::move(ids), .projection = std::move(projection),
                                 .prompt = std::move(request)});
        } catch (const HourlyMemoryInputError& error) {
            const auto count = end - begin;
            if (!isPreparedBytesLimit(error) || count < 2) throw;
            const auto middle = begin + count / 2;
            self(self, begin, middle);
            self(self, middle, end);
        }
    };
    visit(visit, 0, grouped.size());

    std::size_t covered = 0;
    EventSet all;
    for (const auto& part : parts) {
        covered += part.eventIDs.size();
        all.insert(part.eventIDs.begin(), part.eventIDs.end());
    }
    const EventSet expected(grouped.begin(), grouped.end());
    if (covered != grouped.size() || all != expected) {
        throw HourlyMemoryInputError(HourlyMemoryInputError::Case::invalidInput);
    }
    return parts;
}

const PreparedUnderstandingPrompt& HourlyMemoryBatches::selectionCostBound() {
    static const PreparedUnderstandingPrompt bound{
        .instructions = std::string(16'384, 'x'),
        .input = std::string(200'000, 'x'),
        .schema = std::string(4'096, 'x'),
        .promptVersion = "hourly-batch-budget",
        .inputFormat = "bound",
    };
    return bound;
}

HourlyMemoryRun HourlyMemoryBatches::analyze(const HourlyMemoryInput& input, UnderstandingModelClient& client,
                                             double maximumCostUSD, bool allowRepair, double maximumRepairCostUSD,
                                             const HourlyMemoryAuditCallback& onAuditChange,
                                             const Platform::Clock& clock, std::stop_token stop) {
    const auto startedAt = clock.now();
    const auto parts = plan(input, partInputBytes, stop);

    const auto pricing = parseUnderstandingModel(client.model());
    if (!pricing) throw UnderstandingBudgetError::unsupportedModel();
    const auto outputTokens = client.maximumOutputTokens();
    double estimate = 0;
    for (const auto& part : parts) estimate += costEstimate(*pricing, part.prompt, outputTokens);
    if (!parts.empty()) {
        estimate += costEstimate(*pricing, selectionCostBound(), outputTokens) * static_cast<double>(parts.size() - 1);
    }
    if (estimate > maximumCostUSD) throw UnderstandingBudgetError::exceeded(estimate, maximumCostUSD);

    const double repairMaximum = allowRepair ? std::min(maximumCostUSD - estimate, maximumRepairCostUSD) : 0;
    Session session(client, *pricing, maximumCostUSD, repairMaximum, onAuditChange);
    const auto positions = chronology(input);

    std::vector<HourlyMemoryReport> accepted;
    for (const auto& part : parts) {
        const std::function<HourlyMemoryReport(std::string_view)> decode = [&](std::string_view reply) {
            return part.projection.decodeResponse(reply);
        };
        const Session::Repair repair = [&](std::string_view rejected, const std::string& code) {
            return HourlyMemoryService::prompt(part.projection, partRepairInputBytes, replyText(rejected), code);
        };
        accepted.push_back(session.call(part.prompt, decode, repair, stop));
    }

    if (accepted.empty()) throw InvalidHourlyMemoryReport("no_accepted_report");
    const auto& fingerprint = parts.front().projection.fingerprint();
    HourlyMemoryReport result = accepted.size() == 1
                                    ? std::move(accepted.front())
                                    : merge(accepted, positions, session, input, fingerprint, stop);

    // Observed claims by earliest cited event, ties by id; human notes keep their place at the end.
    std::vector<HourlyMemoryClaim> observed;
    std::vector<HourlyMemoryClaim> human;
    for (auto& claim : result.chronicle) {
        (claim.kind == HourlyMemoryClaimKind::humanAssertion ? human : observed).push_back(std::move(claim));
    }
    std::stable_sort(observed.begin(), observed.end(), [&](const HourlyMemoryClaim& left, const HourlyMemoryClaim& right) {
        const auto a = earliestPosition(left, positions);
        const auto b = earliestPosition(right, positions);
        return a != b ? a < b : left.id < right.id;
    });
    result.chronicle = std::move(observed);
    result.chronicle.insert(result.chronicle.end(), human.begin(), human.end());

    HourlyMemoryReportValidator::validate(result, input, fingerprint);
    return HourlyMemoryRun{
        .report = std::move(result),
        .model = client.model(),
        .startedAt = startedAt,
        .finishedAt = clock.now(),
        .attempts = session.audit(),
    };
}

} // namespace UnderstandingEngine
