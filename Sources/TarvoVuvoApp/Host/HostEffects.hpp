#pragma once

#include <functional>
#include <optional>

#include "ObserverResilience/ObserverOwnerEffects.hpp"
#include "Platform/UUID.hpp"

namespace TarvoVuvoApp {

// The observer host's side of the owner runtime's effects. The host runs a clear only in the
// awaited effect phase of its own command processing, so the runtime's synchronous purge is
// refused. Main queue only.
class HostEffects final : public ObserverResilience::ObserverOwnerEffects {
public:
    // Always throws ObserverHostError::asynchronousEffectRequired.
    void purge() override;
    std::optional<Platform::UUID> indexGenerationID() override;

    // The capture index generation of the last committed work; answers absent until the host binds
    // it to the local activity coordinator.
    std::function<std::optional<Platform::UUID>()> committedGeneration = [] { return std::optional<Platform::UUID>(); };
};

} // namespace TarvoVuvoApp
