#pragma once

#include <cstdint>
#include <string_view>

#include "Platform/Date.hpp"
#include "Platform/JSONValue.hpp"

namespace ObserverResilience {

// What the synthetic journal is generated from. The same plan always gives the same records.
// No field has a default: a plan is always spelled out in full.
struct SyntheticJournalPlan {
    // Planted in the credential block of some captured records; occurs in no other text of the
    // fixture, so a consumer can count the blocks that leaked it.
    static constexpr std::string_view secretMarker = "SYNQ7ZK4M9XW2RT8VBN3HJ6P";

    std::uint64_t seed;
    std::int64_t observations; // 0 or more
    Platform::Date startAt;    // time of the first record

    SyntheticJournalPlan(std::uint64_t seed, std::int64_t observations, Platform::Date startAt)
        : seed(seed), observations(observations), startAt(startAt) {}

    bool operator==(const SyntheticJournalPlan&) const = default;
};

} // namespace ObserverResilience

template <>
struct Platform::JSON::Coding<ObserverResilience::SyntheticJournalPlan> {
    static Value encode(const ObserverResilience::SyntheticJournalPlan& value, const Encoder& encoder);
    static ObserverResilience::SyntheticJournalPlan decode(const Node& node);
};
