#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Platform/Text.hpp"
#include "UnderstandingCore/SessionContextBuilder.hpp"
#include "UnderstandingCore/SessionContextPresentationCache.hpp"

namespace {

using namespace UnderstandingCore;
using namespace VazozerCore;

constexpr int journalSize = 10'000;
constexpr double firstTimestamp = 1704067200.0;

// A journal as the capture session writes it: a few windows in turn, most observations repeating
// the window's last captured content, new captures that change a little of what the window shows
// (an edited paragraph, new terminal output), and a few excluded or unavailable observations.
class SyntheticJournal {
public:
    explicit SyntheticJournal(int count) : random_(20240101), shown_(sources().size()) {
        std::vector<std::optional<Platform::UUID>> lastCaptured(sources().size());
        for (int i = 0; i < count; ++i) {
            const double timestamp = firstTimestamp + 2.0 * i;
            const std::size_t window = pick(sources().size());
            const int roll = int(pick(100));
            VazozerRecord record{.id = Platform::UUID::random(), .timestamp = Platform::Date::fromSecondsSince1970(timestamp)};
            if (roll < 3) {
                record.status = VazozerStatus::excluded;
                record.diagnostics = {VazozerDiagnostic{.code = "policy.excluded", .message = "Excluded application."}};
            } else if (roll < 5) {
                record.status = VazozerStatus::unavailable;
            } else if (roll < 70 && lastCaptured[window]) {
                record.status = VazozerStatus::unchanged;
                record.referenceID = lastCaptured[window];
            } else {
                record.status = VazozerStatus::captured;
                record.snapshot = snapshot(window, timestamp);
                lastCaptured[window] = record.id;
            }
            records.push_back(std::move(record));
        }
    }

    std::vector<VazozerRecord> records;

private:
    static constexpr std::size_t terminalWindow = 2;
    static constexpr std::size_t terminalRows = 24;

    static const std::vector<VazozerSource>& sources() {
        static const std::vector<VazozerSource> all = {
            {.processID = 101, .bundleID = "org.gnome.TextEditor", .appName = "Text Editor", .windowID = "101-1",
             .windowTitle = "notes.md", .documentURL = "file:///home/user/notes.md"},
            {.processID = 202, .bundleID = "org.mozilla.firefox", .appName = "Firefox", .windowID = "202-4",
             .windowTitle = "Release planning", .documentURL = "https://example.org/wiki/release-planning"},
            {.processID = 303, .bundleID = "org.gnome.Terminal", .appName = "Terminal", .windowID = "303-2",
             .windowTitle = "zsh"},
            {.processID = 404, .bundleID = "org.example.Chat", .appName = "Chat", .windowID = "404-1",
             .windowTitle = "Team"},
        };
        return all;
    }

    std::size_t pick(std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_); }

    std::string sentence(std::size_t words) {
        static const char* const vocabulary[] = {"release", "planning", "the", "build", "fails", "on", "Friday", "we",
                                                 "should", "merge", "café", "review", "notes", "deadline", "résumé",
                                                 "meeting", "tomorrow", "branch", "tests", "pass", "ship", "draft"};
        std::string text;
        for (std::size_t i = 0; i < words; ++i) {
            if (i > 0) text += ' ';
            text += vocabulary[pick(std::size(vocabulary))];
        }
        return text;
    }

    TextBlock block(std::string id, std::string text, TextKind kind, std::string role, std::string attribute) {
        return TextBlock{.id = std::move(id), .text = std::move(text), .kind = kind, .role = std::move(role),
                         .attribute = std::move(attribute), .parentPath = "window/0",
                         .visibility = pick(4) == 0 ? TextVisibility::offscreen : TextVisibility::intersectsViewport};
    }

    // What the window shows now: a little changed since its last capture.
    const std::vector<std::string>& advance(std::size_t window) {
        auto& lines = shown_[window];
        if (window == terminalWindow) {
            for (std::size_t added = 1 + pick(3); added > 0; --added) lines.push_back("$ " + sentence(6));
            if (lines.size() > terminalRows) lines.erase(lines.begin(), lines.end() - terminalRows);
        } else if (lines.empty()) {
            for (std::size_t p = 8 + pick(25); p > 0; --p) lines.push_back(sentence(12));
        } else {
            for (std::size_t edits = 1 + pick(2); edits > 0; --edits) lines[pick(lines.size())] = sentence(12);
            if (pick(4) == 0 && lines.size() < 40) lines.push_back(sentence(12));
        }
        return lines;
    }

