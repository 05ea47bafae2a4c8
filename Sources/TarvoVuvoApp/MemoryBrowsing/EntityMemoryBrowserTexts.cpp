#include "TarvoVuvoApp/MemoryBrowsing/EntityMemoryBrowserTexts.hpp"

#include "Platform/DateText.hpp"

namespace TarvoVuvoApp::EntityMemoryBrowserTexts {

using namespace UnderstandingEngine;

std::array<HourlyMemoryEntityCategory, 4> categories() {
    return {HourlyMemoryEntityCategory::person, HourlyMemoryEntityCategory::organization,
            HourlyMemoryEntityCategory::project, HourlyMemoryEntityCategory::topic};
}

std::string categoryLabel(HourlyMemoryEntityCategory category) {
    switch (category) {
    case HourlyMemoryEntityCategory::person: return "Person";
    case HourlyMemoryEntityCategory::organization: return "Organization";
    case HourlyMemoryEntityCategory::project: return "Project";
    case HourlyMemoryEntityCategory::topic: return "Subject";
    }
    return {};
}

std::string rowCaption(const EntityMemoryListItem& item) {
    return categoryLabel(item.category()) + " \u00b7 last mention " +
           Platform::DateText::skeleton(item.latestHour, "yMMMdjm");
}

Footer listFooter(EntityMemoryPageState state, std::int64_t count) {
    switch (state) {
    case EntityMemoryPageState::idle: return {};
    case EntityMemoryPageState::loading: return {"Reading the chronicles\u2026", std::nullopt};
    case EntityMemoryPageState::more:
        return {std::to_string(count) +
                    " mentions loaded \u00b7 more remain to load. The search covers only the mentions already loaded.",
                "Load the next mentions"};
    case EntityMemoryPageState::complete:
        return {std::to_string(count) + " mentions loaded \u00b7 end of the current chronicles", std::nullopt};
    case EntityMemoryPageState::failed: return {"Reading interrupted; reload.", std::nullopt};
    case EntityMemoryPageState::changed:
        return {"The chronicles changed during reading. The list was removed.", "Reload"};
    }
    return {};
}

std::string hourStart(Platform::Date start) { return Platform::DateText::skeleton(start, "EEEdMMMjm"); }

std::string hourEnd(Platform::Date start) {
    return "\u2013 " + Platform::DateText::skeleton(start.addingSeconds(3600), "jm");
}

std::optional<std::string> noteDate(const HourlyMemoryClaim& claim,
                                    const std::map<Platform::UUID, LocalMemoryCorrection>& corrections) {
    if (!claim.correctionIDs) return std::nullopt;
    for (const auto& id : *claim.correctionIDs) {
        const auto found = corrections.find(id);
        if (found == corrections.end()) continue;
        return "My note of " + Platform::DateText::skeleton(found->second.assertion.createdAt, "yMMMdjm");
    }
    return std::nullopt;
}

std::string kindLabel(HourlyMemoryClaimKind kind) {
    switch (kind) {
    case HourlyMemoryClaimKind::reading: return "Source text";
    case HourlyMemoryClaimKind::editing: return "Editing field";
    case HourlyMemoryClaimKind::unobserved: return "Observation limit";
    case HourlyMemoryClaimKind::humanAssertion: return "Human note";
    }
    return {};
}

std::string sourceButton(HourlyMemoryClaimKind kind, std::size_t position) {
    return (kind == HourlyMemoryClaimKind::humanAssertion ? "Corrected source " : "Source ") + std::to_string(position);
}

} // namespace TarvoVuvoApp::EntityMemoryBrowserTexts
