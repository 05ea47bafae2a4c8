#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "UnderstandingEngine/HourlyMemoryReport.hpp"
#include "UnderstandingEngine/Periodic/PeriodicMemoryAssembler.hpp"
#include "VazozerCore/VazozerRecord.hpp"

namespace TarvoVuvoApp {

// Which observation and which texts the memory home shows. Pure functions.
namespace TarvoMemoryTimeline {

inline constexpr std::size_t excerptLength = 240;
inline constexpr std::string_view unobservedBoundariesID = "unobserved-boundaries";

// The latest captured record with a snapshot; among equal timestamps, the first in the list.
std::optional<VazozerCore::VazozerRecord> latestVazozer(const std::vector<VazozerCore::VazozerRecord>& records);
// At most 240 user-perceived characters of the most telling visible block (the first focused
// editing field, else the first block), with "…" when cut; absent when no block qualifies.
std::optional<std::string> excerpt(const VazozerCore::VazozerSnapshot& snapshot);
// The claim as shown: the boundaries-only claim becomes a sentence in the interface language.
std::string displayText(const UnderstandingEngine::HourlyMemoryClaim& claim, std::string_view language);
// Latest hour start first; equal starts keep their order.
std::vector<UnderstandingEngine::PeriodicMemoryHour> recentFirst(std::vector<UnderstandingEngine::PeriodicMemoryHour> hours);

} // namespace TarvoMemoryTimeline

} // namespace TarvoVuvoApp
