#pragma once

#include <cstddef>
#include <vector>

#include "Platform/JSONValue.hpp"
#include "UnderstandingEngine/HourlyMemoryReport.hpp"
#include "UnderstandingEngine/Memory/LocalMemoryTypes.hpp"

namespace UnderstandingEngine {

// A human correction with the passages it applies to; its id is the assertion's. Two date forms:
// the hourly store writes `createdAt` in seconds since 2001 (encodeCorrectionPayload), a question
// packet in milliseconds since 1970; keys sorted and "/" raw in both.
struct LocalMemoryCorrection {
    static constexpr std::size_t maximumTextBytes = 4'096;
    static constexpr std::size_t maximumTargets = 32;
    static constexpr std::size_t maximumKeyBytes = 4'096;
    static constexpr std::size_t maximumPayloadBytes = 262'144;

    HumanAssertion assertion;
    std::vector<HourlyMemoryCitation> targets;

    // The rules every stored payload obeys, checked on write and on read: intervention id equal to
    // the id, a finite date within ±253,402,300,799 s of 1970, a non-blank text of at most 4,096
    // bytes, 1 to 32 well-formed targets, and a stored encoding of at most 262,144 bytes.
    bool isValid() const;
    bool operator==(const LocalMemoryCorrection&) const = default;
};

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::LocalMemoryCorrection> {
    static Value encode(const UnderstandingEngine::LocalMemoryCorrection& value, const Encoder& encoder);
    static UnderstandingEngine::LocalMemoryCorrection decode(const Node& node);
};
} // namespace Platform::JSON
