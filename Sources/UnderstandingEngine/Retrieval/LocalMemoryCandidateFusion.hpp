#pragma once

#include <cstdint>
#include <stop_token>
#include <vector>

#include "Platform/UUID.hpp"

namespace UnderstandingEngine {

// Merges the retrieval lanes of a question into one list of at most `limit` event ids: the head of
// the ranked lane, then round robin over the other lanes (one new id per lane per round), then the
// rest of the ranked lane.
namespace LocalMemoryCandidateFusion {

using Lane = std::vector<Platform::UUID>;

// Throws Platform::CancellationError when `stop` is requested at a round.
Lane select(const Lane& ranked, const Lane& diversified, const std::vector<Lane>& terms,
            const std::vector<Lane>& plainTerms, const std::vector<Lane>& conjunctions, std::int64_t limit,
            std::stop_token stop = {});

} // namespace LocalMemoryCandidateFusion

} // namespace UnderstandingEngine
