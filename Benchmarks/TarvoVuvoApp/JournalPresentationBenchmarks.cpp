// The journal's cut of the activity list into days and groups, and the texts of its cards, over
// the coordinator's 100 entries (what every redraw of the page computes).

#include <benchmark/benchmark.h>

#include <vector>

#include "Platform/Calendar.hpp"
#include "TarvoVuvoApp/ActivityPage/JournalPresentationTexts.hpp"
#include "TarvoVuvoApp/ActivityPage/TarvoJournalPresentation.hpp"

namespace {

using namespace TarvoVuvoApp;

// 100 entries newest first over three days: runs of sightings of a few windows.
std::vector<UnderstandingEngine::LocalVazozerEntry> hundredEntries() {
    std::vector<UnderstandingEngine::LocalVazozerEntry> entries;
    const char* apps[] = {"Terminal", "Text Editor", "Files", "Firefox"};
    const auto record = Platform::UUID::random();
    for (int i = 0; i < 100; ++i) {
        UnderstandingEngine::LocalVazozerEntry entry;
        entry.id = Platform::UUID::random();
        entry.timestamp = Platform::Date::fromSecondsSince1970(1'772'456'527.0 - i * 2400.0);
        entry.app = apps[(i / 3) % 4];
        entry.title = std::string("window ") + std::to_string(i / 3);
        entry.snapshotKey = "key" + std::to_string(i / 3);
        entry.snapshotRecordID = record;
        entry.bodyVersion = "v1";
        entries.push_back(entry);
    }
    return entries;
}

void journalDaysOfHundredEntries(benchmark::State& state) {
    const auto entries = hundredEntries();
    const auto calendar = *Platform::Calendar::gregorian("Europe/Paris");
    for (auto _ : state) benchmark::DoNotOptimize(TarvoJournalPresentation::days(entries, calendar, 300));
}
BENCHMARK(journalDaysOfHundredEntries)->Unit(benchmark::kMicrosecond);

void journalCardsOfHundredEntries(benchmark::State& state) {
    const auto entries = hundredEntries();
    const auto calendar = *Platform::Calendar::gregorian("Europe/Paris");
    const ActivityDates::Context dates{"fr_FR", "Europe/Paris"};
    for (auto _ : state) {
        for (const auto& day : TarvoJournalPresentation::days(entries, calendar, 300)) {
            benchmark::DoNotOptimize(ActivityDates::dayHeading(day.day, dates));
            for (const auto& group : day.groups) benchmark::DoNotOptimize(JournalPresentationTexts::card(group, "fr", dates));
        }
    }
}
BENCHMARK(journalCardsOfHundredEntries)->Unit(benchmark::kMillisecond);

} // namespace
