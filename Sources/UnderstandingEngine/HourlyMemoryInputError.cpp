#include "UnderstandingEngine/HourlyMemoryInputError.hpp"

namespace UnderstandingEngine {

namespace {

std::string nameOf(HourlyMemoryInputError::Case kind) {
    using Case = HourlyMemoryInputError::Case;
    switch (kind) {
    case Case::limitExceeded: return "limitExceeded";
    case Case::invalidHour: return "invalidHour";
    case Case::invalidLimits: return "invalidLimits";
    case Case::invalidInput: return "invalidInput";
    case Case::timeLedgerMismatch: return "timeLedgerMismatch";
    }
    return "unknown";
}

} // namespace

HourlyMemoryInputError::HourlyMemoryInputError(Case kind) : HourlyMemoryInputError(kind, Resource::events, 0, 0) {}

HourlyMemoryInputError::HourlyMemoryInputError(Case kind, Resource resource, std::int64_t limit,
                                               std::int64_t actualAtLeast)
    : Platform::Error(kind == Case::limitExceeded ? "limitExceeded(" + std::string(toString(resource)) + ", " +
                                                        std::to_string(limit) + ", " +
                                                        std::to_string(actualAtLeast) + ")"
                                                  : nameOf(kind)),
      kind_(kind), resource_(resource), limit_(limit), actualAtLeast_(actualAtLeast) {}

HourlyMemoryInputError HourlyMemoryInputError::limitExceeded(Resource resource, std::int64_t limit,
                                                             std::int64_t actualAtLeast) {
    return HourlyMemoryInputError(Case::limitExceeded, resource, limit, actualAtLeast);
}

std::string HourlyMemoryInputError::typeName() const { return "HourlyMemoryInputError"; }

bool HourlyMemoryInputError::operator==(const HourlyMemoryInputError& other) const {
    return kind_ == other.kind_ && resource_ == other.resource_ && limit_ == other.limit_ &&
           actualAtLeast_ == other.actualAtLeast_;
}

std::string_view toString(HourlyMemoryInputError::Resource value) noexcept {
    switch (value) {
    case HourlyMemoryInputError::Resource::events: return "events";
    case HourlyMemoryInputError::Resource::payloadBytes: return "payloadBytes";
    case HourlyMemoryInputError::Resource::preparedBytes: return "preparedBytes";
    }
    return "";
}

std::optional<HourlyMemoryInputError::Resource> parseHourlyMemoryInputResource(std::string_view text) noexcept {
    if (text == "events") return HourlyMemoryInputError::Resource::events;
    if (text == "payloadBytes") return HourlyMemoryInputError::Resource::payloadBytes;
    if (text == "preparedBytes") return HourlyMemoryInputError::Resource::preparedBytes;
    return std::nullopt;
}

} // namespace UnderstandingEngine
