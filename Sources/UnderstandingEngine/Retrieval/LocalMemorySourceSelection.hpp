#pragma once

#include <vector>

#include "UnderstandingEngine/Retrieval/LocalMemoryCandidateRanking.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryQuestionPacket.hpp"

namespace UnderstandingEngine {

// Picks the packet's sources one at a time from the kept candidates: each round takes the
// candidate whose score, discounted for text, visits and window context already chosen, is
// highest, aliases it "a1", "a2", … and keeps it only while the packet still fits
// `maximumArchiveBytes` (canonical JSON) and `maximumPacketBytes` (compact model input).
// `packet` carries the fixed fields; the result is the packet with the selected sources and the
// completed coverage.
LocalMemoryQuestionPacket selectLocalMemorySources(const LocalMemoryQuestionPacket& packet,
                                                   const LocalMemoryCandidateRanking& ranking,
                                                   const LocalMemoryRetrievalLimits& limits);

} // namespace UnderstandingEngine
