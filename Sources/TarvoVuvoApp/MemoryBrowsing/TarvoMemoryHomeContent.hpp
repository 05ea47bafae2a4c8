#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Date.hpp"
#include "UnderstandingEngine/Periodic/PeriodicMemoryAssembler.hpp"
#include "UnderstandingEngine/Periodic/PeriodicMemoryCalendar.hpp"

namespace TarvoVuvoApp {

// What the memory home's frame, period section and cards say, as pure functions of the values
// the screen reads, so that the wording and its choices are tested without Qt. `language` is the
// interface language ("en" or "fr"); keys go through the interface string table, the other texts
// are the French/English pairs the screen holds itself.
namespace TarvoMemoryHomeContent {

// The status the empty-period card and the next-reading line are chosen from. Absent running and
// permission flags count as running and granted.
struct Status {
    std::string language = "en";
    std::optional<bool> observationRunning;
    std::optional<bool> observationPermission;
    std::optional<std::string> observationError;
    std::optional<std::string> modelError;
    std::optional<std::string> coordinatorError;
    bool isCurrentPeriod = true;
    std::optional<Platform::Date> vuvoRunAt;
    bool isActive = false;
    bool isWorking = false;
    Platform::Date now;
};

// "Today"'s test: start <= now < end.
bool isCurrentPeriod(const UnderstandingEngine::PeriodicMemoryPeriod& period, Platform::Date now);
// The complete date of the start in the calendar's zone; a week reads "Week of <date>".
std::string periodTitle(const UnderstandingEngine::PeriodicMemoryPeriod& period,
                        const UnderstandingEngine::PeriodicMemoryCalendar& calendar, std::string_view language);
// The model's error, else the coordinator's, translated; never the capture's.
std::optional<std::string> errorLine(const Status& status);

std::string emptyTitle(const Status& status);
std::string emptyExplanation(const Status& status);
// "Next scheduled reading: <short time>" while a reading is announced for later today.
std::optional<std::string> nextReadingLine(const Status& status);
// The capture needs the user's hand: paused, no permission or an error.
bool showsSettingsButton(const Status& status);

// A current hour whose report holds no observed time, no entity and only unobserved claims.
bool isWithoutScreenContent(const UnderstandingEngine::PeriodicMemoryHour& hour);
std::string withoutContentGroupTitle(std::size_t count, std::string_view language);
std::string pendingLine(std::int64_t pendingHours, std::string_view language);

// The hour card.
std::string hourLabel(const UnderstandingEngine::PeriodicMemoryHour& hour, UnderstandingEngine::PeriodicMemoryUnit unit,
                      const UnderstandingEngine::PeriodicMemoryCalendar& calendar, std::string_view language);
std::string hourTitle(const UnderstandingEngine::PeriodicMemoryHour& hour, std::string_view language);
// The sentence a card that is not current shows instead of its chronicle.
std::string pendingSentence(const UnderstandingEngine::PeriodicMemoryHour& hour, std::string_view language);
std::string kindLabel(UnderstandingEngine::HourlyMemoryClaimKind kind, std::string_view language);
std::string sourceButton(std::size_t position, std::string_view language);
std::string correctedSourceButton(std::size_t position, std::string_view language);
// A key of the interface string table in the language.
std::string text(std::string_view key, std::string_view language);
// A French/English pair of the screen.
std::string localized(std::string_view en, std::string_view fr, std::string_view language);

} // namespace TarvoMemoryHomeContent

} // namespace TarvoVuvoApp
