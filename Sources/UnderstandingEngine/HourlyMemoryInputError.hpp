#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Error.hpp"

namespace UnderstandingEngine {

// The one error of the hour input model, compared by case and payload; callers map it to codes
// of their own.
class HourlyMemoryInputError : public Platform::Error {
public:
    enum class Case { limitExceeded, invalidHour, invalidLimits, invalidInput, timeLedgerMismatch };
    enum class Resource { events, payloadBytes, preparedBytes };

    // Every case but `limitExceeded`.
    explicit HourlyMemoryInputError(Case kind);
    static HourlyMemoryInputError limitExceeded(Resource resource, std::int64_t limit, std::int64_t actualAtLeast);

    Case kind() const noexcept { return kind_; }
    Resource resource() const noexcept { return resource_; }
    std::int64_t limit() const noexcept { return limit_; }
    std::int64_t actualAtLeast() const noexcept { return actualAtLeast_; }

    std::string typeName() const override;
    bool operator==(const HourlyMemoryInputError& other) const;

private:
    HourlyMemoryInputError(Case kind, Resource resource, std::int64_t limit, std::int64_t actualAtLeast);

    Case kind_;
    Resource resource_ = Resource::events;
    std::int64_t limit_ = 0;
    std::int64_t actualAtLeast_ = 0;
};

std::string_view toString(HourlyMemoryInputError::Resource value) noexcept;
std::optional<HourlyMemoryInputError::Resource> parseHourlyMemoryInputResource(std::string_view text) noexcept;

} // namespace UnderstandingEngine
