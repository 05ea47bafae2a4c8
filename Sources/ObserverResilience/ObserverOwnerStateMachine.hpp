#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ObserverResilience/ObserverControlContract.hpp"

namespace ObserverResilience {

// Decides every command that reaches the capture owner. A pure value: deciding reads only the
// machine, the command and the revision passed in, and writes only the machine. The epoch is the
// owner's admission generation: every applied pause, resume, stop, clear and mutation advances it,
// so observation work begun before such a decision is refused at commit.
struct ObserverOwnerStateMachine {
    enum class Effect { none, purge, mutation, stop };

    struct Decision {
        ObserverAckOutcome outcome = ObserverAckOutcome::applied;
        std::uint64_t epochBefore = 0;
        std::uint64_t epochAfter = 0;
        Effect effect = Effect::none;
        std::optional<std::string> reason;

        bool operator==(const Decision&) const = default;
    };

    std::uint64_t epoch = 0;
    std::int64_t revision = 0;
    ObserverOwnerState state = ObserverOwnerState::paused;

    // Every owner run begins paused, one epoch past the stored one, whatever was stored.
    void bootstrapPause();

    // `currentRevision`: the epoch of the store revision the owner knows, absent when it knows none.
    Decision apply(const ObserverCommand& command, std::optional<std::int64_t> currentRevision);

    bool operator==(const ObserverOwnerStateMachine&) const = default;
};

} // namespace ObserverResilience
