#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Platform/Regex.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/ReportValidator.hpp"
#include "UnderstandingEngine/SensitiveEvidenceFilter.hpp"

namespace {

using namespace UnderstandingCore;
using namespace UnderstandingEngine;
using VazozerCore::TextKind;

Platform::UUID uuidOf(std::uint32_t n) {
    Platform::UUID::Bytes bytes{};
    bytes[12] = static_cast<std::uint8_t>(n >> 24);
    bytes[13] = static_cast<std::uint8_t>(n >> 16);
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    return Platform::UUID(bytes);
}

const std::vector<std::string>& phrases() {
    static const std::vector<std::string> list{
        "The build finished in 42 seconds with 3 warnings.",
        "def parse(self, text): return [line.strip() for line in text.splitlines()]",
        "See https://docs.example.org/guide/install?lang=en#linux for the steps.",
        "Meeting moved to Thursday 14:00, room 3B. Agenda: budget, hiring, roadmap.",
        "$ git log --oneline | head -20",
        "Ticket #4821: the export drops rows whose date is empty.",
        "Résumé de la réunion : décision reportée à la semaine prochaine.",
        "Order 2024-118-77 shipped; tracking 1Z 999 AA1 01 2345 6784.",
        "File  Edit  View  Insert  Format  Tools  Help",
        "Total: 1 234,56 EUR (TVA incluse)",
    };
    return list;
}

const std::vector<std::string>& secrets() {
    static const std::vector<std::string> list{
        "card 4111 1111 1111 1111 exp 12/29",
        "export OPENAI_API_KEY=sk-proj-abcdefghijklmnopqrstuvwx",
        "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N",
        "password=correct-horse-battery",
        "https://app.example.com/reset-password/Zx81kQ0pL2mN7vB4",
        "-----BEGIN OPENSSH PRIVATE KEY-----",
    };
    return list;
}

// One hour of capture: an observation every two seconds, each showing about twenty texts of a
// window; most texts come back observation after observation, a few are new, one in a hundred
// new texts is a planted secret.
std::int64_t planted = 0;

SessionContext oneHour() {
    std::mt19937 random(20240101);
    SessionContext context;
    context.id = uuidOf(1);
    context.startedAt = Platform::Date::fromSecondsSince1970(1'704'067'200);
    context.endedAt = context.startedAt.addingSeconds(3600);
    std::vector<std::string> window;
    for (int observation = 0; observation < 1800; ++observation) {
        ContextObservation record;
        record.id = uuidOf(static_cast<std::uint32_t>(1000 + observation));
        record.timestamp = context.startedAt.addingSeconds(2.0 * observation);
        record.status = VazozerCore::VazozerStatus::captured;
        record.source = VazozerCore::VazozerSource{.processID = 42, .bundleID = "org.gnome.TextEditor", .appName = "Text Editor",
                                                   .windowID = "w1", .windowTitle = "notes.md — https://x.example/p?token=abc",
                                                   .documentURL = "file:///home/user/notes.md"};
        for (int line = 0; line < 20; ++line) {
            if (window.size() <= static_cast<std::size_t>(line) || random() % 10 == 0) {
                const bool secret = random() % 100 == 0;
                if (secret) ++planted;
                std::string text = secret ? secrets()[random() % secrets().size()] : phrases()[random() % phrases().size()];
                text += " (" + std::to_string(observation) + "." + std::to_string(line) + ")";
                if (window.size() <= static_cast<std::size_t>(line)) window.push_back(text);
                else window[static_cast<std::size_t>(line)] = text;
                context.evidence.push_back(ContextEvidence{"e" + std::to_string(context.evidence.size() + 1), text,
                                                           line == 0 ? TextKind::label : TextKind::reading, "AXStaticText", "AXValue"});
            }
            std::string id;
            for (const auto& item : context.evidence) {
                if (item.text == window[static_cast<std::size_t>(line)]) id = item.id;
            }
            record.evidence.push_back(ContextEvidenceReference{id, {"window/0/" + std::to_string(line) + "/AXValue/utf16:0"},
                                                               VazozerCore::TextVisibility::intersectsViewport, false});
        }
        context.observations.push_back(std::move(record));
    }
    return context;
}

std::int64_t poolBytes(const SessionContext& context) {
    std::int64_t bytes = 0;
    for (const auto& item : context.evidence) bytes += static_cast<std::int64_t>(item.text.size());
    return bytes;
}

void BM_FilterOneHourOfEvidence(benchmark::State& state) {
    static const SessionContext context = oneHour();
    std::int64_t excluded = 0;
    for (auto _ : state) {
        const auto result = SensitiveEvidenceFilter::apply(context);
        excluded = result.statistics.excludedEvidence;
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * poolBytes(context));
    state.counters["evidence"] = static_cast<double>(context.evidence.size());
    state.counters["excluded"] = static_cast<double>(excluded);
    state.counters["planted"] = static_cast<double>(planted);
}
BENCHMARK(BM_FilterOneHourOfEvidence)->Unit(benchmark::kMillisecond);

// The pipeline's case: the same texts filtered again through a warm decision cache.
void BM_FilterOneHourWarmCache(benchmark::State& state) {
    static const SessionContext context = oneHour();
    SensitiveEvidenceFilter::DecisionCache cache(32 * 1024 * 1024, 65536);
    SensitiveEvidenceFilter::apply(context, &cache);
    for (auto _ : state) benchmark::DoNotOptimize(SensitiveEvidenceFilter::apply(context, &cache));
    state.SetBytesProcessed(state.iterations() * poolBytes(context));
}
BENCHMARK(BM_FilterOneHourWarmCache)->Unit(benchmark::kMillisecond);

// Long runs that make backtracking patterns work hard: each must end within its time limit.
void BM_PathologicalText(benchmark::State& state) {
    std::string text;
    switch (state.range(0)) {
    case 0: for (int i = 0; i < 20000; ++i) text += "1 "; break;                      // digit runs with separators
    case 1: text = "https://h.example/"; for (int i = 0; i < 20000; ++i) text += "a/"; break; // path segments
    case 2: text = "password"; text += std::string(50000, ' ') + ":" + std::string(50000, '"'); break;
    default: text = "Bearer " + std::string(100000, '='); break;
    }
    for (auto _ : state) benchmark::DoNotOptimize(SensitiveEvidenceFilter::exclusionReason(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_PathologicalText)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// A catastrophic pattern stops at its limit instead of hanging.
void BM_CatastrophicPatternTimeLimit(benchmark::State& state) {
    const Platform::Regex regex("(a+)+$");
    const std::string text = std::string(64, 'a') + "!";
    for (auto _ : state) benchmark::DoNotOptimize(regex.occursIn(text));
}
BENCHMARK(BM_CatastrophicPatternTimeLimit)->Unit(benchmark::kMillisecond);

void BM_ValidateReportOf200Claims(benchmark::State& state) {
    SessionContext context;
    context.id = uuidOf(1);
    for (int index = 0; index < 100; ++index) {
        const std::string text = "Observation " + std::to_string(index) + " shows the deployment log line " + std::to_string(index * 7) + ".";
        context.evidence.push_back(ContextEvidence{"e" + std::to_string(index + 1), text, TextKind::reading, "AXStaticText", "AXValue"});
        ContextObservation observation;
        observation.id = uuidOf(static_cast<std::uint32_t>(100 + index));
        observation.status = VazozerCore::VazozerStatus::captured;
        observation.evidence.push_back(ContextEvidenceReference{"e" + std::to_string(index + 1), {}, VazozerCore::TextVisibility::unknown, false});
        context.observations.push_back(std::move(observation));
    }
    UnderstandingReport report{.contextID = context.id};
    for (int episode = 0; episode < 20; ++episode) {
        UnderstandingEpisode item{"ep" + std::to_string(episode), {}, {}};
        for (int claim = 0; claim < 10; ++claim) {
            const int source = (episode * 10 + claim) % 100;
            UnderstandingClaim each{.id = "c" + std::to_string(episode * 10 + claim),
                                    .kind = claim == 0 ? ClaimKind::subject : ClaimKind::action,
                                    .status = ClaimStatus::observed,
                                    .text = "The log shows step " + std::to_string(source) + ".",
                                    .citations = {SourceCitation{uuidOf(static_cast<std::uint32_t>(100 + source)), "e" + std::to_string(source + 1),
                                                                 "deployment log line", std::nullopt}}};
            if (claim == 0) item.subject = each;
            else item.claims.push_back(each);
        }
        report.episodes.push_back(std::move(item));
    }
    const ReportValidator validator;
    for (auto _ : state) validator.validate(report, context);
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_ValidateReportOf200Claims)->Unit(benchmark::kMicrosecond);

} // namespace
