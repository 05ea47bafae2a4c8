#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace VazozerRuntime {

// The capture owner's state, as the owner pushes it to the session and the inspector shows it.
struct VazozerOwnerReport {
    // Whether an owner is there and accepts commands.
    class Availability {
    public:
        enum class Case { refused, unavailable, available };

        // An owner exists but refuses this application instance; `reason` says why.
        static Availability refused(std::string reason);
        // There is no usable owner; `reason` says why.
        static Availability unavailable(std::string reason);
        static Availability available();

        Case kind() const noexcept { return kind_; }
        bool isAvailable() const noexcept { return kind_ == Case::available; }
        // The payload of `refused` and `unavailable`; empty for `available`.
        const std::string& reason() const noexcept { return reason_; }
        // The availability as one line: the payload, or "The owner is attached.".
        std::string text() const;

        bool operator==(const Availability&) const = default;

    private:
        Availability(Case kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}

        Case kind_;
        std::string reason_;
    };

    Availability availability = Availability::unavailable({});
    bool capturing = false;     // the owner wants observations taken; the read loop follows it
    bool stopped = false;       // the owner captures nothing more until the application relaunches
    std::optional<std::string> pendingEffect; // an owner effect that began and is not finished
    bool boundaryPending = false;             // a pause boundary is still to be recorded
    std::uint64_t epoch = 0;
    std::optional<std::string> lastFailure;

    // Not capturing, not stopped, nothing pending, epoch 0.
    static VazozerOwnerReport unavailable(std::string reason);
    static VazozerOwnerReport refused(std::string reason);

    bool operator==(const VazozerOwnerReport&) const = default;
};

} // namespace VazozerRuntime