    VazozerSnapshot snapshot(std::size_t window, double timestamp) {
        const auto& lines = advance(window);
        std::vector<TextBlock> blocks;
        blocks.push_back(block("window/0/0/AXTitle/utf16:0", sources()[window].windowTitle.value_or(""), TextKind::label,
                               "AXWindow", "AXTitle"));
        blocks.push_back(block("window/0/1/AXDescription/utf16:0", "Toolbar", TextKind::label, "AXToolbar", "AXDescription"));
        if (window == terminalWindow) {
            blocks.push_back(block("window/T/3/0/0/AXDescription/utf16:0", "Terminal 1, zsh", TextKind::label, "AXTextField",
                                   "AXDescription"));
            for (std::size_t row = 0; row < lines.size(); ++row) {
                blocks.push_back(block("window/T/0/0/" + std::to_string(row) + "/0/AXValue/utf16:0", lines[row],
                                       TextKind::reading, "AXStaticText", "AXValue"));
            }
        } else {
            for (std::size_t p = 0; p < lines.size(); ++p) {
                const std::string path = "window/0/2/" + std::to_string(p) + "/AXValue/utf16:";
                if (p % 5 != 0) {
                    blocks.push_back(block(path + "0", lines[p], TextKind::reading, "AXStaticText", "AXValue"));
                    continue;
                }
                // A long text captured in two segments.
                const std::size_t cut = lines[p].find(' ', lines[p].size() / 2);
                blocks.push_back(block(path + "0", lines[p].substr(0, cut), TextKind::reading, "AXStaticText", "AXValue"));
                blocks.push_back(block(path + std::to_string(Platform::Text::utf16Length(lines[p].substr(0, cut))),
                                       lines[p].substr(cut), TextKind::reading, "AXStaticText", "AXValue"));
            }
            blocks.push_back(block("window/0/3/AXValue/utf16:0", sentence(20), TextKind::editing, "AXTextArea", "AXValue"));
        }
        return VazozerSnapshot{
            .startedAt = Platform::Date::fromSecondsSince1970(timestamp - 0.25),
            .finishedAt = Platform::Date::fromSecondsSince1970(timestamp - 0.05),
            .source = sources()[window],
            .blocks = std::move(blocks),
            .diagnostics = {},
            .nodesVisited = 400,
            .isComplete = pick(10) != 0,
        };
    }

    std::mt19937_64 random_;
    std::vector<std::vector<std::string>> shown_; // per window
};

const std::vector<VazozerRecord>& journal() {
    static const SyntheticJournal synthetic(journalSize);
    return synthetic.records;
}

DateInterval wholeJournal() {
    return DateInterval{Platform::Date::fromSecondsSince1970(firstTimestamp),
                        Platform::Date::fromSecondsSince1970(firstTimestamp + 2.0 * journalSize)};
}

void BM_BuildContext(benchmark::State& state) {
    const auto& records = journal();
    const SessionContextBuilder builder;
    std::size_t poolSize = 0;
    for (auto _ : state) {
        const auto context = builder.build(records, wholeJournal());
        poolSize = context.evidence.size();
        benchmark::DoNotOptimize(context.observations.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(records.size()));
    state.counters["poolEntries"] = double(poolSize);
}
BENCHMARK(BM_BuildContext)->Unit(benchmark::kMillisecond);

// Builds once to warm a cache of the given budgets, then measures builds through it.
void buildThroughCache(benchmark::State& state, std::int64_t maxBytes, std::int64_t maxEntries) {
    const auto& records = journal();
    const SessionContextBuilder builder;
    SessionContextPresentationCache cache(maxBytes, maxEntries);
    builder.build(records, wholeJournal(), std::nullopt, &cache);
    for (auto _ : state) {
        const auto context = builder.build(records, wholeJournal(), std::nullopt, &cache);
        benchmark::DoNotOptimize(context.observations.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(records.size()));
    state.counters["cachedEntries"] = double(cache.entryCount());
}

// Through a cache of the local activity journal's size (16 MiB, 512 entries) kept from build to
// build. The journal has far more originals than entries and is walked in the same order each
// time, so almost every lookup misses: this is the cache's worst case, its own overhead.
void BM_BuildContextThroughCache(benchmark::State& state) { buildThroughCache(state, 16 * 1024 * 1024, 512); }
BENCHMARK(BM_BuildContextThroughCache)->Unit(benchmark::kMillisecond);

// A warm cache large enough for every original: each presentation is a hit.
void BM_BuildContextAllHits(benchmark::State& state) { buildThroughCache(state, std::int64_t(1) << 30, 1 << 16); }
BENCHMARK(BM_BuildContextAllHits)->Unit(benchmark::kMillisecond);

} // namespace
