#include "VazozerRuntime/VazozerOwnerReport.hpp"

#include <utility>

namespace VazozerRuntime {

VazozerOwnerReport::Availability VazozerOwnerReport::Availability::refused(std::string reason) {
    return Availability(Case::refused, std::move(reason));
}

VazozerOwnerReport::Availability VazozerOwnerReport::Availability::unavailable(std::string reason) {
    return Availability(Case::unavailable, std::move(reason));
}

VazozerOwnerReport::Availability VazozerOwnerReport::Availability::available() { return Availability(Case::available, {}); }

std::string VazozerOwnerReport::Availability::text() const {
    if (kind_ == Case::available) return "The owner is attached.";
    return reason_;
}

VazozerOwnerReport VazozerOwnerReport::unavailable(std::string reason) {
    return VazozerOwnerReport{.availability = Availability::unavailable(std::move(reason))};
}

VazozerOwnerReport VazozerOwnerReport::refused(std::string reason) {
    return VazozerOwnerReport{.availability = Availability::refused(std::move(reason))};
}

} // namespace VazozerRuntime
