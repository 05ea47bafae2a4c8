#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Platform/JSON.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/SegmentedUnderstandingService.hpp"

namespace {

using namespace UnderstandingCore;
using namespace UnderstandingEngine;
using Platform::JSON::Value;

Platform::UUID uuidOf(std::uint32_t n) {
    Platform::UUID::Bytes bytes{};
    bytes[0] = 0x5E;
    bytes[12] = static_cast<std::uint8_t>(n >> 24);
    bytes[13] = static_cast<std::uint8_t>(n >> 16);
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    return Platform::UUID(bytes);
}

// A working day: eight hours, one observation every 30 seconds, the window changing every ten
// observations among six applications; each observation shows a title, four lines of reading text
// (half of them seen before) and, in editors, a field being written.
const SessionContext& fullDay() {
    static const SessionContext context = [] {
        SessionContext result;
        result.id = uuidOf(0xFFFFFF);
        const double start = 1'767'225'600; // 2026-01-01T00:00:00Z
        result.startedAt = Platform::Date::fromSecondsSince1970(start);
        const int observations = 8 * 120;
        result.endedAt = Platform::Date::fromSecondsSince1970(start + 30.0 * observations + 30);
        std::map<std::string, std::string> pool; // text → id
        const auto intern = [&](const std::string& text, VazozerCore::TextKind kind, const std::string& role) {
            auto found = pool.find(text);
            if (found == pool.end()) {
                const std::string id = "e" + std::to_string(pool.size() + 1);
                found = pool.emplace(text, id).first;
                result.evidence.push_back(ContextEvidence{id, text, kind, role, "AXValue"});
            }
            return found->second;
        };
        for (int n = 0; n < observations; ++n) {
            const int window = n / 10;
            const int application = window % 6;
            ContextObservation observation;
            observation.id = uuidOf(static_cast<std::uint32_t>(n + 1));
            observation.timestamp = Platform::Date::fromSecondsSince1970(start + 30.0 * n);
            observation.status = VazozerCore::VazozerStatus::captured;
            VazozerCore::VazozerSource source;
            source.processID = 100 + application;
            source.bundleID = "org.example.app" + std::to_string(application);
            source.appName = "App " + std::to_string(application);
            source.windowID = std::to_string(window);
            source.windowTitle = "Project " + std::to_string(window) + " — notes";
            observation.source = source;
            observation.snapshotRecordID = observation.id;
            observation.snapshotTimestamp = observation.timestamp;
            observation.isComplete = true;
            const auto add = [&](const std::string& text, VazozerCore::TextKind kind, const std::string& role,
                                 const std::string& block) {
                observation.evidence.push_back(ContextEvidenceReference{
                    intern(text, kind, role), {block}, VazozerCore::TextVisibility::intersectsViewport, false});
            };
            add("Project " + std::to_string(window) + " — notes", VazozerCore::TextKind::label, "AXStaticText",
                "w/0/0/1/AXTitle");
            for (int line = 0; line < 4; ++line) {
                const int version = (n % 10) / 2 + line;
                add("Item " + std::to_string(window) + "." + std::to_string(line) + ": the migration of table " +
                        std::to_string(version) + " finished with " + std::to_string(window * 7 + version) +
                        " rows checked and no error reported by the validation step.",
                    VazozerCore::TextKind::reading, "AXStaticText", "w/0/1/" + std::to_string(line) + "/2/AXValue");
            }
            if (application % 2 == 0) {
                std::string draft = "Draft for project " + std::to_string(window) + ":";
                for (int word = 0; word <= n % 10; ++word) draft += " step " + std::to_string(word) + " is done;";
                add(draft, VazozerCore::TextKind::editing, "AXTextArea", "w/0/2/0/1/AXValue");
            }
            result.observations.push_back(std::move(observation));
        }
        return result;
    }();
    return context;
}

const SegmentedUnderstandingPlan& fullDayPlan() {
    static const SegmentedUnderstandingPlan plan = SegmentedUnderstandingService::prepare(
        fullDay(), 60000, 150000, CardMergingPolicy::defaultPolicy(), {});
    return plan;
}

// One fact per segment of the batch citing every presented text card of that segment.
std::string replyFor(const PreparedExtractionBatch& batch) {
    std::map<std::string, std::vector<std::string>> citedBySegment;
    std::map<std::string, const FactSource*> sources;
    for (const auto& source : batch.sources) sources[source.id] = &source;
    for (const auto& id : batch.presentedSourceIDs) {
        const auto expansion = batch.expansions.find(id);
        const std::string first = expansion == batch.expansions.end() ? id : expansion->second.front();
        const auto source = sources.find(first);
        if (source == sources.end() || !source->second->evidenceID) continue;
        if (expansion == batch.expansions.end() && id.find("-label") != std::string::npos) continue;
        citedBySegment[batch.sourceSegmentIDs.at(first)].push_back(id);
    }
    Value facts = Value::array();
    Value segments = Value::array();
    int number = 0;
    for (const auto& segment : batch.segmentIDs) {
        const auto cited = citedBySegment.find(segment);
        const bool relevant = cited != citedBySegment.end();
        segments.push_back(Value{{"segmentID", segment}, {"hasRelevantContent", relevant}, {"summary", "Work."}});
        if (!relevant) continue;
        Value fact = Value::object();
        fact["id"] = "f" + std::to_string(++number);
        fact["segmentID"] = segment;
        fact["kind"] = "action";
        fact["status"] = "observed";
        fact["text"] = "The migration was checked.";
        fact["uncertainty"] = nullptr;
        fact["sourceIDs"] = Value(cited->second);
        fact["supersedes"] = Value::array();
        facts.push_back(std::move(fact));
    }
    return Platform::JSON::write(Value{{"facts", facts}, {"segments", segments}});
}

void BM_PrepareFullDay(benchmark::State& state) {
    const auto& context = fullDay();
    std::size_t batches = 0;
    for (auto _ : state) {
        const auto plan = SegmentedUnderstandingService::prepare(context, 60000, 150000,
                                                                 CardMergingPolicy::defaultPolicy(), {});
        batches = plan.batches.size();
        benchmark::DoNotOptimize(plan.batches.data());
    }
    state.counters["observations"] = static_cast<double>(context.observations.size());
    state.counters["batches"] = static_cast<double>(batches);
    state.counters["inputBytes"] = static_cast<double>(fullDayPlan().inputBytes());
}
BENCHMARK(BM_PrepareFullDay)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GroundFullDay(benchmark::State& state) {
    const auto& context = fullDay();
    const auto& plan = fullDayPlan();
    std::vector<std::string> replies;
    for (const auto& batch : plan.batches) replies.push_back(replyFor(batch));
    std::int64_t facts = 0;
    std::int64_t citations = 0;
    for (auto _ : state) {
        SegmentedAnalysisAudit audit;
        for (std::size_t index = 0; index < plan.batches.size(); ++index) {
            SegmentedUnderstandingService::groundExtraction(replies[index], static_cast<std::int64_t>(index),
                                                            plan.batches[index], context, audit);
        }
        facts = static_cast<std::int64_t>(audit.groundedFacts.size());
        citations = 0;
        for (const auto& fact : audit.groundedFacts) citations += static_cast<std::int64_t>(fact.claim.citations.size());
        benchmark::DoNotOptimize(audit.groundedFacts.data());
    }
    state.counters["facts"] = static_cast<double>(facts);
    state.counters["citations"] = static_cast<double>(citations);
}
BENCHMARK(BM_GroundFullDay)->Unit(benchmark::kMillisecond);

} // namespace
