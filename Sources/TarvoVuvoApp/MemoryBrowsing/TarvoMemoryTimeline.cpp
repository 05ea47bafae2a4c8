#include "TarvoVuvoApp/MemoryBrowsing/TarvoMemoryTimeline.hpp"

#include <algorithm>

#include "Platform/Text.hpp"

namespace TarvoVuvoApp::TarvoMemoryTimeline {

using namespace UnderstandingEngine;

std::optional<VazozerCore::VazozerRecord> latestVazozer(const std::vector<VazozerCore::VazozerRecord>& records) {
    const VazozerCore::VazozerRecord* latest = nullptr;
    for (const auto& record : records) {
        if (record.status != VazozerCore::VazozerStatus::captured || !record.snapshot) continue;
        if (!latest || record.timestamp > latest->timestamp) latest = &record;
    }
    if (!latest) return std::nullopt;
    return *latest;
}

std::optional<std::string> excerpt(const VazozerCore::VazozerSnapshot& snapshot) {
    std::vector<const VazozerCore::TextBlock*> kept;
    for (const auto& block : snapshot.blocks) {
        if (block.kind == VazozerCore::TextKind::label) continue;
        if (block.visibility == VazozerCore::TextVisibility::offscreen) continue;
        if (Platform::Text::isBlank(block.text)) continue;
        kept.push_back(&block);
    }
    if (kept.empty()) return std::nullopt;
    const auto focused = std::find_if(kept.begin(), kept.end(), [](const VazozerCore::TextBlock* block) {
        return block->isFocused && block->kind == VazozerCore::TextKind::editing;
    });
    const auto& text = (focused != kept.end() ? *focused : kept.front())->text;
    if (Platform::Text::graphemeCount(text) <= excerptLength) return text;
    return Platform::Text::graphemePrefix(text, excerptLength) + "\u2026";
}

std::string displayText(const HourlyMemoryClaim& claim, std::string_view language) {
    if (claim.id == unobservedBoundariesID && claim.kind == HourlyMemoryClaimKind::unobserved) {
        return language == "fr" ? "Aucun contenu d\u2019\u00e9cran enregistr\u00e9 pendant cette heure."
                                : "No screen content recorded during this hour.";
    }
    return claim.text;
}

std::vector<PeriodicMemoryHour> recentFirst(std::vector<PeriodicMemoryHour> hours) {
    std::stable_sort(hours.begin(), hours.end(), [](const PeriodicMemoryHour& a, const PeriodicMemoryHour& b) {
        return a.record.hourStart > b.record.hourStart;
    });
    return hours;
}

} // namespace TarvoVuvoApp::TarvoMemoryTimeline
