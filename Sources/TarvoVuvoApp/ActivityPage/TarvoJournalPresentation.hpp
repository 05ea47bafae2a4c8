#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/LocalVazozerEntry.hpp"

namespace Platform {
class Calendar;
}

namespace TarvoVuvoApp {

// One card of the journal: an observation, or a run of sightings of one saved version of a window
// within a few minutes. `id` is the id of the entry that opened it; `entries` is never empty and
// keeps input order, the opening entry first.
struct TarvoJournalGroup {
    Platform::UUID id;
    std::vector<UnderstandingEngine::LocalVazozerEntry> entries;

    // The first entry's title, else its application, else "Collection interrupted" (shown as it is
    // in every interface language).
    std::string title() const;

    bool operator==(const TarvoJournalGroup&) const = default;
};

// One day section: `day` is the start of the calendar day of its entries.
struct TarvoJournalDay {
    Platform::Date day;
    std::vector<TarvoJournalGroup> groups;

    bool operator==(const TarvoJournalDay&) const = default;
};

// Cuts the activity list into days and groups. Pure; one pass that only ever looks at the last day
// and its last group, so the input order (newest first) is kept everywhere and a group never spans
// two days. An input out of time order (a search by relevance) may give several sections with the
// same `day`.
namespace TarvoJournalPresentation {

inline constexpr double defaultProximity = 300.0;
inline constexpr const char* collectionInterrupted = "Collection interrupted";

// `startOfDay` gives the first instant of the calendar day holding an instant.
std::vector<TarvoJournalDay> days(const std::vector<UnderstandingEngine::LocalVazozerEntry>& entries,
                                  const std::function<Platform::Date(Platform::Date)>& startOfDay, double proximity);
std::vector<TarvoJournalDay> days(const std::vector<UnderstandingEngine::LocalVazozerEntry>& entries,
                                  const Platform::Calendar& calendar, double proximity);

} // namespace TarvoJournalPresentation

} // namespace TarvoVuvoApp
