#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/LocalMemoryCorrection.hpp"

namespace UnderstandingEngine {

struct HourlyMemoryInput;

struct HourlyMemorySourceCorrectionRevision {
    Platform::UUID sourceID;
    std::int64_t revision = 1;
    bool operator==(const HourlyMemorySourceCorrectionRevision&) const = default;
};

// The user's corrections that bear on one hour, and the correction revision of each of the
// hour's sources that has one. Part of the hour input's JSON, hence of its fingerprint.
struct HourlyMemoryCorrectionContext {
    static constexpr std::size_t maximumCorrections = 1'024;
    static constexpr std::size_t maximumSourceRevisions = 65'536;
    static constexpr std::int64_t maximumBytes = 8'388'608;

    std::vector<LocalMemoryCorrection> corrections;
    std::vector<HourlyMemorySourceCorrectionRevision> sourceRevisions;

    HourlyMemoryCorrectionContext() = default;
    // Puts both arrays in canonical order (stable, by the identifier's upper-case text).
    HourlyMemoryCorrectionContext(std::vector<LocalMemoryCorrection> corrections,
                                  std::vector<HourlyMemorySourceCorrectionRevision> sourceRevisions);

    bool operator==(const HourlyMemoryCorrectionContext&) const = default;

    // Throws HourlyMemoryInputError: invalidInput for any broken rule, limitExceeded
    // (preparedBytes) when the context's JSON is over `maximumBytes`.
    void validate(const HourlyMemoryInput& input) const;
};

// Empty once white space and newlines (Unicode's) are set aside.
bool isBlankCorrectionText(const std::string& text);

// The byte form of a correction as the hourly store keeps it: keys sorted, "/" raw, dates as
// seconds since 2001-01-01.
std::string encodeCorrectionPayload(const LocalMemoryCorrection& correction);

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::HourlyMemorySourceCorrectionRevision> {
    static Value encode(const UnderstandingEngine::HourlyMemorySourceCorrectionRevision& value, const Encoder& encoder);
    static UnderstandingEngine::HourlyMemorySourceCorrectionRevision decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::HourlyMemoryCorrectionContext> {
    static Value encode(const UnderstandingEngine::HourlyMemoryCorrectionContext& value, const Encoder& encoder);
    static UnderstandingEngine::HourlyMemoryCorrectionContext decode(const Node& node);
};
} // namespace Platform::JSON
