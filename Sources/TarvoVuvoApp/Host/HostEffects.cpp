#include "TarvoVuvoApp/Host/HostEffects.hpp"

#include "TarvoVuvoApp/Host/ObserverHostError.hpp"

namespace TarvoVuvoApp {

void HostEffects::purge() { throw ObserverHostError::asynchronousEffectRequired(); }

std::optional<Platform::UUID> HostEffects::indexGenerationID() { return committedGeneration(); }

} // namespace TarvoVuvoApp
