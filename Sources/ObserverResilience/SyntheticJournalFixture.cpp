#include "ObserverResilience/SyntheticJournalFixture.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "ObserverResilience/FileDigests.hpp"
#include "ObserverResilience/SplitMix64.hpp"
#include "Platform/Error.hpp"
#include "VazozerCore/VazozerJournal.hpp"

namespace ObserverResilience::SyntheticJournalFixture {

namespace {

using VazozerCore::TextBlock;
using VazozerCore::TextKind;
using VazozerCore::TextVisibility;
using VazozerCore::VazozerDiagnostic;
using VazozerCore::VazozerRecord;
using VazozerCore::VazozerSnapshot;
using VazozerCore::VazozerSource;
using VazozerCore::VazozerStatus;

struct FixtureApplication {
    std::string_view appName;
    std::string_view bundleID;
    std::optional<std::string_view> documentPrefix;
};

// Reserved example hosts, so no document address can reach a real site.
const FixtureApplication applications[3] = {
    {"Fixture Browser", "test.fixture.browser", "https://example.com/page-"},
    {"Fixture Editor", "test.fixture.editor", std::nullopt},
    {"Fixture Mail", "test.fixture.mail", "https://example.org/thread-"},
};

constexpr std::string_view parentPath = "0/1";
constexpr double twoToThe63 = 9223372036854775808.0;

VazozerDiagnostic diagnostic(std::string_view code, std::string_view message) {
    return {std::string(code), std::string(message), std::nullopt};
}

std::string blockID(std::size_t number, std::string_view attribute) {
    return std::string(parentPath) + "/" + std::to_string(number) + "." + std::string(attribute);
}

TextBlock block(std::size_t number, std::string text, TextKind kind, std::string_view role,
                std::string_view attribute, TextVisibility visibility, bool isFocused) {
    return {blockID(number, attribute), std::move(text), kind, std::string(role), std::string(attribute),
            std::string(parentPath), visibility, isFocused};
}

// Whole milliseconds of the plan's start, truncated toward zero.
std::int64_t startMilliseconds(const Platform::Date& startAt) {
    const double milliseconds = std::trunc(startAt.millisecondsSince1970());
    if (!std::isfinite(milliseconds) || milliseconds < -twoToThe63 || milliseconds >= twoToThe63) {
        throw Platform::Error("The synthetic journal's start time is outside the 64-bit millisecond range.");
    }
    return static_cast<std::int64_t>(milliseconds);
}

std::int64_t stepMilliseconds(SplitMix64& generator) {
    const std::int64_t stepClass = generator.below(100);
    if (stepClass < 70) return generator.below(13000) + 2000;
    if (stepClass < 90) return generator.below(40000) + 20000;
    if (stepClass < 97) return generator.below(120000) + 61000;
    return generator.below(1000000) + 3000000;
}

// Draws the blocks, then completeness, of one captured record. The draw order is the format.
VazozerSnapshot capturedSnapshot(SplitMix64& generator, const Platform::Date& timestamp, std::int64_t appIndex,
                                 std::int64_t windowIndex) {
    const auto& application = applications[appIndex];
    const std::string window = std::to_string(windowIndex);

    VazozerSource source;
    source.processID = static_cast<std::int32_t>(100 + appIndex);
    source.bundleID = std::string(application.bundleID);
    source.appName = std::string(application.appName);
    source.windowID = "window-" + std::to_string(appIndex); // shared by all windows of the application
    source.windowTitle = std::string(application.appName) + " title " + window;
    if (application.documentPrefix) {
        source.documentURL = std::string(*application.documentPrefix) + window;
        source.documentTitle = "Document " + window;
    }

    std::vector<TextBlock> blocks;
    const auto readingCount = static_cast<std::size_t>(generator.below(3) + 1);
    for (std::size_t number = 1; number <= readingCount; ++number) {
        // The text index is drawn only when the NFD text was not chosen.
        std::string text = generator.chance(8)
                               ? std::string(nfdText)
                               : std::string(readingTexts[static_cast<std::size_t>(generator.below(6))]);
        const auto visibility = generator.chance(80) ? TextVisibility::intersectsViewport : TextVisibility::offscreen;
        blocks.push_back(
            block(number, std::move(text), TextKind::reading, "AXStaticText", "AXValue", visibility, false));
    }
    if (generator.chance(50)) {
        blocks.push_back(block(readingCount + 1, "Brouillon", TextKind::label, "AXStaticText", "AXTitle",
                               TextVisibility::intersectsViewport, false));
        std::string text;
        if (!generator.chance(30)) {
            text = "Brouillon " + std::to_string(generator.below(1000)) +
                   " r\u00E9dig\u00E9 dans le champ synth\u00E9tique";
        }
        const bool isFocused = generator.chance(70);
        blocks.push_back(block(readingCount + 2, std::move(text), TextKind::editing, "AXTextArea", "AXValue",
                               TextVisibility::intersectsViewport, isFocused));
    }
    if (generator.chance(6)) {
        blocks.push_back(block(blocks.size() + 1, "api_key = " + std::string(SyntheticJournalPlan::secretMarker),
                               TextKind::editing, "AXTextField", "AXValue", TextVisibility::intersectsViewport, true));
    }
    const bool isComplete = !generator.chance(5);

    VazozerSnapshot snapshot;
    snapshot.startedAt = timestamp.addingSeconds(-0.05);
    snapshot.finishedAt = timestamp;
    snapshot.source = std::move(source);
    snapshot.nodesVisited = static_cast<std::int64_t>(blocks.size()) + 10;
    snapshot.blocks = std::move(blocks);
    snapshot.isComplete = isComplete;
    return snapshot;
}

} // namespace

std::vector<VazozerRecord> records(const SyntheticJournalPlan& plan) {
    if (plan.observations < 0) throw Platform::Error("The synthetic journal's observation count is negative.");
    std::int64_t runningTime = startMilliseconds(plan.startAt);

    SplitMix64 generator(plan.seed);
    // Window key "<app>/<window>" → id of its last captured record.
    std::unordered_map<std::string, Platform::UUID> lastCaptured;
    std::vector<VazozerRecord> result;

    for (std::int64_t index = 0; index < plan.observations; ++index) {
        // The first record draws its step too, so every record consumes the same draws.
        const std::int64_t step = stepMilliseconds(generator);
        if (index > 0 && __builtin_add_overflow(runningTime, step, &runningTime)) {
            throw Platform::Error("The synthetic journal's running time overflows 64-bit milliseconds.");
        }

        VazozerRecord record;
        record.timestamp = Platform::Date::fromSecondsSince1970(static_cast<double>(runningTime) / 1000.0);
        record.id = generator.uuid();
        const std::int64_t statusRoll = generator.below(100);
        const std::int64_t appIndex = generator.below(3);
        const std::int64_t windowIndex = generator.below(6);
        const std::string windowKey = std::to_string(appIndex) + "/" + std::to_string(windowIndex);

        if (statusRoll < 5) {
            record.status = VazozerStatus::excluded;
            record.diagnostics.push_back(diagnostic("excluded_app", "An excluded application was in the foreground."));
        } else if (statusRoll < 10) {
            record.status = VazozerStatus::unavailable;
            record.diagnostics.push_back(
                diagnostic("vazozer_paused", "Vazozer is paused; no content is observed after this boundary."));
        } else if (statusRoll < 14) {
            record.status = VazozerStatus::error;
            record.diagnostics.push_back(diagnostic("ax_timeout", "The AX read exceeded its time limit."));
        } else if (const auto known = lastCaptured.find(windowKey); statusRoll < 40 && known != lastCaptured.end()) {
            record.status = VazozerStatus::unchanged;
            record.referenceID = known->second;
        } else {
            record.status = VazozerStatus::captured;
            record.snapshot = capturedSnapshot(generator, record.timestamp, appIndex, windowIndex);
            lastCaptured.insert_or_assign(windowKey, record.id);
        }
        result.push_back(std::move(record));
    }
    return result;
}

SyntheticJournalSummary write(const SyntheticJournalPlan& plan, const std::filesystem::path& into) {
    const VazozerCore::VazozerJournal journal(into);
    // Built in full before the first file, so an unacceptable plan writes nothing.
    const auto generated = records(plan);

    SyntheticJournalSummary summary;
    for (const auto& record : generated) {
        journal.append(record);
        summary.tally(record);
    }
    summary.journalDigest = FileDigests::combined(into);
    return summary;
}

} // namespace ObserverResilience::SyntheticJournalFixture
