#include "VazozerRuntime/VazozerCommandOutcome.hpp"

#include <utility>

namespace VazozerRuntime {

VazozerCommandOutcome VazozerCommandOutcome::refused(std::optional<std::string> reason) {
    return VazozerCommandOutcome(Case::refused, std::move(reason));
}

VazozerCommandOutcome VazozerCommandOutcome::interrupted(std::optional<std::string> reason) {
    return VazozerCommandOutcome(Case::interrupted, std::move(reason));
}

VazozerCommandOutcome VazozerCommandOutcome::unacknowledged(std::string text) {
    return VazozerCommandOutcome(Case::unacknowledged, std::move(text));
}

VazozerCommandOutcome VazozerCommandOutcome::applied() { return VazozerCommandOutcome(Case::applied, std::nullopt); }

VazozerCommandOutcome VazozerCommandOutcome::alreadyApplied() {
    return VazozerCommandOutcome(Case::alreadyApplied, std::nullopt);
}

} // namespace VazozerRuntime
