#include "TarvoVuvoApp/MemoryBrowsing/HourlyMemoryCoordinating.hpp"

namespace TarvoVuvoApp {

HourlyMemoryCoordinating::~HourlyMemoryCoordinating() = default;

HourlyMemoryWatchedValues HourlyMemoryWatchedValues::of(const HourlyMemoryCoordinating& coordinator) {
    return {coordinator.isIndexReady(), coordinator.isClearing(), coordinator.records(),
            coordinator.humanCorrections(), coordinator.correctionPending()};
}

} // namespace TarvoVuvoApp
