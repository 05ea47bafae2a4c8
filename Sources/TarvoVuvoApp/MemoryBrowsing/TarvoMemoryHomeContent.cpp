#include "TarvoVuvoApp/MemoryBrowsing/TarvoMemoryHomeContent.hpp"

#include <algorithm>

#include "Platform/DateText.hpp"
#include "Platform/TarvoLocalization.hpp"
#include "TarvoVuvoApp/MemoryBrowsing/TarvoMemoryTimeline.hpp"

namespace TarvoVuvoApp::TarvoMemoryHomeContent {

using namespace UnderstandingEngine;

namespace {

bool running(const Status& status) { return status.observationRunning.value_or(true); }
bool permitted(const Status& status) { return status.observationPermission.value_or(true); }

std::string message(const std::string& key, std::string_view language) {
    return Platform::TarvoLocalization::message(key, language);
}

} // namespace

std::string text(std::string_view key, std::string_view language) {
    return Platform::TarvoLocalization::text(Platform::TarvoLocalizedText(key), language);
}

std::string localized(std::string_view en, std::string_view fr, std::string_view language) {
    return std::string(language == "fr" ? fr : en);
}

bool isCurrentPeriod(const PeriodicMemoryPeriod& period, Platform::Date now) {
    return period.start <= now && now < period.end;
}

std::string periodTitle(const PeriodicMemoryPeriod& period, const PeriodicMemoryCalendar& calendar,
                        std::string_view language) {
    const auto date = Platform::DateText::styled(period.start, Platform::DateText::Style::full,
                                                 Platform::DateText::Style::none, language, calendar.timeZone());
    if (period.unit == PeriodicMemoryUnit::day) return date;
    Platform::TarvoLocalizedMessage week("Week of %@");
    week.arguments.push_back({"%@", date});
    return Platform::TarvoLocalization::formatted(week, language);
}

std::optional<std::string> errorLine(const Status& status) {
    if (status.modelError) return message(*status.modelError, status.language);
    if (status.coordinatorError) return message(*status.coordinatorError, status.language);
    return std::nullopt;
}

std::string emptyTitle(const Status& s) {
    const auto& l = s.language;
    if (s.modelError || s.coordinatorError || s.observationError) {
        return localized("Memory needs your attention", "La m\u00e9moire a besoin de votre attention", l);
    }
    if (!s.isCurrentPeriod) return localized("No summary for this period", "Aucun r\u00e9sum\u00e9 pour cette p\u00e9riode", l);
    if (!permitted(s)) {
        return localized("Allow Tarvo to observe your work", "Autorisez Tarvo \u00e0 observer votre travail", l);
    }
    if (!running(s)) return localized("Observation is paused", "L\u2019observation est en pause", l);
    if (s.isWorking) return localized("Your first summary is taking shape", "Votre premier r\u00e9sum\u00e9 prend forme", l);
    return localized("Your memory starts with your day", "Votre m\u00e9moire commence avec votre journ\u00e9e", l);
}

std::string emptyExplanation(const Status& s) {
    const auto& l = s.language;
    if (s.observationError) return message(*s.observationError, l);
    if (s.coordinatorError) return message(*s.coordinatorError, l);
    if (s.modelError) return message(*s.modelError, l);
    if (!s.isCurrentPeriod) {
        return localized("There is no saved summary for the selected dates. Choose another period or check the "
                         "original activity.",
                         "Aucun r\u00e9sum\u00e9 n\u2019est enregistr\u00e9 pour ces dates. Choisissez une autre "
                         "p\u00e9riode ou consultez l\u2019activit\u00e9 d\u2019origine.",
                         l);
    }
    if (!permitted(s) || !running(s)) {
        return localized("Tarvo is not collecting new activity. Your saved activity stays available; resume "
                         "observation in Settings when you are ready.",
                         "Tarvo ne collecte pas de nouvelle activit\u00e9. L\u2019activit\u00e9 d\u00e9j\u00e0 "
                         "enregistr\u00e9e reste disponible\u00a0; reprenez l\u2019observation dans les r\u00e9glages "
                         "quand vous le souhaitez.",
                         l);
    }
    if (s.isWorking) {
        return localized("Tarvo is reading saved activity. The summary will appear here when that reading finishes; "
                         "you can already browse the original activity.",
                         "Tarvo lit l\u2019activit\u00e9 enregistr\u00e9e. Le r\u00e9sum\u00e9 appara\u00eetra ici \u00e0 "
                         "la fin de cette lecture\u00a0; vous pouvez d\u00e9j\u00e0 consulter l\u2019activit\u00e9 "
                         "d\u2019origine.",
                         l);
    }
    return localized("While observation is active, Tarvo saves activity from the apps you allow. Summaries appear "
                     "after the hourly reading. You don\u2019t need to wait for a summary to browse what has already "
                     "been saved.",
                     "Pendant que l\u2019observation est active, Tarvo sauvegarde l\u2019activit\u00e9 des applications "
                     "autoris\u00e9es. Les r\u00e9sum\u00e9s apparaissent apr\u00e8s la lecture horaire. Vous pouvez "
                     "d\u00e9j\u00e0 consulter ce qui a \u00e9t\u00e9 enregistr\u00e9 sans attendre un r\u00e9sum\u00e9.",
                     l);
}

std::optional<std::string> nextReadingLine(const Status& s) {
    if (!s.isCurrentPeriod || !s.vuvoRunAt || s.observationRunning != true || !s.isActive || s.isWorking ||
        !(*s.vuvoRunAt > s.now)) {
        return std::nullopt;
    }
    return localized("Next scheduled reading: ", "Prochaine lecture pr\u00e9vue\u00a0: ", s.language) +
           Platform::DateText::styled(*s.vuvoRunAt, Platform::DateText::Style::none,
                                      Platform::DateText::Style::shortStyle);
}

bool showsSettingsButton(const Status& s) {
    return s.observationRunning == false || s.observationPermission == false || s.observationError.has_value();
}

bool isWithoutScreenContent(const PeriodicMemoryHour& hour) {
    if (!hour.isCurrent()) return false;
    const auto& report = *hour.record.report;
    return report.coverage.observedSeconds == 0 && report.entityUpdates.empty() &&
           std::all_of(report.chronicle.begin(), report.chronicle.end(),
                       [](const HourlyMemoryClaim& claim) { return claim.kind == HourlyMemoryClaimKind::unobserved; });
}

std::string withoutContentGroupTitle(std::size_t count, std::string_view language) {
    return localized("Hours without recorded screen content", "Heures sans contenu d\u2019\u00e9cran enregistr\u00e9",
                     language) +
           " (" + std::to_string(count) + ")";
}

std::string pendingLine(std::int64_t pendingHours, std::string_view language) {
    return std::to_string(pendingHours) +
           localized(" summaries pending. Saved observations are already available.",
                     " r\u00e9sum\u00e9s en attente. Les observations enregistr\u00e9es sont d\u00e9j\u00e0 disponibles.",
                     language);
}

std::string hourLabel(const PeriodicMemoryHour& hour, PeriodicMemoryUnit unit, const PeriodicMemoryCalendar& calendar,
                      std::string_view language) {
    // Only the start: a day omits the date, a week writes it abbreviated.
    return Platform::DateText::skeleton(hour.record.hourStart, unit == PeriodicMemoryUnit::day ? "jm" : "yMMMdjm",
                                        language, calendar.timeZone());
}

std::string hourTitle(const PeriodicMemoryHour& hour, std::string_view language) {
    if (!hour.isCurrent()) return text("Chronicle pending", language);
    const auto& report = *hour.record.report;
    const auto first = std::find_if(report.chronicle.begin(), report.chronicle.end(), [](const HourlyMemoryClaim& claim) {
        return claim.kind != HourlyMemoryClaimKind::humanAssertion;
    });
    if (first != report.chronicle.end()) return TarvoMemoryTimeline::displayText(*first, language);
    if (!report.chronicle.empty() || !report.entityUpdates.empty()) return text("Saved chronicle", language);
    return text("No chronicle text for this hour.", language);
}

std::string pendingSentence(const PeriodicMemoryHour& hour, std::string_view language) {
    if (hour.record.invalidation == HourlyMemoryInvalidation::sourceCorrected) {
        return text("A correction changed this chronicle. Its previous text is hidden.", language);
    }
    return text("This period is waiting for a current chronicle.", language);
}

std::string kindLabel(HourlyMemoryClaimKind kind, std::string_view language) {
    switch (kind) {
    case HourlyMemoryClaimKind::unobserved: return text("Observation limit", language);
    case HourlyMemoryClaimKind::editing: return text("Editing field", language);
    case HourlyMemoryClaimKind::reading: return text("Source text", language);
    case HourlyMemoryClaimKind::humanAssertion: return text("Your later note", language);
    }
    return {};
}

namespace {

std::string numbered(const char* key, std::size_t position, std::string_view language) {
    Platform::TarvoLocalizedMessage button(key);
    button.arguments.push_back({"%@", std::to_string(position)});
    return Platform::TarvoLocalization::formatted(button, language);
}

} // namespace

std::string sourceButton(std::size_t position, std::string_view language) {
    return numbered("Source %@", position, language);
}

std::string correctedSourceButton(std::size_t position, std::string_view language) {
    return numbered("Corrected source %@", position, language);
}

} // namespace TarvoVuvoApp::TarvoMemoryHomeContent
