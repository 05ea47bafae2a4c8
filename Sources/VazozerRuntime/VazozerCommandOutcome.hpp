#pragma once

#include <optional>
#include <string>

namespace VazozerRuntime {

// The owner's answer to a resume, pause or clear request.
class VazozerCommandOutcome {
public:
    enum class Case {
        refused,        // refused before doing anything; optional reason
        interrupted,    // the effect began and the owner cannot tell whether it completed; optional reason
        unacknowledged, // not acknowledged in time; the text names what was waited for
        applied,
        alreadyApplied, // the requested state already held
    };

    static VazozerCommandOutcome refused(std::optional<std::string> reason = std::nullopt);
    static VazozerCommandOutcome interrupted(std::optional<std::string> reason = std::nullopt);
    static VazozerCommandOutcome unacknowledged(std::string text);
    static VazozerCommandOutcome applied();
    static VazozerCommandOutcome alreadyApplied();

    Case kind() const noexcept { return kind_; }
    // The reason of `refused` and `interrupted`, the text of `unacknowledged`; absent otherwise.
    const std::optional<std::string>& payload() const noexcept { return payload_; }
    // `applied` or `alreadyApplied`.
    bool isSuccess() const noexcept { return kind_ == Case::applied || kind_ == Case::alreadyApplied; }

    bool operator==(const VazozerCommandOutcome&) const = default;

private:
    VazozerCommandOutcome(Case kind, std::optional<std::string> payload) : kind_(kind), payload_(std::move(payload)) {}

    Case kind_;
    std::optional<std::string> payload_;
};

} // namespace VazozerRuntime
