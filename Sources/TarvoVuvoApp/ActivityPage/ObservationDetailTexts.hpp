#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "TarvoVuvoApp/ActivityPage/LocalActivityReadingLayout.hpp"
#include "UnderstandingEngine/LocalVazozerContent.hpp"

// What the detail view of one observation writes, as values: English texts, numbers in plain
// decimal digits.
namespace TarvoVuvoApp::ObservationDetailTexts {

inline constexpr std::size_t previewParagraphs = 12;
inline constexpr std::size_t previewCharacters = 1800; // user-perceived characters

inline constexpr const char* viewSource = "View source";
inline constexpr const char* interruption = "This event marks an interruption of the collection. It contains no text.";
inline constexpr const char* partialReading = "Partial reading of this window";
inline constexpr const char* conflictingTitles =
    "The document title does not match the window's. Both titles are kept in the details.";
inline constexpr const char* ambiguousTerminal = "The terminal's identity is ambiguous; consult the source observation.";
inline constexpr const char* capturedText = "Captured text";
inline constexpr const char* sourceMaterial =
    "What was visible in this window. This is source material, not an AI summary.";
inline constexpr const char* noReading = "No reading text in this observation. Fields and details remain accessible below.";
inline constexpr const char* previewNote = "Preview of the saved text. Expand to read every segment.";
inline constexpr const char* showLess = "Show less";
inline constexpr const char* allSavedElements = "All saved elements, in their original order.";

// A text shown in place, or a placeholder drawn in italics.
struct Shown {
    std::string text;
    bool isPlaceholder = false;

    bool operator==(const Shown&) const = default;
};

// A primary section's text: every paragraph joined by line feeds, and its preview (the first 12
// paragraphs, cut to 1,800 characters). Long when it has more than 12 paragraphs or 1,800
// characters.
struct SectionText {
    std::string text;
    std::string preview;
    bool isLong = false;

    bool operator==(const SectionText&) const = default;
};
SectionText sectionText(const LocalActivityReadingLayout::Section& section);

// "Active terminal: 2", "12 saved elements", "Text fields (3)" and the other counted texts.
std::string activeTerminal(const std::string& number);
std::string savedElements(std::size_t count);
std::string textFields(std::size_t count);
std::string segments(std::size_t count);
std::string readAllSegments(std::size_t count);
std::string applicationDetails(std::size_t count);
std::string observedTimes(long long count);
// A supplementary section's disclosure label: its title (or "Other texts") and its paragraph count.
std::string supplementaryLabel(const LocalActivityReadingLayout::Section& section);
// A primary section's heading: its title or "Text from this window".
std::string sectionTitle(const LocalActivityReadingLayout::Section& section);

Shown fieldLabel(const LocalActivityReadingLayout::Field& field);
Shown fieldValue(const LocalActivityReadingLayout::Field& field);
Shown blockItem(const UnderstandingEngine::LocalVazozerBlock& block);

} // namespace TarvoVuvoApp::ObservationDetailTexts
