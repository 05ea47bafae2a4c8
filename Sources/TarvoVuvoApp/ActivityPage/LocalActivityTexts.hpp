#pragma once

// The activity page's texts. Each English text is also the key under which the interface
// language's string table holds its translation.
namespace TarvoVuvoApp::LocalActivityTexts {

// Screen.
inline constexpr const char* title = "Journal";
inline constexpr const char* subtitle = "Your activity, remembered on this Mac.";
inline constexpr const char* refresh = "Refresh";
inline constexpr const char* searchPlaceholder = "Search your activity";
inline constexpr const char* readingJournal = "Reading the journal…";
inline constexpr const char* noObservation = "No observation";
inline constexpr const char* emptyJournal = "Activity appears here after the first observations.";
inline constexpr const char* emptySearch = "Try a word present in the text, the title or the application name.";
inline constexpr const char* savedObservation = "Saved observation";
inline constexpr const char* correct = "Correct";
inline constexpr const char* close = "Close";
inline constexpr const char* observationUnavailable = "Observation unavailable";
inline constexpr const char* readingObservation = "Reading observation…";
inline constexpr const char* observation = "Observation";
inline constexpr const char* sourceObservation = "Source observation";

// Cards, source chooser and footer.
inline constexpr const char* cardHint = "Opens this saved observation.";
inline constexpr const char* visits = "%@ visits";
inline constexpr const char* revisitSuffix = "· Revisit";
inline constexpr const char* sourceVersions = "Source versions";
inline constexpr const char* revisit = "Revisit";
inline constexpr const char* summary = "%@ visits · %@ distinct texts · %@ of observed presence";
inline constexpr const char* searchNote = "Search on this Mac · no AI call";
inline constexpr const char* timePerApplication = "Time per application";
inline constexpr const char* timeEstimate =
    "Estimate between close observations. Recorded pauses, gaps longer than 60 seconds and the unobserved end are "
    "excluded.";
inline constexpr const char* diagnosticsWarning =
    "Some journal observations could not be read. The list may be incomplete.";
inline constexpr const char* searchCut = "The 100 most relevant results are shown. Refine the search to find another text.";
inline constexpr const char* recentCut = "The 100 most recent observations are shown.";

} // namespace TarvoVuvoApp::LocalActivityTexts
