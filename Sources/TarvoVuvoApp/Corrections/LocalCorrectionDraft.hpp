#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/UUID.hpp"
#include "UnderstandingEngine/HourlyMemoryReport.hpp"
#include "UnderstandingEngine/LocalMemoryCorrection.hpp"
#include "UnderstandingEngine/LocalVazozerEntry.hpp"

namespace TarvoVuvoApp {

// A correction being written, made by the screen that opens the editor.
struct LocalCorrectionDraft {
    Platform::UUID id = Platform::UUID::random();
    std::string title;
    std::vector<UnderstandingEngine::HourlyMemoryCitation> targets;
    std::string text;
    std::optional<Platform::UUID> replacingID;

    bool operator==(const LocalCorrectionDraft&) const = default;

    // Edits a stored correction: its targets and text, replacing it.
    static LocalCorrectionDraft editing(const UnderstandingEngine::LocalMemoryCorrection& correction);
    // Corrects a statement of an hourly chronicle: its text as title, its citations as targets.
    static LocalCorrectionDraft forClaim(std::string claimText, std::vector<UnderstandingEngine::HourlyMemoryCitation> citations);
    // Corrects a whole observation at its version: no block, no quote. Titled by the entry's title,
    // else its application, else `untitled` (the screen's word for an observation).
    static LocalCorrectionDraft forObservation(const UnderstandingEngine::LocalVazozerEntry& entry,
                                               std::string_view untitled = "Observation");
};

} // namespace TarvoVuvoApp
