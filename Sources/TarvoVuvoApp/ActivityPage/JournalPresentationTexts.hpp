#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/ActivityPage/ActivityDates.hpp"
#include "TarvoVuvoApp/ActivityPage/TarvoJournalPresentation.hpp"
#include "TarvoVuvoApp/Corrections/LocalCorrectionDraft.hpp"
#include "UnderstandingEngine/LocalVazozerEntry.hpp"
#include "VazozerCore/VazozerDiagnostic.hpp"

// What the activity page writes, as values the views only draw: the journal cards, the source
// chooser, the bottom bar, the empty list and the start of a correction. Texts are in `language`
// ("en" or "fr"); numbers are plain decimal digits.
namespace TarvoVuvoApp::JournalPresentationTexts {

struct Card {
    std::string time;  // time of day of the group's oldest entry
    std::string title;
    // The second line's texts, drawn side by side: the application, then "·", "3 visits", "·",
    // "14:02", "–", "14:06" for a group, or "· Revisit" for one revisit.
    std::vector<std::string> secondLine;
    Platform::UUID opens; // the group's newest entry
    bool hasSourceChooser = false;

    bool operator==(const Card&) const = default;
};

struct SourceItem {
    Platform::UUID id;
    std::string label;
    bool isChecked = false;

    bool operator==(const SourceItem&) const = default;
};

struct Footer {
    std::optional<std::string> summary;
    std::string searchNote;
    // One row per application, in plain ascending order of the name; empty hides the disclosure.
    std::vector<std::pair<std::string, std::string>> timeRows;
    std::optional<std::string> error;
    std::optional<std::string> diagnosticsWarning;
    std::optional<std::string> cutNotice;

    bool operator==(const Footer&) const = default;
};

struct FooterInput {
    std::size_t entryCount = 0;
    std::string query;
    std::optional<UnderstandingEngine::LocalVazozerIndexSummary> summary;
    std::vector<UnderstandingEngine::LocalTimeEntry> time;
    std::vector<VazozerCore::VazozerDiagnostic> diagnostics;
    std::optional<std::string> error;
};

struct Panel {
    std::string title;
    std::string description;

    bool operator==(const Panel&) const = default;
};

// A key looked up in the language's table.
std::string text(std::string_view key, std::string_view language);
// A message key with "%@" values: the translation filled, else the English key filled, else the
// key as it is.
std::string message(std::string_view key, const std::vector<std::string>& values, std::string_view language);

// "12 min 5 s" below an hour, "2 h 5 min" from one hour up; negative counts as 0.
std::string duration(double seconds);

Card card(const TarvoJournalGroup& group, std::string_view language, const ActivityDates::Context& dates = {});
std::string sourceLabel(const UnderstandingEngine::LocalVazozerEntry& entry, std::string_view language,
                        const ActivityDates::Context& dates = {});
std::vector<SourceItem> sourceItems(const TarvoJournalGroup& group, const std::optional<Platform::UUID>& selectedID,
                                    std::string_view language, const ActivityDates::Context& dates = {});
Footer footer(const FooterInput& input, std::string_view language);

// The panel over an empty list; none while the list has entries. The query is tested untrimmed.
std::optional<Panel> emptyPanel(bool hasEntries, bool isRefreshing, const std::string& query, std::string_view language);

// A correction citing a whole observation, titled by the entry's title, else its application,
// else "Observation" in the interface language.
LocalCorrectionDraft correctionDraft(const UnderstandingEngine::LocalVazozerEntry& entry, std::string_view language);

} // namespace TarvoVuvoApp::JournalPresentationTexts
