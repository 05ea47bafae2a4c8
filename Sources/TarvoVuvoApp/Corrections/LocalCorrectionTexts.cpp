#include "TarvoVuvoApp/Corrections/LocalCorrectionTexts.hpp"

#include <algorithm>

namespace TarvoVuvoApp {

std::string LocalCorrectionLabels::sources(std::int64_t count) {
    if (count == 1) return "1 source frozen at its exact version";
    return std::to_string(count) + " sources frozen at their exact version";
}

LocalCorrectionEditorTexts LocalCorrectionEditorTexts::of(const LocalCorrectionDraft& draft) {
    const bool editing = draft.replacingID.has_value();
    return {.heading = editing ? "Edit my correction" : "Correct my memory",
            .contextCaption = editing ? "Saved human note" : "Correction context",
            .noteLabel = editing ? "My note, current text" : "My note",
            .sourcesLabel = LocalCorrectionLabels::sources(static_cast<std::int64_t>(draft.targets.size()))};
}

bool LocalCorrectionEditorTexts::canSave(const std::string& text, bool isSaving) {
    if (isSaving) return false;
    return std::any_of(text.begin(), text.end(), [](unsigned char c) {
        return !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f');
    });
}

bool LocalCorrectionsListTexts::showsNewer(std::int64_t offset) { return offset >= 1; }

std::int64_t LocalCorrectionsListTexts::newerOffset(std::int64_t offset) { return std::max<std::int64_t>(0, offset - pageSize); }

std::string LocalCorrectionsListTexts::sourceButton(std::size_t index) { return "Source " + std::to_string(index + 1); }

} // namespace TarvoVuvoApp
