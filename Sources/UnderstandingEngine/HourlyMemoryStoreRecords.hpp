#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Date.hpp"
#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/HourlyMemoryReport.hpp"

namespace UnderstandingEngine {

enum class HourlyMemoryState { pending, current, superseded, needsRegeneration };
std::string_view toString(HourlyMemoryState state) noexcept;
std::optional<HourlyMemoryState> parseHourlyMemoryState(std::string_view text) noexcept;

enum class HourlyMemoryInvalidation { sourceCorrected, sourceDeleted, indexReplaced };
std::string_view toString(HourlyMemoryInvalidation invalidation) noexcept;
std::optional<HourlyMemoryInvalidation> parseHourlyMemoryInvalidation(std::string_view text) noexcept;

// Authorises storing the report of one pending version; stale once the store moved on.
struct HourlyMemoryUpdateTicket {
    Platform::UUID storeID;
    std::int64_t epoch = 0;
    Platform::UUID indexGenerationID;
    std::string versionID;
    Platform::Date hourStart;
    std::string inputVersion;
    std::string inputDigest;
    bool operator==(const HourlyMemoryUpdateTicket&) const = default;
};

struct HourlyMemoryRecord {
    std::string versionID;
    Platform::Date hourStart;
    std::string inputVersion;
    std::string inputDigest;
    Platform::UUID indexGenerationID;
    HourlyMemoryState state = HourlyMemoryState::pending;
    std::optional<HourlyMemoryInvalidation> invalidation;
    std::optional<std::string> reportDigest;
    std::optional<HourlyMemoryReport> report;
    bool operator==(const HourlyMemoryRecord&) const = default;
};

struct HourlyMemoryEntityRecord {
    std::string versionID;
    Platform::Date hourStart;
    HourlyMemoryEntityUpdate update;
    bool operator==(const HourlyMemoryEntityRecord&) const = default;
};

struct HourlyMemoryIngestionResult {
    std::string versionID;
    bool wasAlreadyIngested = false;
    bool operator==(const HourlyMemoryIngestionResult&) const = default;
};

struct HourlyMemoryCorrectionRevision {
    Platform::UUID storeID;
    std::int64_t epoch = 0;
    bool operator==(const HourlyMemoryCorrectionRevision&) const = default;
};

} // namespace UnderstandingEngine

namespace Platform::JSON {
#define TARVO_STORE_CODING(T)                                                                        \
    template <>                                                                                      \
    struct Coding<UnderstandingEngine::T> {                                                          \
        static Value encode(const UnderstandingEngine::T& value, const Encoder& encoder);            \
        static UnderstandingEngine::T decode(const Node& node);                                      \
    };
TARVO_STORE_CODING(HourlyMemoryState)
TARVO_STORE_CODING(HourlyMemoryInvalidation)
TARVO_STORE_CODING(HourlyMemoryUpdateTicket)
TARVO_STORE_CODING(HourlyMemoryRecord)
TARVO_STORE_CODING(HourlyMemoryEntityRecord)
TARVO_STORE_CODING(HourlyMemoryCorrectionRevision)
#undef TARVO_STORE_CODING
} // namespace Platform::JSON
