#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "Platform/Date.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/MemoryBrowsing/EntityMemoryLoader.hpp"

namespace TarvoVuvoApp {

// The entity browser's texts, English only, with dates in the computer's own locale and time zone
// (not the interface language, not the Paris calendar of the memory home). Pure functions.
namespace EntityMemoryBrowserTexts {

struct Footer {
    std::string text;
    std::optional<std::string> button;
    bool operator==(const Footer&) const = default;
};

// The picker's order.
std::array<UnderstandingEngine::HourlyMemoryEntityCategory, 4> categories();
// "Person", "Organization", "Project", "Subject" (a topic reads "Subject").
std::string categoryLabel(UnderstandingEngine::HourlyMemoryEntityCategory category);
// "<category> · last mention <abbreviated date and short time>".
std::string rowCaption(const UnderstandingEngine::EntityMemoryListItem& item);
// The list footer of a state; an idle list has none (empty text).
Footer listFooter(EntityMemoryPageState state, std::int64_t loadedUpdateCount);
// A mention block's hour: its start with weekday, day, month and time; its end as a time alone.
std::string hourStart(Platform::Date hourStart);
std::string hourEnd(Platform::Date hourStart);
// "My note of <date>" from the first loaded correction of a note, in correctionIDs order.
std::optional<std::string> noteDate(const UnderstandingEngine::HourlyMemoryClaim& claim,
                                    const std::map<Platform::UUID, UnderstandingEngine::LocalMemoryCorrection>& corrections);
std::string kindLabel(UnderstandingEngine::HourlyMemoryClaimKind kind);
// "Source n", or "Corrected source n" for a note, n counted from 1.
std::string sourceButton(UnderstandingEngine::HourlyMemoryClaimKind kind, std::size_t position);

} // namespace EntityMemoryBrowserTexts

} // namespace TarvoVuvoApp
