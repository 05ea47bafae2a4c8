#include "TarvoVuvoApp/ActivityPage/JournalPresentationTexts.hpp"

#include <cmath>
#include <limits>
#include <map>

#include "Platform/TarvoLocalization.hpp"
#include "Platform/Text.hpp"
#include "TarvoVuvoApp/ActivityPage/LocalActivityTexts.hpp"

namespace TarvoVuvoApp::JournalPresentationTexts {

namespace T = LocalActivityTexts;
using UnderstandingEngine::LocalVazozerEntry;

std::string text(std::string_view key, std::string_view language) {
    return Platform::TarvoLocalization::message(key, language);
}

std::string message(std::string_view key, const std::vector<std::string>& values, std::string_view language) {
    Platform::TarvoLocalizedMessage filled;
    filled.key = std::string(key);
    for (const auto& value : values) filled.arguments.push_back({"%@", value});
    return Platform::TarvoLocalization::formatted(filled, language);
}

std::string duration(double seconds) {
    // Beyond the range of whole seconds, or not a number, the text reads as zero.
    long long t = 0;
    if (std::isfinite(seconds) && seconds > 0 && seconds < 9.2e18) t = static_cast<long long>(seconds);
    if (t >= 3600) return std::to_string(t / 3600) + " h " + std::to_string(t % 3600 / 60) + " min";
    return std::to_string(t / 60) + " min " + std::to_string(t % 60) + " s";
}

Card card(const TarvoJournalGroup& group, std::string_view language, const ActivityDates::Context& dates) {
    const auto& newest = group.entries.front();
    const auto& oldest = group.entries.back();
    Card made{ActivityDates::timeOfDay(oldest.timestamp, dates), group.title(), {}, newest.id, group.entries.size() > 1};
    if (newest.app) made.secondLine.push_back(*newest.app);
    if (group.entries.size() > 1) {
        made.secondLine.insert(made.secondLine.end(),
                               {"·", message(T::visits, {std::to_string(group.entries.size())}, language), "·", made.time,
                                "–", ActivityDates::timeOfDay(newest.timestamp, dates)});
    } else if (newest.status == VazozerCore::VazozerStatus::unchanged) {
        made.secondLine.push_back(text(T::revisitSuffix, language));
    }
    return made;
}

std::string sourceLabel(const LocalVazozerEntry& entry, std::string_view language, const ActivityDates::Context& dates) {
    const bool revisit = entry.status == VazozerCore::VazozerStatus::unchanged;
    return text(revisit ? T::revisit : T::savedObservation, language) + " · " +
           ActivityDates::clockTime(entry.timestamp, language, dates);
}

std::vector<SourceItem> sourceItems(const TarvoJournalGroup& group, const std::optional<Platform::UUID>& selectedID,
                                    std::string_view language, const ActivityDates::Context& dates) {
    std::vector<SourceItem> items;
    for (const auto& entry : group.entries) items.push_back({entry.id, sourceLabel(entry, language, dates), entry.id == selectedID});
    return items;
}

Footer footer(const FooterInput& input, std::string_view language) {
    Footer made;
    if (input.summary) {
        made.summary = message(T::summary,
                               {std::to_string(input.summary->visits), std::to_string(input.summary->snapshots),
                                duration(input.summary->seconds)},
                               language);
    }
    made.searchNote = text(T::searchNote, language);
    // Plain comparison of the names' bytes: upper case before lower case, not locale-aware.
    std::map<std::string, double> perApplication;
    for (const auto& entry : input.time) perApplication[entry.app] += entry.seconds;
    for (const auto& [app, seconds] : perApplication) made.timeRows.emplace_back(app, duration(seconds));
    if (input.error) made.error = message(*input.error, {}, language);
    if (!input.diagnostics.empty()) made.diagnosticsWarning = text(T::diagnosticsWarning, language);
    if (input.entryCount == 100) {
        made.cutNotice = text(Platform::Text::isBlank(input.query) ? T::recentCut : T::searchCut, language);
    }
    return made;
}

std::optional<Panel> emptyPanel(bool hasEntries, bool isRefreshing, const std::string& query, std::string_view language) {
    if (hasEntries) return std::nullopt;
    return Panel{text(isRefreshing ? T::readingJournal : T::noObservation, language),
                 text(query.empty() ? T::emptyJournal : T::emptySearch, language)};
}

LocalCorrectionDraft correctionDraft(const LocalVazozerEntry& entry, std::string_view language) {
    return LocalCorrectionDraft::forObservation(entry, text(T::observation, language));
}

} // namespace TarvoVuvoApp::JournalPresentationTexts
