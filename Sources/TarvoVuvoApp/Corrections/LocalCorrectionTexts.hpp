#pragma once

#include <cstdint>
#include <string>

#include "TarvoVuvoApp/Corrections/LocalCorrectionCoordinator.hpp"

namespace TarvoVuvoApp {

// The sources label of the corrections views: "1 source frozen at its exact version", else the
// count followed by " sources frozen at their exact version".
namespace LocalCorrectionLabels {
std::string sources(std::int64_t count);
}

// What the correction editor shows and allows, for one draft. English only.
struct LocalCorrectionEditorTexts {
    std::string heading;
    std::string contextCaption;
    std::string noteLabel;
    std::string sourcesLabel;

    static constexpr const char* explanation =
        "Your clarification will stay distinct from the observed texts. Answers based on these sources will need updating.";

    static LocalCorrectionEditorTexts of(const LocalCorrectionDraft& draft);
    // Save needs a text with something besides white space and no change running.
    static bool canSave(const std::string& text, bool isSaving);
};

// The list's paging and fixed texts. The page size is the coordinator's, fixed at 30.
namespace LocalCorrectionsListTexts {
inline constexpr const char* heading = "My corrections";
inline constexpr const char* empty = "No saved correction.";
inline constexpr const char* footer =
    "Deleting a correction removes your text. The older answers concerned remain invalidated.";
inline constexpr std::int64_t pageSize = 30;

bool showsNewer(std::int64_t offset);
// The offset "More recent" loads: 30 before, never below 0.
std::int64_t newerOffset(std::int64_t offset);
// "Source 1", "Source 2"… by position.
std::string sourceButton(std::size_t index);
} // namespace LocalCorrectionsListTexts

} // namespace TarvoVuvoApp
