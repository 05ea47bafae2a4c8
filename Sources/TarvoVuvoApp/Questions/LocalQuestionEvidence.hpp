#pragma once

#include <set>
#include <string>

#include "UnderstandingEngine/Retrieval/LocalMemoryQuestionPacket.hpp"

namespace TarvoVuvoApp {

// What a packet brings as evidence, and whether a wider search is worth it. Pure.
namespace LocalQuestionEvidence {

struct Units {
    std::set<std::string> observations;
    std::set<std::string> blocks;      // byte strings
    std::set<std::string> corrections; // byte strings

    bool operator==(const Units&) const = default;
};

Units units(const UnderstandingEngine::LocalMemoryQuestionPacket& packet);
// True when the packet's coverage or its hourly sources show that a wider search could find more.
bool expansionMotive(const UnderstandingEngine::LocalMemoryQuestionPacket& packet);
// True when `candidate` holds a unit that `earlier` lacks.
bool hasNewEvidence(const UnderstandingEngine::LocalMemoryQuestionPacket& candidate,
                    const UnderstandingEngine::LocalMemoryQuestionPacket& earlier);

} // namespace LocalQuestionEvidence

} // namespace TarvoVuvoApp
